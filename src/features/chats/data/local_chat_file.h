#pragma once
// The local message file: 12-byte nonce, AES-256-GCM ciphertext of the UTF-8
// JSON document, 16-byte tag; the key is SHA-256 of the database passphrase.
// Pure functions, safe on a worker thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/data/local_message_table.h"

namespace lumex {

struct LocalChatDocument {
  QList<LocalChatRecord> chats;
  std::shared_ptr<LocalMessageTable> messages = std::make_shared<LocalMessageTable>();
};

class LocalChatFile {
 public:
  static constexpr qsizetype nonceSize = 12;
  static constexpr qsizetype tagSize = 16;

  // "<support>/databases/korvo_<sanitised id>.enc"; the folder is created.
  static QString pathForUser(const QString& supportDirectory, const QString& userId);
  // The same path without creating the folder.
  static QString existingPathForUser(const QString& supportDirectory, const QString& userId);
  // SHA-256 of the passphrase's UTF-8 bytes.
  static QByteArray keyFromPassphrase(const QString& passphrase);

  // The compact JSON document, keys in their fixed order, rows in stored
  // order, built as one tree. The file is written by LocalChatWriter in
  // pieces; this whole-document form is what its bytes are checked against.
  static QByteArray serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages);
  // Nonce, ciphertext and tag under a fresh random nonce.
  static QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key);

  // The plaintext, or none when the bytes are too short or fail to
  // authenticate under the key.
  static std::optional<QByteArray> decrypt(const QByteArray& fileBytes, const QByteArray& key);

  enum class ReadFailure { tooShort, authentication, notJson, notObject };
  struct ReadResult {
    std::optional<LocalChatDocument> document;
    std::optional<ReadFailure> failure;
  };
  // Decrypts and parses (LocalChatReader); never throws on bad content.
  static ReadResult decode(const QByteArray& fileBytes, const QByteArray& key);
  // The same, reading the file in pieces. Throws std::runtime_error when the
  // file cannot be opened.
  static ReadResult readFile(const QString& path, const QByteArray& key);
  // Parses a decrypted document; none when it is not a JSON object.
  static std::optional<LocalChatDocument> parseDocument(const QByteArray& plaintext);
  // Reads the rows of a parsed document tree; values of unexpected types read
  // as their defaults. The reader that builds no tree must agree with it.
  static LocalChatDocument documentFromJson(const Json& root);

  // Serialises, encrypts and writes the document in pieces, atomically;
  // the written file held open, with the places of the rows' texts in it.
  static LocalWrittenFile writeDocument(const QString& path, const QList<LocalChatRecord>& chats,
                                        const LocalMessageRows& messages, const QByteArray& key);

  // Temporary file in the same folder, fsync, rename over the target, fsync
  // the folder; mode 0600. Throws std::runtime_error on failure, leaving the
  // old file in place.
  static void writeAtomically(const QString& path, const QByteArray& bytes);
  // The same with the content produced in pieces, each handed to `write`.
  using Producer = std::function<void(const std::function<void(QByteArrayView)>& write)>;
  static void writeAtomically(const QString& path, const Producer& produce);
  // The same, keeping the written file open: its descriptor (the caller's
  // to close), which reads what was written whatever replaces the name.
  static int writeAtomicallyKeepingFile(const QString& path, const Producer& produce);
  // Removes temporaries that a write killed before its rename left beside
  // the file: only names this writer makes for this file or one of its
  // companions ("." + name + "." + six letters or digits, or "." + name +
  // "." + companion name + "." + six letters or digits), only regular files.
  // The number removed.
  static int removeStaleTemporaries(const QString& path);
  // Renames an unreadable file to "<path>.unreadable-<millis>" (made unique);
  // the new path, or none when the rename failed.
  static std::optional<QString> moveAside(const QString& path, qint64 nowMillis);
};

}  // namespace lumex
