#include "core/crypto/e2ee_message_crypto.h"

#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/stored_crypto_payload.h"

namespace lumex {

bool E2eeMessageCrypto::isProductionWireStored(QStringView text) {
  const auto payload = StoredCryptoPayload::tryParse(text);
  return payload && CryptoAlgorithms::isProduction(payload->algorithm);
}

QString E2eeMessageCrypto::packRemoteCiphertext(const Json& message) {
  const StoredCryptoPayload payload = StoredCryptoPayload::fromRemoteMessage(message);
  // Exact names here: a padded or differently cased name is not a wire
  // payload this client can open, so it is kept as it came.
  if (payload.algorithm == CryptoAlgorithms::signalRatchetV1 ||
      payload.algorithm == CryptoAlgorithms::senderKeysV1)
    return payload.encode();
  if (payload.algorithm == CryptoAlgorithms::botPlainUtf8V1)
    return QStringLiteral("[plain]") + payload.ciphertext;
  return payload.ciphertext;
}

}  // namespace lumex
