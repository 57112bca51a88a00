#pragma once
// Associated-data texts that bind a ciphertext to its chat, recipient, sender
// device and message. Parts are joined with ":" unescaped, exactly as peers
// build them; the texts enter AES-GCM and signature digests as UTF-8.

#include <QString>

namespace lumex {

class CryptoAad {
 public:
  // "<chatId>:<recipientUserId>:<senderDeviceId>:<messageId>"; a copy for one
  // of the sender's own devices names the sender as recipient.
  static QString forDirect(const QString& chatId, const QString& recipientUserId,
                           const QString& senderDeviceId, const QString& messageId);
  // "<chatId>:group:<senderDeviceId>:<messageId>"
  static QString forGroup(const QString& chatId, const QString& senderDeviceId, const QString& messageId);
};

}  // namespace lumex
