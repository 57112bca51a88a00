/*
 * Opens pairwise messages ahead of their normal handling, in two stages. Reading sorts messages by
 * what can be known without a session: a single box ready to open, a message that involves its
 * writer's sessions in a way not pinned to one box, or neither. Opening then takes a run of boxes
 * from one sending device and decrypts them in order, each on the session the one before it left.
 * What comes back is the opened prefix of the run with the session that matches it.
 */
#include "core/e2ee/pairwise_receive_batch.h"

#include <QSet>
#include <string_view>
#include <utility>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_log.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/message_signature.h"
#include "core/crypto/multi_device_cipher_payload.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/crypto/strict_utf8.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "platform/log.h"

namespace lumex {

namespace {

QString writerOf(const Json& message) {
  const QString updater = textOr(message, "updatedByUserId", QString());
  return updater.isEmpty() ? textOr(message, "senderUserId", QString()) : updater;
}

std::shared_ptr<const E2eeCipherBox> shared(std::optional<E2eeCipherBox> box) {
  if (!box) return nullptr;
  return std::make_shared<const E2eeCipherBox>(std::move(*box));
}

// The one box the receiving side would try, as it picks it; none when it
// would try several or none.
std::optional<std::shared_ptr<const E2eeCipherBox>> singleBox(const StoredCryptoPayload& payload,
                                                              const QString& keyDeviceId,
                                                              const QString& localDeviceId) {
  // A null pointer means there is no usable box, while nullopt means several boxes could be tried;
  // readInbound treats the two differently.
  if (auto flat = E2eeCipherBox::decodeFlat(payload.ciphertext)) return shared(std::move(*flat));
  const std::optional<DeviceBoxes> boxes = MultiDeviceCipherPayload::parseBoxes(payload.ciphertext);
  if (!boxes) {
    const QByteArray utf8 = payload.ciphertext.toUtf8();
    return shared(
        E2eeCipherBox::decodeParsed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))));
  }
  const QStringList candidates =
      MultiDeviceCipherPayload::candidateBoxJsons(*boxes, keyDeviceId, true, false, localDeviceId);
  if (candidates.isEmpty()) return std::shared_ptr<const E2eeCipherBox>();
  if (candidates.size() > 1) return std::nullopt;
  return shared(E2eeCipherBox::decode(candidates.first()));
}

}  // namespace

// Each path through the loop appends exactly one entry, so the result has the length and order of
// the input. Entries that can't be read ahead keep their default kind.
QList<PairwiseInbound> PairwiseReceiveBatch::readInbound(const QList<Json>& messages,
                                                         const QString& localUserId,
                                                         const QString& localDeviceId) {
  QList<PairwiseInbound> read;
  read.reserve(messages.size());
  for (const Json& message : messages) {
    PairwiseInbound inbound;
    inbound.messageId = textOr(message, "id", QString());
    inbound.writer = writerOf(message);
    const bool fromPeer = !inbound.writer.isEmpty() && inbound.writer != localUserId;
    if (textOr(message, "messageType", QString()) == QLatin1String("key_distribution")) {
      // Consumed by the group path, which opens it on the writer's session.
      if (fromPeer) inbound.kind = PairwiseInbound::Kind::writerSessions;
      read.append(std::move(inbound));
      continue;
    }
    inbound.stored = E2eeMessageCrypto::packRemoteCiphertext(message);
    std::optional<StoredCryptoPayload> payload;
    if (fromPeer && !inbound.messageId.isEmpty() && E2eeMessageCrypto::isProductionWireStored(inbound.stored))
      payload = StoredCryptoPayload::tryParse(inbound.stored);
    if (!payload || payload->algorithm != CryptoAlgorithms::signalRatchetV1) {
      read.append(std::move(inbound));
      continue;
    }
    const QString keyDeviceId = E2eeMessageCrypto::deviceIdFromSessionKeyId(payload->keyId, localUserId);
    const auto box = singleBox(*payload, keyDeviceId, localDeviceId);
    // The outer test catches several candidates, the inner one a missing or undecodable box.
    if (!box) {
      inbound.kind = PairwiseInbound::Kind::writerSessions;
    } else if (*box) {
      // A box without a sending device fails before any session is touched.
      inbound.senderDevice = (*box)->sd.value_or(QString()).trimmed();
      if (!inbound.senderDevice.isEmpty()) {
        inbound.kind = PairwiseInbound::Kind::box;
        inbound.box = *box;
      }
    }
    read.append(std::move(inbound));
  }
  return read;
}

// Stops at the first message that fails, because later ones would need the session it should have
// produced. With three messages where the second has a bad signature, the result holds one copy,
// one plaintext and the session after the first.
PairwiseReceiveBatch::Opened PairwiseReceiveBatch::open(const Run& run, const QByteArray& chatKey) {
  Opened opened{run.session, {}};
  const E2eeSessionCrypto sessions;
  const MessageSignature signature;
  std::optional<LocalCopySealer> sealer;
  try {
    sealer.emplace(chatKey, run.chatId);
  } catch (const std::exception&) {
    logCaughtDebug(lumexCryptoLog(), "seal messages read ahead", std::current_exception());
    return opened;
  }
  for (const PairwiseInbound& message : run.messages) {
    try {
      // Needs a non-null box, which readInbound sets only together with Kind::box.
      const E2eeCipherBox& box = *message.box;
      const QString aad =
          CryptoAad::forDirect(run.chatId, run.localUserId, run.senderDevice, message.messageId);
      // Checked before decrypting, with the same aad, so a box that fails never reaches the
      // session.
      if (!signature.verifyBox(aad, box, run.signKey)) break;
      E2eeDecryptResult result = sessions.decryptOnChain(aad, box, opened.session);
      // QString::fromUtf8 would silently replace invalid bytes, so the raw bytes are checked
      // first.
      if (!isStrictUtf8(result.plaintext)) break;
      // Sealing can throw, so it runs before anything is stored: a failure here leaves copies,
      // plaintexts and session all at the previous message.
      opened.copies.append({message.messageId, sealer->seal(message.messageId, result.plaintext)});
      opened.plaintexts.append(QString::fromUtf8(result.plaintext));
      opened.session = std::move(result.session);
    } catch (const std::exception&) {
      logCaughtDebug(lumexCryptoLog(), "open a message read ahead", std::current_exception());
      break;
    }
  }
  return opened;
}

}  // namespace lumex
