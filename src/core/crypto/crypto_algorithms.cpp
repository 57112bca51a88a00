/*
 * Tells the two end-to-end algorithm names from others, so botPlainUtf8V1 and unknown names answer
 * false.
 */
#include "core/crypto/crypto_algorithms.h"

namespace lumex {

bool CryptoAlgorithms::isProduction(QStringView algorithm) {
  const QStringView name = algorithm.trimmed();
  return name == signalRatchetV1 || name == senderKeysV1;
}

}  // namespace lumex
