// Decrypting a page of local copies in one batch (JSON, base64, AES-GCM,
// strict UTF-8 per message) against opening the same page with bare
// AES-256-GCM calls (straight OpenSSL: a context, the key, the nonce, the
// associated data, the tag and a plaintext buffer per message), measured in
// the same run. The counter raw_ratio is the batch's time per message over
// the bare cipher's; goal at most 3, flat from 200 to 5 000 messages.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/local_decrypt_batch.h"

namespace {

using namespace lumex;

const QString kText = QStringLiteral("Привет! Встречаемся завтра в десять у входа, не опаздывай.");

struct Page {
  LocalDecryptBatchInput batch;
  QList<AesGcmSealed> sealed;
  QList<QByteArray> nonces;
  QList<QByteArray> aads;
};

Page makePage(qsizetype size) {
  Page page;
  page.batch.chatId = QStringLiteral("chat-4f1c");
  page.batch.keyBytes = secureRandomBytes(32);
  for (qsizetype i = 0; i < size; ++i) {
    const QString id = QString::number(i);
    page.batch.jobs.append({id, LocalCopy::seal(page.batch.keyBytes, page.batch.chatId, id, kText)});
    page.nonces.append(secureRandomBytes(12));
    page.aads.append(utf8Bytes(QString(page.batch.chatId + u':' + id)));
    page.sealed.append(
        AesGcm::seal(page.batch.keyBytes, page.nonces.last(), utf8Bytes(kText), page.aads.last()));
  }
  return page;
}

// One bare AES-256-GCM open.
QByteArray rawOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                   const QByteArray& tag, const QByteArray& aad) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  auto bytes = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
  QByteArray plain(ciphertext.size(), Qt::Uninitialized);
  int n = 0;
  const bool ok =
      ctx && EVP_CipherInit_ex2(ctx.get(), EVP_aes_256_gcm(), bytes(key), bytes(nonce), 0, nullptr) == 1 &&
      EVP_CipherUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, bytes(ciphertext),
                       static_cast<int>(ciphertext.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, const_cast<char*>(tag.constData())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &n) == 1;
  if (!ok) std::abort();
  return plain;
}

double rawOpenSeconds(const Page& page) {
  const auto start = std::chrono::steady_clock::now();
  for (qsizetype i = 0; i < page.sealed.size(); ++i) {
    auto plain = rawOpen(page.batch.keyBytes, page.nonces[i], page.sealed[i].ciphertext, page.sealed[i].tag,
                         page.aads[i]);
    benchmark::DoNotOptimize(plain.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BatchDecryptPage(benchmark::State& state) {
  const Page page = makePage(state.range(0));
  double batchSeconds = 0;
  double rawSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results = batchDecryptLocalMessages(page.batch);
    benchmark::DoNotOptimize(results.data());
    batchSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    rawSeconds += rawOpenSeconds(page);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["raw_ratio"] = rawSeconds > 0 ? batchSeconds / rawSeconds : 0;
}

}  // namespace

BENCHMARK(BM_BatchDecryptPage)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
