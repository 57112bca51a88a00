#include "platform/linux_secure_storage.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "core/json/json.h"
#include "platform/atomic_file.h"
#include "platform/master_key.h"

namespace lumex {

namespace {

// File layout: magic | 12-byte nonce | ciphertext | 16-byte tag; the magic is
// the associated data, so a file of another format never decrypts.
const QByteArray storeMagic = QByteArrayLiteral("LXS1");
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

SecureStorageError unavailable(const QString& message) {
  return SecureStorageError(SecureStorageError::Kind::unavailable, message.toStdString());
}

SecureStorageError corrupted(const QString& message) {
  return SecureStorageError(SecureStorageError::Kind::corrupted, message.toStdString());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw unavailable(QStringLiteral("cannot allocate a cipher context"));
  return context;
}

const unsigned char* bytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

QByteArray encryptStore(const QByteArray& key, const QByteArray& plaintext) {
  QByteArray nonce(nonceSize, Qt::Uninitialized);
  if (RAND_bytes(bytes(nonce), nonceSize) != 1) throw unavailable(QStringLiteral("the random source failed"));
  auto context = newContext();
  QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
  QByteArray tag(tagSize, Qt::Uninitialized);
  int length = 0;
  int finalLength = 0;
  const bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                  EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
                  EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(storeMagic),
                                    static_cast<int>(storeMagic.size())) == 1 &&
                  EVP_EncryptUpdate(context.get(), bytes(ciphertext), &length, bytes(plaintext),
                                    static_cast<int>(plaintext.size())) == 1 &&
                  EVP_EncryptFinal_ex(context.get(), bytes(ciphertext) + length, &finalLength) == 1 &&
                  length + finalLength == plaintext.size() &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1;
  if (!ok) throw unavailable(QStringLiteral("cannot encrypt the secure store"));
  return storeMagic + nonce + ciphertext + tag;
}

std::optional<QByteArray> decryptStore(const QByteArray& key, const QByteArray& file) {
  if (file.size() < storeMagic.size() + nonceSize + tagSize || !file.startsWith(storeMagic))
    return std::nullopt;
  const QByteArray nonce = file.mid(storeMagic.size(), nonceSize);
  const QByteArray ciphertext =
      file.mid(storeMagic.size() + nonceSize, file.size() - storeMagic.size() - nonceSize - tagSize);
  QByteArray tag = file.right(tagSize);
  auto context = newContext();
  QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
  int length = 0;
  int finalLength = 0;
  const bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                  EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
                  EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(storeMagic),
                                    static_cast<int>(storeMagic.size())) == 1 &&
                  EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext),
                                    static_cast<int>(ciphertext.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) == 1 &&
                  length + finalLength == ciphertext.size();
  if (!ok) return std::nullopt;
  return plaintext;
}

std::optional<QMap<QString, QString>> parseStore(const QByteArray& plaintext) {
  const auto parsed = parseJson(plaintext);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  QMap<QString, QString> values;
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) return std::nullopt;
    values.insert(QString::fromStdString(key), stringValue(value));
  }
  return values;
}

QByteArray serialiseStore(const QMap<QString, QString>& values) {
  Json object = Json::object();
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    object[it.key().toStdString()] = toJson(it.value());
  return dumpJsonBytes(object);
}

}  // namespace

// ---- opening ----------------------------------------------------------------

void LinuxSecureStorage::prepareFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) throw unavailable(QStringLiteral("cannot create the folder %1").arg(folder));
  if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
    throw unavailable(QStringLiteral("cannot restrict the folder %1").arg(folder));
}

std::unique_ptr<LinuxSecureStorage> LinuxSecureStorage::openWithKeyFile(const QString& folder) {
  prepareFolder(folder);
  const QString storePath = folder + QLatin1Char('/') + storeFileName;
  const QString keyPath = folder + QLatin1Char('/') + keyFileName;
  std::optional<QByteArray> key = readMasterKeyFile(keyPath);
  if (!key && !QFile::exists(storePath)) key = readOrCreateMasterKeyFile(keyPath);
  return std::make_unique<LinuxSecureStorage>(storePath, key);
}

QCoro::Task<std::unique_ptr<LinuxSecureStorage>> LinuxSecureStorage::openWithKeyring(QString folder,
                                                                                     QString service,
                                                                                     QString account) {
  prepareFolder(folder);
  const QString storePath = folder + QLatin1Char('/') + storeFileName;
  const KeyringMasterKey keyring(service, account);
  std::optional<QByteArray> key = co_await keyring.read();
  if (!key && !QFile::exists(storePath)) {
    key = generateMasterKey();
    co_await keyring.write(*key);
  }
  co_return std::make_unique<LinuxSecureStorage>(storePath, key);
}

