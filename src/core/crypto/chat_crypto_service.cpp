#include "core/crypto/chat_crypto_service.h"

#include <QRegularExpression>
#include <QSet>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_log.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/crypto/flat_json_object.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/payload_json.h"
#include "core/errors/state_error.h"
#include "platform/log.h"

namespace lumex {

namespace {

constexpr qsizetype keySize = 32;
const QString chatKeyPrefix = QStringLiteral("chat_key_v1_");
const QString legacyDatabaseKey = QStringLiteral("local_db_key_v1");
const QString mediaCacheKeyPrefix = QStringLiteral("media_cache_key_v1");

// Reads a key, or makes and stores one only when the store answers "absent".
// A store that cannot answer throws, so a passing fault never replaces a key
// and orphans what it protects; a stored key that is not 32 bytes is refused
// the same way (StateError "stored_key_invalid"), never used and never
// replaced. Nothing here waits, so two first uses on the event loop cannot
// both find the key missing.
QByteArray readOrCreateKey(SecureStorage& storage, const QString& name) {
  if (const auto stored = storage.read(name)) {
    QByteArray key = b64Decode(QStringView(*stored));
    if (key.size() != keySize) {
      wipeBytes(key);
      throw StateError(QStringLiteral("stored_key_invalid"));
    }
    return key;
  }
  QByteArray key = secureRandomBytes(keySize);
  storage.write(name, b64Encode(key));
  return key;
}

}  // namespace

ChatCryptoService::ChatCryptoService(SecureStorage& storage, AccountChatIdsSource accountChatIds)
    : _storage(storage), _accountChatIds(std::move(accountChatIds)) {}

ChatCryptoService::~ChatCryptoService() { _forgetChatKeys(); }

QString ChatCryptoService::_databaseKeyStorageKey(const QString& userId) {
  static const QRegularExpression disallowed(QStringLiteral("[^A-Za-z0-9_.\\-]+"));
  return QStringLiteral("local_db_key_v1_") + QString(userId).replace(disallowed, QStringLiteral("_"));
}

QByteArray ChatCryptoService::_getOrCreateChatKey(const QString& chatId) {
  const auto cached = _chatKeys.constFind(chatId);
  if (cached != _chatKeys.constEnd()) return *cached;
  QByteArray key = readOrCreateKey(_storage, chatKeyPrefix + chatId);
  _chatKeys.insert(chatId, key);
  return key;
}

QByteArray ChatCryptoService::_getOrCreateDatabaseKey(const QString& userId) {
  return readOrCreateKey(_storage, _databaseKeyStorageKey(userId));
}

void ChatCryptoService::_forgetChatKeys() {
  _sealer.reset();
  _sealerChatId.clear();
  for (auto it = _chatKeys.begin(); it != _chatKeys.end(); ++it) wipeBytes(*it);
  _chatKeys.clear();
  _remembered.clear();
  _rememberedOrder.clear();
}

void ChatCryptoService::rememberSealed(const QString& chatId, const QString& messageId, const QString& copy,
                                       const QString& plaintext) {
  if (copy.isEmpty()) return;
  if (!_remembered.contains(copy)) _rememberedOrder.append(copy);
  _remembered.insert(copy, Remembered{chatId, messageId, plaintext});
  while (_rememberedOrder.size() > rememberedCopies) _remembered.remove(_rememberedOrder.takeFirst());
}

std::optional<QString> ChatCryptoService::rememberedPlaintext(const QString& chatId, const QString& messageId,
                                                              const QString& copy) const {
  const auto found = _remembered.constFind(copy);
  if (found == _remembered.cend() || found->chatId != chatId || found->messageId != messageId)
    return std::nullopt;
  return found->plaintext;
}

QCoro::Task<QString> ChatCryptoService::encryptMessage(QString chatId, QString messageId, QString plaintext) {
  co_return sealMessage(chatId, messageId, utf8Bytes(plaintext));
}

QString ChatCryptoService::sealMessage(const QString& chatId, const QString& messageId,
                                       QByteArrayView plaintextUtf8) {
  try {
    if (!_sealer || _sealerChatId != chatId) {
      _sealer.reset();
      _sealer = std::make_unique<LocalCopySealer>(_getOrCreateChatKey(chatId), chatId);
      _sealerChatId = chatId;
    }
    return _sealer->seal(messageId, plaintextUtf8);
  } catch (...) {
    // The storage and cipher layers below may throw anything; the caller
    // hears one reason.
    logCaught(lumexCryptoLog(), "seal a local copy", std::current_exception());
    throw E2eeEncryptionException(E2eeReason::localEncryptFailed);
  }
}

QCoro::Task<QString> ChatCryptoService::decryptMessage(QString chatId, QString messageId, QString stored) {
  if (auto plain = LocalCopy::plainText(stored)) co_return *plain;
  if (auto known = rememberedPlaintext(chatId, messageId, stored)) co_return *known;
  QByteArray key;
  try {
    key = _getOrCreateChatKey(chatId);
  } catch (const std::exception&) {
    // Without the chat key the stored form is shown as it is.
    logCaught(lumexCryptoLog(), "read a chat key", std::current_exception());
    co_return stored;
  }
  co_return LocalCopy::open(key, chatId, messageId, stored).value_or(stored);
}

bool ChatCryptoService::looksLikeLocalPayload(QStringView text) {
  if (text.startsWith(LocalCopy::plainMarker)) return true;
  // The usual flat shapes (a copy, a wire payload) are told apart without a
  // tree; any other text goes to the general reader.
  unsigned names = 0;
  auto take = [&names](const flatjson::Member<char16_t>& member) {
    const std::string_view wanted[] = {"n", "c", "m", "alg"};
    for (unsigned i = 0; i < 4; ++i) {
      if (flatjson::named(member.name, wanted[i])) names |= 1u << i;
    }
    return true;
  };
  if (flatjson::read(flatjson::view(text), take)) return names == 7;
  const auto object = parsePayloadObject(text);
  return object && object->contains("n") && object->contains("c") && object->contains("m") &&
         !object->contains("alg");
}

QCoro::Task<std::optional<QByteArray>> ChatCryptoService::exportChatKeyBytes(QString chatId) {
  try {
    co_return _getOrCreateChatKey(chatId);
  } catch (const std::exception&) {
    logCaught(lumexCryptoLog(), "export a chat key", std::current_exception());
    co_return std::nullopt;
  }
}

QCoro::Task<QByteArray> ChatCryptoService::deriveDatabaseKey(QString userId) {
  co_return _getOrCreateDatabaseKey(userId);
}

QCoro::Task<QString> ChatCryptoService::deriveDatabasePassphrase(QString userId) {
  co_return b64Encode(_getOrCreateDatabaseKey(userId));
}

QCoro::Task<> ChatCryptoService::clearLocalCryptoMaterial(QString userId) {
  // Read the account's chats before anything goes: a failure here leaves
  // every key in place.
  QStringList chatIds;
  if (_accountChatIds) {
    auto listing = _accountChatIds(userId);
    chatIds = co_await std::move(listing);
  }
  QSet<QString> doomed = {_databaseKeyStorageKey(userId), legacyDatabaseKey};
  for (const QString& chatId : chatIds) doomed.insert(chatKeyPrefix + chatId);

  _forgetChatKeys();
  const QMap<QString, QString> all = _storage.readAll();
  for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
    if (doomed.contains(it.key()) || it.key().startsWith(mediaCacheKeyPrefix)) _storage.remove(it.key());
  }
}

}  // namespace lumex
