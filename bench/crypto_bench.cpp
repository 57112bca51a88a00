// The pairwise per-message path (seal a message and encode its box; decode a
// box and open it) against the raw OpenSSL cost of the same primitives —
// two HKDF-SHA256 derivations, 12 random bytes and one AES-256-GCM operation
// — measured in the same run, on fresh sessions and on sessions that
// remember many earlier keys. Then the catch-up: 5 000 messages from one
// peer device through the whole receive path of the facade (payload and box
// parsing, signature check, decryption, session save, local copy), over the
// in-memory secure storage and over the SQLite store on disk, the sessions
// saved per message or once per page of 200 (as the sync engine merges a
// page); beside it the floor of the same work in the same run: one Ed25519
// check, one AES-GCM open and one seal per message, and per page one bare
// SQLite transaction of the rows the page's save wrote. Prints the ratios
// and the rates at the end.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "platform/linux_secure_storage.h"
#include "raw_floor.h"

namespace {

using namespace lumex;

const QByteArray kPlaintext =
    QByteArray(R"({"v":1,"body":"Привет! Встречаемся завтра в десять у входа, не опаздывай.","fwd":false})");
const QString kAad =
    CryptoAad::forDirect(QStringLiteral("chat-4f1c"), QStringLiteral("user-b"), QStringLiteral("device-a"),
                         QStringLiteral("0b7c1e9a-5d2f-4a44-9b1e-3f2d7c8a9e10"));

// ---- raw primitives, straight EVP calls ----

struct Raw {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf{EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        EVP_KDF_free};
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> gcm{
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), EVP_CIPHER_free};

  void hkdf(const unsigned char* ikm, size_t ikmLength, const char* info, size_t infoLength,
            unsigned char* out) {
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(ikm), ikmLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), infoLength),
        OSSL_PARAM_construct_end(),
    };
    if (!ctx || EVP_KDF_derive(ctx.get(), out, 32, params) != 1) std::abort();
  }

  // One message's primitives: message key, next chain key, nonce, seal or open.
  void message(const unsigned char* chainKey, bool seal, unsigned char* nonce, unsigned char* tag,
               const unsigned char* in, int length, unsigned char* out) {
    unsigned char messageKey[32];
    unsigned char nextChain[32];
    hkdf(chainKey, 32, "message_key:7", 13, messageKey);
    hkdf(chainKey, 32, "chain_step", 10, nextChain);
    if (seal && RAND_bytes(nonce, 12) != 1) std::abort();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    const QByteArray aad = kAad.toUtf8();
    int n = 0;
    bool ok =
        ctx && EVP_CipherInit_ex2(ctx.get(), gcm.get(), messageKey, nonce, seal ? 1 : 0, nullptr) == 1 &&
        EVP_CipherUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.constData()),
                         static_cast<int>(aad.size())) == 1 &&
        EVP_CipherUpdate(ctx.get(), out, &n, in, length) == 1;
    if (ok && seal) {
      ok = EVP_CipherFinal_ex(ctx.get(), out + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
    } else if (ok) {
      ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out + n, &n) == 1;
    }
    if (!ok) std::abort();
    benchmark::DoNotOptimize(nextChain);
  }
};

