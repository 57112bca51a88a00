#pragma once
// The algorithm names a message carries in its "algorithm" field.

#include <QString>
#include <QStringView>

namespace lumex {

class CryptoAlgorithms {
 public:
  static inline const QString signalRatchetV1 = QStringLiteral("signal-ratchet-v1");
  static inline const QString senderKeysV1 = QStringLiteral("sender-keys-v1");
  static inline const QString botPlainUtf8V1 = QStringLiteral("bot-plain-utf8-v1");

  // True exactly for the two end-to-end names (blanks around them ignored,
  // letters case-sensitive): a stored payload under one of them still holds
  // ciphertext.
  static bool isProduction(QStringView algorithm);
};

}  // namespace lumex
