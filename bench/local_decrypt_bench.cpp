// Decrypting a page of local copies in one batch (JSON, base64, AES-GCM,
// strict UTF-8 per message) against opening the same page with bare
// AES-256-GCM calls, measured in the same run. The counter raw_ratio is the
// batch's time per message over the bare cipher's.

#include <benchmark/benchmark.h>

#include <chrono>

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
};

Page makePage(qsizetype size) {
  Page page;
  page.batch.chatId = QStringLiteral("chat-4f1c");
  page.batch.keyBytes = secureRandomBytes(32);
  for (qsizetype i = 0; i < size; ++i) {
    const QString id = QString::number(i);
    page.batch.jobs.append({id, LocalCopy::seal(page.batch.keyBytes, page.batch.chatId, id, kText)});
    page.nonces.append(secureRandomBytes(12));
    page.sealed.append(AesGcm::seal(page.batch.keyBytes, page.nonces.last(), utf8Bytes(kText), {}));
  }
  return page;
}

double rawOpenSeconds(const Page& page) {
  const auto start = std::chrono::steady_clock::now();
  for (qsizetype i = 0; i < page.sealed.size(); ++i) {
    auto plain =
        AesGcm::open(page.batch.keyBytes, page.nonces[i], page.sealed[i].ciphertext, page.sealed[i].tag, {});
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
