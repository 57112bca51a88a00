// Boxes come from peers and session JSON from storage: parsing must never
// crash, what parses must survive its own encoding (the reader of the usual
// flat shape, from bytes or from text, answers exactly as the general JSON
// reader does), and opening a box with a
// hostile box or state may only fail with one of the crypto layer's errors.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto/chain_key_buckets.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/e2ee_session_state.h"

namespace {

using namespace lumex;

const QString kAad = QStringLiteral("chat:user:device:message");

const E2eeSessionState& establishedState() {
  static const E2eeSessionState state = [] {
    E2eeSessionState s;
    s.sessionId = QStringLiteral("u_d");
    s.peerUserId = QStringLiteral("u");
    s.peerDeviceId = QStringLiteral("d");
    s.chainKey = b64Encode(QByteArray(32, '\x11'));
    s.receiveCounter = 3;
    s.chainKeysBeforeReceive.insert(2, b64Encode(QByteArray(32, '\x22')));
    // Own sends the peer has not answered: a box that misses the expected
    // position is tried at these too.
    s.chainKeysBeforeSend = {b64Encode(QByteArray(32, '\x44')), b64Encode(QByteArray(32, '\x55'))};
    return s;
  }();
  return state;
}

const E2eeCipherBox& sealedBox() {
  static const E2eeCipherBox box = [] {
    E2eeSessionState sender = establishedState();
    return E2eeSessionCrypto()
        .encryptAsInitiator(kAad, std::nullopt, X25519KeyPair::fromPrivateKey(QByteArray(32, '\x33')), "text",
                            QStringLiteral("d"), sender)
        .box;
  }();
  return box;
}

// Only the documented failures may leave an open, as this device's own box
// or as a peer's.
void tryOpen(const E2eeCipherBox& box, const E2eeSessionState& state) {
  static const X25519KeyPair identity = X25519KeyPair::fromPrivateKey(QByteArray(32, '\x66'));
  static const X25519KeyPair signedPreKey = X25519KeyPair::fromPrivateKey(QByteArray(32, '\x77'));
  try {
    (void)E2eeSessionCrypto().decryptAsInitiator(kAad, box, state);
  } catch (const StateError&) {
  } catch (const FormatError&) {
  } catch (const CryptoError&) {
  }
  try {
    (void)E2eeSessionCrypto().decryptAsResponder(kAad, box, identity, std::nullopt, state, signedPreKey);
  } catch (const StateError&) {
  } catch (const FormatError&) {
  } catch (const CryptoError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto box = E2eeCipherBox::decode(text);
  if (box != E2eeCipherBox::decodeParsed(text)) std::abort();
  const QString asText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QByteArray utf8 = asText.toUtf8();
  if (E2eeCipherBox::decode(asText) !=
      E2eeCipherBox::decodeParsed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))))
    std::abort();
  if (box) {
    if (E2eeCipherBox::decode(box->encode()) != box) std::abort();
    tryOpen(*box, establishedState());
  }

  if (const auto json = parseJson(text)) {
    // A stored bucket of remembered keys, and the list of buckets beside a
    // session: what reads writes back to the same.
    RememberedChainKeys bucket;
    if (ChainKeyBuckets::read(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), 0,
                              &bucket)) {
      RememberedChainKeys again;
      if (!ChainKeyBuckets::read(ChainKeyBuckets::text(bucket, 0), 0, &again) || !(again == bucket))
        std::abort();
    }
    const QList<qint64> listed = ChainKeyBuckets::listedIn(*json);
    Json relisted = Json::object();
    ChainKeyBuckets::list(listed, &relisted);
    if (ChainKeyBuckets::listedIn(relisted) != listed) std::abort();

    std::optional<E2eeSessionState> state;
    try {
      state = E2eeSessionState::fromJson(*json);
    } catch (const TypeError&) {
      return 0;
    }
    if (state) {
      if (E2eeSessionState::fromJson(state->toJson()) != state) std::abort();
      tryOpen(sealedBox(), *state);
    }
  }
  return 0;
}
