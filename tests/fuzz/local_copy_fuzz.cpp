// A stored local copy comes from the local file: reading it must never
// crash, and the batch readers (which take the store's own shape apart
// without a JSON tree, from text or straight from the store's bytes) must
// answer exactly as the one-copy reader does. Telling a copy from a wire
// payload answers as the general JSON reader would.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/json/json.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/local_decrypt_batch.h"
#include "core/crypto/payload_json.h"

namespace {

// What the general reader says: an object with "n", "c" and "m" and no "alg".
bool looksLocalByTree(const QString& text) {
  if (text.startsWith(lumex::LocalCopy::plainMarker)) return true;
  const auto object = lumex::parsePayloadObject(text);
  return object && object->contains("n") && object->contains("c") && object->contains("m") &&
         !object->contains("alg");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray key(32, 'k');
  const QString stored =
      QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const lumex::LocalDecryptBatchInput batch{QStringLiteral("chat"), key, {{QStringLiteral("m1"), stored}}};
  const lumex::LocalDecryptBatchResult results = lumex::batchDecryptLocalMessages(batch);
  if (results.size() != 1) std::abort();
  const std::optional<QString> single =
      stored.startsWith(lumex::LocalCopy::plainMarker)
          ? lumex::LocalCopy::plainText(stored)
          : lumex::LocalCopy::open(key, QStringLiteral("chat"), QStringLiteral("m1"), stored);
  if (results.first() != single) std::abort();
  // Read straight from the store's bytes, the copy answers as its text does.
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const lumex::OpenedLocalCopies fromStore =
      lumex::openStoredLocalCopies(key, QStringLiteral("chat"), "1", {{QByteArrayView("m"), bytes}});
  if (fromStore.lengths.size() != 1) std::abort();
  const qsizetype length = fromStore.lengths.front();
  const std::optional<QString> fromBytes =
      length < 0 ? std::nullopt : std::optional<QString>(fromStore.texts.first(length));
  if (fromBytes != single || fromStore.texts.size() != (length < 0 ? 0 : length + 1)) std::abort();
  if (lumex::ChatCryptoService::looksLikeLocalPayload(stored) != looksLocalByTree(stored)) std::abort();
  return 0;
}