void BM_RawPrimitivesEncrypt(benchmark::State& state) {
  Raw raw;
  unsigned char chainKey[32] = {7};
  unsigned char nonce[12], tag[16];
  QByteArray out(kPlaintext.size(), '\0');
  for (auto _ : state) {
    raw.message(chainKey, true, nonce, tag, reinterpret_cast<const unsigned char*>(kPlaintext.constData()),
                static_cast<int>(kPlaintext.size()), reinterpret_cast<unsigned char*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_RawPrimitivesDecrypt(benchmark::State& state) {
  Raw raw;
  unsigned char chainKey[32] = {7};
  unsigned char nonce[12], tag[16];
  QByteArray sealed(kPlaintext.size(), '\0');
  raw.message(chainKey, true, nonce, tag, reinterpret_cast<const unsigned char*>(kPlaintext.constData()),
              static_cast<int>(kPlaintext.size()), reinterpret_cast<unsigned char*>(sealed.data()));
  QByteArray out(kPlaintext.size(), '\0');
  for (auto _ : state) {
    raw.message(chainKey, false, nonce, tag, reinterpret_cast<const unsigned char*>(sealed.constData()),
                static_cast<int>(sealed.size()), reinterpret_cast<unsigned char*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- the session's per-message path ----

E2eeSessionState establishedSession(qsizetype rememberedKeys) {
  E2eeSessionState session;
  session.sessionId = QStringLiteral("user-b_device-b");
  session.peerUserId = QStringLiteral("user-b");
  session.peerDeviceId = QStringLiteral("device-b");
  session.chainKey = b64Encode(secureRandomBytes(32));
  session.sendCounter = 6;
  session.receiveCounter = rememberedKeys;
  for (qsizetype k = 1; k <= rememberedKeys; ++k) session.chainKeysBeforeReceive.insert(k, session.chainKey);
  return session;
}

void BM_SessionEncrypt(benchmark::State& state) {
  const E2eeSessionCrypto crypto;
  const auto identity = X25519KeyPair::generate();
  E2eeSessionState session = establishedSession(0);
  const QString deviceId = QStringLiteral("device-a");
  for (auto _ : state) {
    auto result = crypto.encryptAsInitiator(kAad, std::nullopt, identity, kPlaintext, deviceId, session);
    const std::string wire = dumpJson(result.box.toJson());
    benchmark::DoNotOptimize(wire.data());
    session = std::move(result.session);
  }
}

// Opens the next counter of a session that remembers `range(0)` earlier keys.
void BM_SessionDecrypt(benchmark::State& state) {
  const E2eeSessionCrypto crypto;
  const E2eeSessionState receiver = establishedSession(state.range(0));
  E2eeSessionState sender = receiver;
  sender.sendCounter = receiver.receiveCounter;
  const auto box = crypto
                       .encryptAsInitiator(kAad, std::nullopt, X25519KeyPair::generate(), kPlaintext,
                                           QStringLiteral("device-a"), sender)
                       .box;
  const std::string wire = dumpJson(box.toJson());
  for (auto _ : state) {
    const auto decoded = E2eeCipherBox::decode(std::string_view(wire));
    auto result = crypto.decryptAsInitiator(kAad, *decoded, receiver);
    benchmark::DoNotOptimize(result.plaintext.data());
  }
}

// ---- catch-up through the facade ----

constexpr int catchUpMessages = 5000;

// Runs a task to its end on this thread's event loop.
template <typename T>
T finish(QCoro::Task<T> task) {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr failure;
  bool done = false;
  auto drive = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto driver = drive();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

// One signed-in installation whose server is never reached.
// On disk, the installation keeps its secrets in the real Linux store in a
// folder of its own; otherwise in memory.
enum class Keeping { inMemory, onDisk };

std::unique_ptr<SecureStorage> secureStorageFor(Keeping keeping, const QTemporaryDir& dir) {
  if (keeping == Keeping::onDisk)
    return LinuxSecureStorage::openWithKeyFile(dir.path() + QStringLiteral("/support"));
  return std::make_unique<InMemorySecureStorage>();
}

// Counts the batches written through it and the rows and bytes they held.
class CountingStorage : public SecureStorage {
 public:
  explicit CountingStorage(std::unique_ptr<SecureStorage> inner) : _inner(std::move(inner)) {}
  std::optional<QString> read(const QString& key) override { return _inner->read(key); }
  void write(const QString& key, const QString& value) override {
    count({{key, value}});
    _inner->write(key, value);
  }
  void remove(const QString& key) override { _inner->remove(key); }
  void apply(const QList<SecureStorageChange>& changes) override {
    count(changes);
    _inner->apply(changes);
  }
  QMap<QString, QString> readAll() override { return _inner->readAll(); }

  qint64 batches = 0;
  qint64 rows = 0;
  qint64 bytes = 0;

 private:
  void count(const QList<SecureStorageChange>& changes) {
    ++batches;
    for (const SecureStorageChange& change : changes) {
      if (!change.value) continue;
      ++rows;
      bytes += change.value->size();
    }
  }
  std::unique_ptr<SecureStorage> _inner;
};

struct Installation {
  explicit Installation(const QMap<QString, QString>& seed = {}, Keeping keeping = Keeping::inMemory)
      : owned(std::make_unique<CountingStorage>(secureStorageFor(keeping, dir))), storage(*owned) {
    for (auto it = seed.cbegin(); it != seed.cend(); ++it) storage.write(it.key(), it.value());
  }
  QTemporaryDir dir;
  std::unique_ptr<CountingStorage> owned;
  CountingStorage& storage;
  ManualClock clock;
  AuthSessionRepository auth{storage, clock};
  ApiClient client{QStringLiteral("http://127.0.0.1:9"), [] { return noToken(); }, clock};
  KorvoApi api{client, clock};
  DeviceIdentityService identity{storage};
  PreKeyRegistrationService registration{api, identity, clock};
  E2eeMessageCrypto crypto{
      auth, identity, api, registration, storage, {}, std::make_shared<E2eeSessionMemory>()};
};

struct CatchUp {
  QMap<QString, QString> receiverSeed;  // identity, account and the trusted key of the sender
  QStringList messageIds;
  QStringList stored;  // what the receiver fetched, in order
};

const QString kChat = QStringLiteral("chat-ab");
const QString kUserA = QStringLiteral("user-a");
const QString kDeviceA = QStringLiteral("device-a");
const QString kUserB = QStringLiteral("user-b");
const QString kDeviceB = QStringLiteral("device-b");

// The messages B receives from A: the first makes the agreement, all are
// signed, as the sending side of the facade makes them.
const CatchUp& catchUp() {
  static const CatchUp made = [] {
    CatchUp c;
    Installation b;
    finish(b.auth.saveRemoteSession({"token-b", kDeviceB, "B", "+79990000002", "refresh", kUserB}));
    const DeviceIdentityState bIdentity = b.identity.ensureIdentity(kDeviceB, kUserB);

    Installation a;
    const LocalSigningIdentity signer = a.crypto.loadLocalSigningIdentity(kDeviceA, kUserA);
    b.crypto.trustedSignKeys().save(kDeviceA, kUserA, signer.signPublicKeyB64, kUserB);
    c.receiverSeed = b.storage.readAll();

    const X3dhBundleKeys bundle{bIdentity.identityDhPublicKey, bIdentity.signedPreKeyId,
                                bIdentity.signedPreKeyPublic, std::nullopt};
    const E2eeSessionCrypto crypto;
    const MessageSignature signature;
    E2eeSessionState session;
    session.sessionId = kUserB + u'_' + kDeviceB;
    session.peerUserId = kUserB;
    session.peerDeviceId = kDeviceB;
    for (int i = 0; i < catchUpMessages; ++i) {
      const QString messageId = QStringLiteral("msg-%1").arg(i, 5, 10, QLatin1Char('0'));
      const QString aad = CryptoAad::forDirect(kChat, kUserB, kDeviceA, messageId);
      const std::optional<X3dhBundleKeys> agreement = i == 0 ? std::optional(bundle) : std::nullopt;
      auto sealed =
          crypto.encryptAsInitiator(aad, agreement, signer.dhKeyPair, kPlaintext, kDeviceA, session);
      session = std::move(sealed.session);
      const E2eeCipherBox box = signature.attachToBox(aad, sealed.box, signer.signPublicKeyB64,
                                                      sealed.box.ek.has_value(), signer.signKeyPair);
      const StoredCryptoPayload payload{QStringLiteral("signal-ratchet-v1"), session.sessionId,
                                        b64Encode(QByteArray::number(box.mc)), box.encode()};
      c.messageIds << messageId;
      c.stored << payload.encode();
    }
    return c;
  }();
  return made;
}

// What the session saves of the last catch-up wrote per transaction, for
// the floor: the floor's page writes as many rows of the same size.
struct SavedPerTransaction {
  int rows = 1;
  int rowBytes = 2000;
};
std::map<int, SavedPerTransaction>& savedPerTransaction() {
  static std::map<int, SavedPerTransaction> saved;
  return saved;
}

// Every iteration is a fresh installation of B catching up on all messages,
// in pages of range(1) messages whose sessions are saved at the page's end
// (1: every message saves its own).
void BM_CatchUpReceivePath(benchmark::State& state) {
  const CatchUp& messages = catchUp();
  const int pageSize = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Installation>(messages.receiverSeed, static_cast<Keeping>(state.range(0)));
    const qint64 batchesBefore = b->storage.batches;
    const qint64 rowsBefore = b->storage.rows;
    const qint64 bytesBefore = b->storage.bytes;
    state.ResumeTiming();
    for (int first = 0; first < catchUpMessages; first += pageSize) {
      std::unique_ptr<E2eeSessionStore::Page> page;
      if (pageSize > 1) page = b->crypto.openReceivePage();
      for (int i = first; i < std::min(catchUpMessages, first + pageSize); ++i) {
        const QString local = finish(
            b->crypto.decryptInboundToLocalStored(kChat, messages.messageIds[i], kUserA, messages.stored[i]));
        benchmark::DoNotOptimize(local.constData());
      }
      if (page) page->commit();
    }
    state.PauseTiming();
    const qint64 batches = b->storage.batches - batchesBefore;
    if (batches > 0) {
      const qint64 rows = b->storage.rows - rowsBefore;
      savedPerTransaction()[pageSize] = {
          static_cast<int>((rows + batches / 2) / batches),
          static_cast<int>((b->storage.bytes - bytesBefore) / std::max<qint64>(rows, 1))};
    }
    state.counters["transactions"] = static_cast<double>(batches);
    const auto session = b->crypto.sessionStore().load(kDeviceA, kUserA, kUserB);
    if (!session || session->receiveCounter != catchUpMessages) state.SkipWithError("catch-up incomplete");
    b.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * catchUpMessages);
}

// The floor of the catch-up in pages of range(0): bare primitives and one
// bare SQLite transaction per page, as many rows as the path's saves wrote.
void BM_CatchUpFloor(benchmark::State& state) {
  const int pageSize = static_cast<int>(state.range(0));
  const SavedPerTransaction saved = savedPerTransaction()[pageSize];
  for (auto _ : state) {
    const bench::FloorTime floor = bench::catchUpFloor(catchUpMessages, pageSize, saved.rows, saved.rowBytes,
                                                       static_cast<int>(kPlaintext.size()));
    benchmark::DoNotOptimize(floor.cpuSeconds);
  }
  state.counters["rows_per_page"] = saved.rows;
  state.counters["row_bytes"] = saved.rowBytes;
  state.SetItemsProcessed(state.iterations() * catchUpMessages);
}

BENCHMARK(BM_RawPrimitivesEncrypt)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SessionEncrypt)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RawPrimitivesDecrypt)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SessionDecrypt)->Arg(0)->Arg(1000)->Arg(2000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_CatchUpReceivePath)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// After the path: its rows per transaction size the floor's.
BENCHMARK(BM_CatchUpFloor)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps every result so the ratios can be printed after the run; CPU time,
// so that a busy machine does not skew one side of a ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        _nanos[run.benchmark_name()] =
            run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\nper-message path vs raw primitives (goal: at most 3x)\n");
    ratio("encrypt", "BM_SessionEncrypt", "BM_RawPrimitivesEncrypt");
    ratio("decrypt", "BM_SessionDecrypt/0", "BM_RawPrimitivesDecrypt");
    ratio("decrypt, 1000 remembered keys", "BM_SessionDecrypt/1000", "BM_RawPrimitivesDecrypt");
    std::printf("\nremembered keys vs a fresh session (goal: at most 2x)\n");
    ratio("decrypt, 2000 remembered keys", "BM_SessionDecrypt/2000", "BM_SessionDecrypt/0");
    std::printf("\ncatch-up, %d messages of one peer device (CPU time)\n", catchUpMessages);
    catchUpRate("in memory, saved per message", "BM_CatchUpReceivePath/0/1/iterations:3", "");
    catchUpRate("on disk, saved per message", "BM_CatchUpReceivePath/1/1/iterations:3",
                "BM_CatchUpFloor/1/iterations:3");
    catchUpRate("on disk, saved per page of 200", "BM_CatchUpReceivePath/1/200/iterations:3",
                "BM_CatchUpFloor/200/iterations:3");
    std::printf("  (goal: the page of 200 at least 0.8x its floor)\n");
  }

 private:
  void catchUpRate(const char* label, const std::string& run, const std::string& floorRun) const {
    const auto found = _nanos.find(run);
    if (found == _nanos.end() || found->second <= 0) return;
    const double rate = catchUpMessages * 1e9 / found->second;
    const auto floor = _nanos.find(floorRun);
    if (floor == _nanos.end() || floor->second <= 0) {
      std::printf("  %-32s %9.0f messages/s\n", label, rate);
      return;
    }
    const double floorRate = catchUpMessages * 1e9 / floor->second;
    std::printf("  %-32s %9.0f messages/s, floor %7.0f/s = %.2fx the floor\n", label, rate, floorRate,
                rate / floorRate);
  }
  void ratio(const char* label, const std::string& path, const std::string& raw) const {
    const auto p = _nanos.find(path);
    const auto r = _nanos.find(raw);
    if (p == _nanos.end() || r == _nanos.end() || r->second <= 0) return;
    std::printf("  %-32s %9.0f ns vs %7.0f ns raw  = %.2fx\n", label, p->second, r->second,
                p->second / r->second);
  }
  std::map<std::string, double> _nanos;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
