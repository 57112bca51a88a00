#pragma once
// What encrypting one outgoing message yields: the four wire fields that are
// posted, and the same plaintext as a local copy for the local message file.

#include <QString>

namespace lumex {

struct MessageWirePayload {
  // "signal-ratchet-v1" or "sender-keys-v1".
  QString algorithm;
  // The first receiving session id, or the sender-key id.
  QString keyId;
  // Base64 of the decimal counter text.
  QString iv;
  // A pairwise box, the multi-device JSON or a sender-key box.
  QString ciphertext;
  // The local copy the sender stores in place of the wire form.
  QString localStoredCiphertext;

  bool operator==(const MessageWirePayload&) const = default;
};

}  // namespace lumex
