#pragma once
// The bare cost of what receiving one pairwise message must do, measured with
// straight OpenSSL and SQLite calls in the benchmark's own run: one Ed25519
// signature check, one AES-256-GCM open (the message) and one seal (its local
// copy), and the SQLite transactions that store the sessions, shared by the
// messages of a page. A benchmark divides its own time per message by this
// floor, so a loaded machine moves both sides.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench_support.h"

namespace lumex::bench {

// A table shaped like the secure store's (hash, sealed name, sealed value;
// WAL, synchronous=NORMAL), written with bare statements.
class BareSqliteTable {
 public:
  BareSqliteTable() : _name(QStringLiteral("bare_sqlite_%1").arg(++serial())) {
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _name);
      db.setDatabaseName(_dir.path() + QStringLiteral("/bare.db"));
      if (!db.open()) std::abort();
    }
    QSqlQuery query(QSqlDatabase::database(_name, false));
    for (const char* statement :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
          "CREATE TABLE entries (hash BLOB PRIMARY KEY NOT NULL, name BLOB NOT NULL, value BLOB NOT NULL) "
          "WITHOUT ROWID"}) {
      if (!query.exec(QString::fromLatin1(statement))) std::abort();
    }
  }
  ~BareSqliteTable() { QSqlDatabase::removeDatabase(_name); }
  BareSqliteTable(const BareSqliteTable&) = delete;
  BareSqliteTable& operator=(const BareSqliteTable&) = delete;

  // One transaction replacing `rows` rows of `valueBytes` bytes each.
  void transaction(int rows, int valueBytes) {
    QSqlDatabase db = QSqlDatabase::database(_name, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) std::abort();
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO entries (hash, name, value) VALUES (?, ?, ?)"));
    const QByteArray value(valueBytes, static_cast<char>('a' + ++_round % 26));
    for (int row = 0; row < rows; ++row) {
      QByteArray hash(32, '\0');
      hash[0] = static_cast<char>(row);
      query.addBindValue(hash);
      query.addBindValue(QByteArray(48, 'n'));
      query.addBindValue(value);
      if (!query.exec()) std::abort();
    }
    query.finish();
    if (!query.exec(QStringLiteral("COMMIT"))) std::abort();
  }

 private:
  static int& serial() {
    static int next = 0;
    return next;
  }
  QTemporaryDir _dir;
  QString _name;
  int _round = 0;
};

// Ed25519 check and AES-256-GCM open and seal of one message, fresh contexts
// each time as a caller without any caching would make them.
class RawMessagePrimitives {
 public:
  explicit RawMessagePrimitives(int messageBytes) : _plain(messageBytes, 'p'), _sealed(messageBytes, '\0') {
    unsigned char seed[32];
    if (RAND_bytes(seed, 32) != 1 || RAND_bytes(_key, 32) != 1 || RAND_bytes(_nonce, 12) != 1) std::abort();
    EVP_PKEY* signer = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
    size_t publicLength = 32;
    unsigned char publicKey[32];
    if (!signer || EVP_PKEY_get_raw_public_key(signer, publicKey, &publicLength) != 1) std::abort();
    _verifier.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, 32));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t signatureLength = 64;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signer) != 1 ||
        EVP_DigestSign(ctx.get(), _signature, &signatureLength, _digest, 32) != 1) {
      std::abort();
    }
    EVP_PKEY_free(signer);
    gcm(true, reinterpret_cast<const unsigned char*>(_plain.constData()),
        reinterpret_cast<unsigned char*>(_sealed.data()), _tag);
  }

  // What one received message costs at the least.
  void message() {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, _verifier.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), _signature, 64, _digest, 32) != 1) {
      std::abort();
    }
    QByteArray opened(_plain.size(), '\0');
    gcm(false, reinterpret_cast<const unsigned char*>(_sealed.constData()),
        reinterpret_cast<unsigned char*>(opened.data()), _tag);
    QByteArray copy(_plain.size(), '\0');
    unsigned char tag[16];
    gcm(true, reinterpret_cast<const unsigned char*>(opened.constData()),
        reinterpret_cast<unsigned char*>(copy.data()), tag);
  }

 private:
  void gcm(bool seal, const unsigned char* in, unsigned char* out, unsigned char* tag) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int n = 0;
    const int length = static_cast<int>(_plain.size());
    bool ok = ctx &&
              EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_gcm(), _key, _nonce, seal ? 1 : 0, nullptr) == 1 &&
              EVP_CipherUpdate(ctx.get(), out, &n, in, length) == 1;
    if (ok && seal) {
      ok = EVP_CipherFinal_ex(ctx.get(), out + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
    } else if (ok) {
      ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out + n, &n) == 1;
    }
    if (!ok) std::abort();
  }

  QByteArray _plain;
  QByteArray _sealed;
  unsigned char _key[32];
  unsigned char _nonce[12];
  unsigned char _tag[16];
  unsigned char _digest[32] = {1, 2, 3};
  unsigned char _signature[64];
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _verifier{nullptr, EVP_PKEY_free};
};

struct FloorTime {
  double wallSeconds = 0;  // per message
  double cpuSeconds = 0;   // per message, this thread's
  double perSecond() const { return wallSeconds > 0 ? 1 / wallSeconds : 0; }
  double perCpuSecond() const { return cpuSeconds > 0 ? 1 / cpuSeconds : 0; }
};

// The floor of `messages` messages in pages of `pageSize`, each page ending
// with one transaction of `rowsPerPage` rows of `rowBytes` bytes.
inline FloorTime catchUpFloor(int messages, int pageSize, int rowsPerPage, int rowBytes,
                              int messageBytes = 96) {
  RawMessagePrimitives primitives(messageBytes);
  BareSqliteTable table;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = threadCpuMs();
  for (int i = 0; i < messages; ++i) {
    primitives.message();
    if ((i + 1) % pageSize == 0 || i + 1 == messages) table.transaction(rowsPerPage, rowBytes);
  }
  FloorTime floor;
  floor.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / messages;
  floor.cpuSeconds = (threadCpuMs() - cpuStart) / 1e3 / messages;
  return floor;
}

}  // namespace lumex::bench
