/*
 * Makes, loads and stores the raw master key, in a key file or a keyring entry. Both readers keep
 * one contract: nullopt means no key is there yet, while a thrown error means one may exist but
 * could not be used, so a caller must not take an error for absence. A missing key file is created
 * here, whereas the keyring methods only read and write and leave making a key to their caller.
 * Without LUMEX_HAVE_KEYCHAIN the same keyring methods exist but throw.
 */
#include "platform/master_key.h"

#include <openssl/rand.h>

#include <QFile>

#include "platform/atomic_file.h"
#include "platform/secure_storage.h"

#ifdef LUMEX_HAVE_KEYCHAIN
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <QTimer>
#endif

namespace lumex {

namespace {

SecureStorageError keyUnavailable(const QString& message) {
  return SecureStorageError(SecureStorageError::Kind::unavailable, message.toStdString());
}

SecureStorageError keyCorrupted(const QString& message) {
  return SecureStorageError(SecureStorageError::Kind::corrupted, message.toStdString());
}

}  // namespace

QByteArray generateMasterKey() {
  QByteArray key(masterKeySize, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), masterKeySize) != 1)
    throw keyUnavailable(QStringLiteral("the random source failed"));
  return key;
}

std::optional<QByteArray> readMasterKeyFile(const QString& path) {
  QFile file(path);
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw keyUnavailable(QStringLiteral("cannot read the key file %1: %2").arg(path, file.errorString()));
  // Asks for one byte more than a key, so a longer file yields 33 bytes and fails the size check
  // instead of passing as its first 32.
  const QByteArray key = file.read(masterKeySize + 1);
  if (key.size() != masterKeySize)
    throw keyCorrupted(QStringLiteral("the key file %1 holds no key").arg(path));
  return key;
}

QByteArray readOrCreateMasterKeyFile(const QString& path) {
  if (auto key = readMasterKeyFile(path)) return *key;
  const QByteArray key = generateMasterKey();
  try {
    // False leads to reading the file again and dropping this key: returning it would leave two
    // processes with different keys.
    if (createFileAtomically(path, key, 0600)) return key;
  } catch (const FileWriteError& error) {
    throw keyUnavailable(QString::fromStdString(error.what()));
  }
  // Another process made the key first; use that one.
  if (auto existing = readMasterKeyFile(path)) return *existing;
  throw keyUnavailable(QStringLiteral("the key file %1 vanished").arg(path));
}

KeyringMasterKey::KeyringMasterKey(QString service, QString account)
    : _service(std::move(service)), _account(std::move(account)) {}

#ifdef LUMEX_HAVE_KEYCHAIN

namespace {

// Starts the job from the event loop once the await below is in place, so a
// job that fails at once (no session bus) cannot finish unobserved.
QCoro::Task<> finish(QKeychain::Job& job) {
  // The callers keep the job in their own coroutine frame and read its error afterwards, so it
  // must not delete itself on finishing.
  job.setAutoDelete(false);
  QTimer::singleShot(0, &job, [&job]() { job.start(); });
  co_await qCoro(&job, &QKeychain::Job::finished);
}

}  // namespace

bool KeyringMasterKey::isBuiltIn() { return true; }

QCoro::Task<std::optional<QByteArray>> KeyringMasterKey::read() const {
  QKeychain::ReadPasswordJob job(_service);
  job.setInsecureFallback(false);
  job.setKey(_account);
  co_await finish(job);
  if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job.error() != QKeychain::NoError)
    throw keyUnavailable(QStringLiteral("keyring: %1").arg(job.errorString()));
  // The entry is base64 text, 44 characters for 32 bytes. Decoding skips invalid characters rather
  // than failing, so the size check is what rejects a damaged entry.
  const QByteArray key = QByteArray::fromBase64(job.textData().toLatin1());
  if (key.size() != masterKeySize) throw keyCorrupted(QStringLiteral("the keyring entry holds no key"));
  co_return key;
}

QCoro::Task<> KeyringMasterKey::write(QByteArray key) const {
  QKeychain::WritePasswordJob job(_service);
  job.setInsecureFallback(false);
  job.setKey(_account);
  job.setTextData(QString::fromLatin1(key.toBase64()));
  co_await finish(job);
  if (job.error() != QKeychain::NoError)
    throw keyUnavailable(QStringLiteral("keyring: %1").arg(job.errorString()));
}

#else

bool KeyringMasterKey::isBuiltIn() { return false; }

QCoro::Task<std::optional<QByteArray>> KeyringMasterKey::read() const {
  throw keyUnavailable(QStringLiteral("this build has no keyring support"));
  // Never reached, but it makes this a coroutine, so the error travels in the task to whoever
  // awaits it.
  co_return std::nullopt;
}

QCoro::Task<> KeyringMasterKey::write(QByteArray) const {
  throw keyUnavailable(QStringLiteral("this build has no keyring support"));
  co_return;
}

#endif

}  // namespace lumex
