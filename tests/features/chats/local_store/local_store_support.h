#pragma once
// Helpers shared by the local store tests: rows, and reading a file back.

#include <QFile>

#include "features/chats/data/local_chat_file.h"

namespace lumex::test {

inline LocalMessageRecord message(const QString& chatId, const QString& id, qint64 createdAtMillis,
                                  const QString& senderId = QStringLiteral("u1")) {
  return LocalMessageRecord{id,    chatId, senderId, QStringLiteral("ct-") + id, createdAtMillis,
                            false, false,  {}};
}

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The decrypted document of a file written under the passphrase, as written.
inline QByteArray plaintextOf(const QString& path, const QString& passphrase) {
  return LocalChatFile::decrypt(readAll(path), LocalChatFile::keyFromPassphrase(passphrase))
      .value_or(QByteArray());
}

}  // namespace lumex::test
