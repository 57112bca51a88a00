#pragma once
// The local copy of a message: {"n","c","m"} (nonce, ciphertext, tag), sealed
// with the chat's key and bound to chat id + ":" + message id. Texts that
// begin with "[plain]" are stored unencrypted.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>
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

class AesGcmOpener;
class AesGcmSealer;

// Seals many copies of one chat: the key is set up once. Makes exactly what
// LocalCopy::seal makes.
class LocalCopySealer {
 public:
  // Throws for a key that is not 32 bytes.
  LocalCopySealer(QByteArrayView key, const QString& chatId);
  ~LocalCopySealer();
  LocalCopySealer(const LocalCopySealer&) = delete;
  LocalCopySealer& operator=(const LocalCopySealer&) = delete;

  // The copy of a plaintext given as UTF-8. Throws when the cipher or the
  // random source fails.
  QString seal(const QString& messageId, QByteArrayView plaintextUtf8);

 private:
  std::unique_ptr<AesGcmSealer> _cipher;
  QByteArray _aad;
  qsizetype _aadPrefix = 0;
  QByteArray _ciphertext;
};

// Opens many copies of one chat: the key is set up once and the buffers are
// reused, so a copy costs its cipher work and its resulting text. Answers
// exactly as LocalCopy::open.
class LocalCopyOpener {
 public:
  LocalCopyOpener(QByteArrayView key, QString chatId);
  ~LocalCopyOpener();
  LocalCopyOpener(const LocalCopyOpener&) = delete;
  LocalCopyOpener& operator=(const LocalCopyOpener&) = delete;

  std::optional<QString> open(QStringView messageId, QStringView stored);
  // The authenticated plaintext bytes, before they are read as UTF-8; valid
  // until the next call.
  std::optional<QByteArrayView> openBytes(QStringView messageId, QStringView stored);
  // As openBytes on the text of a copy and message id given as UTF-8 (as the
  // local store holds them), without making text of them: for a copy in the
  // store's own shape with ASCII text only, whether it opened (its plaintext
  // then in plaintext()); none for any other copy, which openBytes on its
  // text is to answer.
  std::optional<bool> openStoredUtf8(QByteArrayView messageId, QByteArrayView stored);
  // The plaintext the last open made; valid until the next call.
  QByteArrayView plaintext() const { return QByteArrayView(_plaintext); }

 private:
  // A copy in the store's own shape (a flat object of plain strings), taken
  // apart without a JSON tree; none for any other text, which the general
  // reader then answers.
  std::optional<bool> openFlat(QStringView messageId, QStringView stored);
  bool openParsed(QStringView messageId, QStringView stored);
  QByteArray& associatedData(QStringView messageId);

  QString _chatId;
  // None for a key that is not 32 bytes: nothing opens.
  std::unique_ptr<AesGcmOpener> _cipher;
  QByteArray _aad;
  qsizetype _aadPrefix = 0;
  QByteArray _nonce;
  QByteArray _ciphertext;
  QByteArray _tag;
  QByteArray _plaintext;
};

}  // namespace lumex
