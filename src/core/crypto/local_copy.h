#pragma once
// The local copy of a message: {"n","c","m"} (nonce, ciphertext, tag), sealed
// with the chat's key and bound to chat id + ":" + message id. Texts that
// begin with "[plain]" are stored unencrypted.

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace lumex {

class LocalCopy {
 public:
  static inline const QString plainMarker = QStringLiteral("[plain]");

  // Throws when the cipher or the random source fails.
  static QString seal(QByteArrayView key, const QString& chatId, const QString& messageId,
                      const QString& plaintext);

  // The plaintext of a sealed copy; nullopt for anything that is not one made
  // with this key for this chat and message (or whose text is not UTF-8).
  // Never throws.
  static std::optional<QString> open(QByteArrayView key, const QString& chatId, const QString& messageId,
                                     QStringView stored);

  // The text after the plain marker, when there is one.
  static std::optional<QString> plainText(QStringView stored);
};

}  // namespace lumex
