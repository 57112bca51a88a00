/*
 * Builds the associated-data texts as plain joins of the ids in a fixed order; ids are not
 * checked, so an empty one leaves just its separators.
 */
#include "core/crypto/crypto_envelope.h"

#include <QStringBuilder>

namespace lumex {

QString CryptoAad::forDirect(const QString& chatId, const QString& recipientUserId,
                             const QString& senderDeviceId, const QString& messageId) {
  return chatId % u':' % recipientUserId % u':' % senderDeviceId % u':' % messageId;
}

QString CryptoAad::forGroup(const QString& chatId, const QString& senderDeviceId, const QString& messageId) {
  return chatId + QStringLiteral(":group:") + senderDeviceId + u':' + messageId;
}

}  // namespace lumex
