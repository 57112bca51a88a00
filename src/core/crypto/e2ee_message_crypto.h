#pragma once
// The encryption facade. For now it holds the conversions between a server
// message's wire fields and the form the local message file keeps.

#include <QString>
#include <QStringView>

#include "core/json/json.h"

namespace lumex {

class E2eeMessageCrypto {
 public:
  // True when the text is a stored payload whose algorithm, trimmed, is a
  // production end-to-end algorithm: it still needs decrypting.
  static bool isProductionWireStored(QStringView text);

  // What the local message file keeps for a message fetched from the server:
  // the stored JSON for the two production algorithms (exact names), "[plain]"
  // + text for a bot message, and the ciphertext unchanged otherwise.
  static QString packRemoteCiphertext(const Json& message);
};

}  // namespace lumex