QCoro::Task<LinuxSecureStorage::KeyLocation> LinuxSecureStorage::chooseKeyLocation(QString folder,
                                                                                   QString service,
                                                                                   QString account) {
  if (QFile::exists(folder + QLatin1Char('/') + keyFileName)) co_return KeyLocation::keyFile;
  // An existing store without a key file was keyed through the keyring; a
  // locked keyring must then stay an error, not start a new key.
  if (QFile::exists(folder + QLatin1Char('/') + storeFileName)) co_return KeyLocation::keyring;
  if (!KeyringMasterKey::isBuiltIn()) co_return KeyLocation::keyFile;
  try {
    co_await KeyringMasterKey(service, account).read();
    co_return KeyLocation::keyring;
  } catch (const SecureStorageError&) {
    co_return KeyLocation::keyFile;
  }
}

LinuxSecureStorage::LinuxSecureStorage(QString storePath, std::optional<QByteArray> masterKey)
    : _storePath(std::move(storePath)), _masterKey(std::move(masterKey)) {
  if (_masterKey && _masterKey->size() != masterKeySize)
    throw std::invalid_argument("the master key must be 32 bytes");
}

// ---- operations ---------------------------------------------------------------

std::optional<QString> LinuxSecureStorage::read(const QString& key) {
  ensureLoaded();
  const auto it = _values.constFind(key);
  if (it == _values.constEnd()) return std::nullopt;
  return *it;
}

void LinuxSecureStorage::write(const QString& key, const QString& value) {
  ensureLoaded();
  QMap<QString, QString> changed = _values;
  changed.insert(key, value);
  save(changed);
}

void LinuxSecureStorage::remove(const QString& key) {
  ensureLoaded();
  if (!_values.contains(key)) return;
  QMap<QString, QString> changed = _values;
  changed.remove(key);
  save(changed);
}

QMap<QString, QString> LinuxSecureStorage::readAll() {
  ensureLoaded();
  return _values;
}

// ---- the file -------------------------------------------------------------------

namespace {

template <typename Stamp>
Stamp stampOf(const struct stat& info) {
  Stamp stamp;
  stamp.exists = true;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedNanos = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp.changedNanos = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return stamp;
}

}  // namespace

LinuxSecureStorage::FileStamp LinuxSecureStorage::stampOfStore() const {
  struct stat info {};
  if (::stat(QFile::encodeName(_storePath).constData(), &info) != 0) {
    if (errno == ENOENT) return FileStamp{};
    throw unavailable(
        QStringLiteral("cannot inspect %1: %2").arg(_storePath, QString::fromLocal8Bit(strerror(errno))));
  }
  return stampOf<FileStamp>(info);
}

void LinuxSecureStorage::ensureLoaded() {
  const FileStamp current = stampOfStore();
  if (_loadedStamp && *_loadedStamp == current) return;
  if (!current.exists) {
    _values.clear();
    _loadedStamp = current;
    return;
  }
  QFile file(_storePath);
  if (!file.open(QIODevice::ReadOnly))
    throw unavailable(QStringLiteral("cannot open %1: %2").arg(_storePath, file.errorString()));
  // The stamp of the file actually opened, in case it was replaced meanwhile.
  struct stat info {};
  if (::fstat(file.handle(), &info) != 0)
    throw unavailable(QStringLiteral("cannot inspect %1").arg(_storePath));
  const QByteArray content = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw unavailable(QStringLiteral("cannot read %1: %2").arg(_storePath, file.errorString()));
  if (!_masterKey) throw corrupted(QStringLiteral("the key of the secure store is missing"));
  const auto plaintext = decryptStore(*_masterKey, content);
  if (!plaintext) throw corrupted(QStringLiteral("the secure store does not decrypt"));
  auto values = parseStore(*plaintext);
  if (!values) throw corrupted(QStringLiteral("the secure store does not parse"));
  _values = std::move(*values);
  _loadedStamp = stampOf<FileStamp>(info);
}

void LinuxSecureStorage::save(const QMap<QString, QString>& values) {
  if (!_masterKey) throw unavailable(QStringLiteral("the secure store has no key"));
  const QByteArray blob = encryptStore(*_masterKey, serialiseStore(values));
  try {
    writeFileAtomically(_storePath, blob, 0600);
  } catch (const FileWriteError& error) {
    throw unavailable(QString::fromStdString(error.what()));
  }
  _values = values;
  _loadedStamp = stampOfStore();
}

}  // namespace lumex
