#pragma once
// Keys that never leave this computer: one random AES-256 key per chat for
// the local copies of its messages, and one random database key per user from
// which the local message file's key is derived.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

#include "platform/secure_storage.h"

namespace lumex {

class LocalCopySealer;

class ChatCryptoService {
 public:
  // The ids of the chats in a user's local message file: their keys go with
  // that user's wipe, and no other chat's key does. Without a source the
  // wipe removes no chat key (the file the keys protect goes with the
  // database key).
  using AccountChatIdsSource = std::function<QCoro::Task<QStringList>(QString userId)>;

  ChatCryptoService(SecureStorage& storage, AccountChatIdsSource accountChatIds);
  ~ChatCryptoService();

  // A local copy {"n","c","m"} bound to the chat and message. Any failure
  // becomes E2eeEncryptionException("local_encrypt_failed").
  QCoro::Task<QString> encryptMessage(QString chatId, QString messageId, QString plaintext);
  // The same at once, for a plaintext given as UTF-8.
  QString sealMessage(const QString& chatId, const QString& messageId, QByteArrayView plaintextUtf8);

  // The plaintext of a local copy or of a "[plain]" text; anything else, or a
  // copy made for another chat or message, comes back unchanged. Never fails.
  QCoro::Task<QString> decryptMessage(QString chatId, QString messageId, QString stored);

  // Remembers the plaintext of a copy of a received message sealed just now:
  // the steps after its merge (reactions, the preview, the search entry) read
  // it back within moments, and decryptMessage then answers without opening
  // it. The last `rememberedCopies` are kept; forgotten with the chat keys.
  void rememberSealed(const QString& chatId, const QString& messageId, const QString& copy,
                      const QString& plaintext);
  // The plaintext remembered for that copy of that message, if any.
  std::optional<QString> rememberedPlaintext(const QString& chatId, const QString& messageId,
                                             const QString& copy) const;
  static constexpr qsizetype rememberedCopies = 512;

  // A local copy or a "[plain]" text, as opposed to wire ciphertext.
  static bool looksLikeLocalPayload(QStringView text);

  // The chat key's 32 bytes (created when missing), for the background
  // decryption; nullopt when the key cannot be had.
  QCoro::Task<std::optional<QByteArray>> exportChatKeyBytes(QString chatId);

  // The user's 32-byte database key, made only when the store says it has
  // none; a store that cannot answer fails the request.
  QCoro::Task<QByteArray> deriveDatabaseKey(QString userId);
  // Base64 of the database key (44 characters).
  QCoro::Task<QString> deriveDatabasePassphrase(QString userId);

  // The wipe after a device compromise: the user's database key, the old
  // unscoped one, the media cache key and the keys of the user's chats.
  // Other users' keys stay. A storage failure stops the wipe and passes on.
  QCoro::Task<> clearLocalCryptoMaterial(QString userId);

  // "local_db_key_v1_" + the user id with every run of characters other than
  // ASCII letters, digits, "_", "." and "-" made one "_".
  static QString _databaseKeyStorageKey(const QString& userId);

 private:
  QByteArray _getOrCreateChatKey(const QString& chatId);
  QByteArray _getOrCreateDatabaseKey(const QString& userId);
  void _forgetChatKeys();

  SecureStorage& _storage;
  AccountChatIdsSource _accountChatIds;
  QHash<QString, QByteArray> _chatKeys;
  struct Remembered {
    QString chatId;
    QString messageId;
    QString plaintext;
  };
  // By copy, and the copies oldest first.
  QHash<QString, Remembered> _remembered;
  QList<QString> _rememberedOrder;
  // The chat whose key sealed last, with its cipher set up: received
  // messages come in runs of one chat.
  QString _sealerChatId;
  std::unique_ptr<LocalCopySealer> _sealer;
};

}  // namespace lumex
