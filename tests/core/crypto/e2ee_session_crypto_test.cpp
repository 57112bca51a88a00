// Two in-process devices agreeing on a session and exchanging boxes over the
// one shared chain.

#include "core/crypto/e2ee_session_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/crypto_errors.h"
#include "crypto_test_support.h"

namespace lumex {
namespace {

using test::jsonKeys;
using test::TestDevice;

// Drives two devices through key agreement and message exchange, then tests the limits of the
// chain they share. Each helper passes the current session state to E2eeSessionCrypto and stores
// the state that comes back, so the order of calls is the order in which the chains move. A test
// calls establish first, which resets both sessions and the bundle. After that B can write only
// once it has opened a box of A's, because it sends without a bundle. ChainGap further down skips
// the agreement and starts from a bare chain key.
class PairwiseSession : public ::testing::Test {
 protected:
  // A encrypts for B; B opens as responder with its own keys.
  E2eeCipherBox sendFromA(const QString& text, const QString& messageId) {
    // The bundle is passed on each send, but only a session without a chain key uses it: later
    // boxes carry no agreement fields.
    auto result = crypto.encryptAsInitiator(aadToB(messageId), bundle,
                                            a.identity.identityDhKeyPair(a.deviceId, a.userId), text.toUtf8(),
                                            a.deviceId, aSession);
    // Without storing the new state, the next send would reuse the same counter and chain key.
    aSession = result.session;
    return result.box;
  }
  QString openAtB(const E2eeCipherBox& box, const QString& messageId) {
    // The box itself names the one-time key it was agreed with; without "opk" B must agree without
    // one.
    std::optional<X25519KeyPair> oneTime;
    if (box.opk) oneTime = b.identity.oneTimeDhKeyPair(b.deviceId, *box.opk, b.userId);
    auto result =
        crypto.decryptAsResponder(aadToB(messageId), box, b.identity.identityDhKeyPair(b.deviceId, b.userId),
                                  oneTime, bSession, b.identity.signedPreKeyDhKeyPair(b.deviceId, b.userId));
    // Reached only if decryption did not throw, so after a refused box bSession is still the state
    // from before.
    bSession = result.session;
    return QString::fromUtf8(result.plaintext);
  }
  E2eeCipherBox sendFromB(const QString& text, const QString& messageId) {
    // Passing no bundle works only while bSession already holds a chain key; otherwise encryption
    // throws "prekey_bundle_required".
    auto result = crypto.encryptAsInitiator(aadToA(messageId), std::nullopt,
                                            b.identity.identityDhKeyPair(b.deviceId, b.userId), text.toUtf8(),
                                            b.deviceId, bSession);
    bSession = result.session;
    return result.box;
  }
  QString openAtA(const E2eeCipherBox& box, const QString& messageId) {
    // Needs no key pairs, since A already has the chain key from its own first send.
    auto result = crypto.decryptAsInitiator(aadToA(messageId), box, aSession);
    aSession = result.session;
    return QString::fromUtf8(result.plaintext);
  }
  // A opening B's box as the facade does with every peer box.
  QString openAtAFromPeer(const E2eeCipherBox& box, const QString& messageId) {
    auto result = crypto.decryptAsResponder(aadToA(messageId), box,
                                            a.identity.identityDhKeyPair(a.deviceId, a.userId), std::nullopt,
                                            aSession, a.identity.signedPreKeyDhKeyPair(a.deviceId, a.userId));
    aSession = result.session;
    return QString::fromUtf8(result.plaintext);
  }
  QString aadToB(const QString& messageId) const {
    // Names the receiving user, the sending device and the message id. Both sides must build the
    // same string, or the box fails authentication.
    return CryptoAad::forDirect("chat1", b.userId, a.deviceId, messageId);
  }
  QString aadToA(const QString& messageId) const {
    return CryptoAad::forDirect("chat1", a.userId, b.deviceId, messageId);
  }

  // Can be called again within a test to start over: the devices keep their identities, while both
  // sessions become empty.
  void establish(bool withOneTimeKey) {
    bundle = b.bundle(withOneTimeKey);
    aSession = a.emptySessionWith(b);
    bSession = b.emptySessionWith(a);
  }

  E2eeSessionCrypto crypto;
  TestDevice a{"alice", "a-laptop"};
  TestDevice b{"bob", "b-desktop"};
  std::optional<X3dhBundleKeys> bundle;
  E2eeSessionState aSession;
  E2eeSessionState bSession;
};

TEST_F(PairwiseSession, BothDirectionsAtChainPositionsZeroToThree) {
  for (const bool withOneTimeKey : {true, false}) {
    SCOPED_TRACE(withOneTimeKey ? "with one-time key" : "without one-time key");
    establish(withOneTimeKey);
    const auto first = sendFromA("привет", "m1");
    const QString afterFirst = aSession.chainKey;  // position 1
    EXPECT_EQ(first.opk.has_value(), withOneTimeKey);
    const auto second = sendFromA("second", "m2");
    EXPECT_EQ(openAtB(first, "m1"), "привет");
    EXPECT_EQ(openAtB(second, "m2"), "second");
    const auto reply = sendFromB("reply", "m3");
    // "mc" counts the messages of one direction, not steps of the chain: this reply is the third
    // message on the chain but B's first.
    EXPECT_EQ(reply.mc, 1);
    EXPECT_EQ(openAtA(reply, "m3"), "reply");
    const auto third = sendFromA("third", "m4");
    EXPECT_EQ(third.mc, 3);
    EXPECT_EQ(openAtB(third, "m4"), "third");

    // Four messages, four steps of the one chain on both sides.
    EXPECT_EQ(aSession.chainKey, bSession.chainKey);
    // afterFirst was taken after one step; the second message, the reply and the third message add
    // three more, which makes four.
    EXPECT_EQ(aSession.chainKey, crypto.chainAfterSteps(afterFirst, 3));
    EXPECT_EQ(aSession.sendCounter, 3);
    EXPECT_EQ(aSession.receiveCounter, 1);
    EXPECT_EQ(bSession.sendCounter, 1);
    EXPECT_EQ(bSession.receiveCounter, 3);
  }
}

TEST_F(PairwiseSession, FieldSetsOfFirstLaterAndReplyBoxes) {
  establish(true);
  const auto first = sendFromA("one", "m1");
  EXPECT_EQ(jsonKeys(first.toJson()), QStringList({"ek", "ik", "spk", "opk", "sd", "n", "c", "m", "mc"}));
  EXPECT_EQ(first.mc, 1);
  EXPECT_EQ(first.spk, bundle->signedPreKeyId);
  EXPECT_EQ(first.opk, bundle->oneTimePreKey->keyId);
  EXPECT_EQ(first.sd, a.deviceId);
  // The sizes are those of AES-GCM: a 12-byte nonce, a 16-byte tag in "m", and a ciphertext as
  // long as the plaintext, 3 bytes here.
  EXPECT_EQ(b64Decode(first.n).size(), 12);
  EXPECT_EQ(b64Decode(first.m).size(), 16);
  EXPECT_EQ(b64Decode(first.c).size(), QByteArray("one").size());

  const auto later = sendFromA("two", "m2");
  // Only the first box carries the agreement fields, so a receiver without a chain key cannot
  // start from a later one.
  EXPECT_EQ(jsonKeys(later.toJson()), QStringList({"sd", "n", "c", "m", "mc"}));
  EXPECT_EQ(later.mc, 2);

  openAtB(first, "m1");
  openAtB(later, "m2");
  const auto reply = sendFromB("back", "m3");
  // A reply carries B's "ik" but no "ek", because the chain already exists and nothing is agreed
  // anew.
  EXPECT_EQ(jsonKeys(reply.toJson()), QStringList({"ik", "sd", "n", "c", "m", "mc"}));
  EXPECT_EQ(reply.mc, 1);

  // Without a one-time key "opk" is missing altogether rather than written as null.
  establish(false);
  EXPECT_EQ(jsonKeys(sendFromA("one", "m1").toJson()),
            QStringList({"ek", "ik", "spk", "sd", "n", "c", "m", "mc"}));
}

TEST_F(PairwiseSession, EveryBoxGetsItsOwnRandomNonce) {
  establish(false);
  // Both sides at the same chain position and counter must still not share a nonce.
  const auto first = sendFromA("one", "m1");
  openAtB(first, "m1");
  // Neither side opens the other's box in between, so both are sealed from the same chain key.
  const auto fromA = sendFromA("a2", "m2");
  const auto fromB = sendFromB("b1", "m3");
  EXPECT_NE(first.n, fromA.n);
  EXPECT_NE(fromA.n, fromB.n);

  // The same state sealing twice: same counter, same message key, and still
  // two nonces (a nonce derived from the counter would repeat here).
  const E2eeSessionState before = aSession;
  const auto once = sendFromA("same", "m4");
  // Rewinding the session makes the second seal repeat the counter and the key of the first.
  aSession = before;
  const auto twice = sendFromA("same", "m4");
  EXPECT_EQ(once.mc, twice.mc);
  EXPECT_NE(once.n, twice.n);
  EXPECT_NE(once.c, twice.c);
}

TEST_F(PairwiseSession, AnAgreementBoxFarAheadIsRefusedAtOnce) {
  establish(false);
  const auto first = sendFromA("one", "m1");
  openAtB(first, "m1");
  const QString agreed = bSession.chainKeysBeforeReceive.value(1);  // the chain's first key

  // A peer seals a first message at any counter it likes, with every field a
  // first message carries.
  for (const qint64 counter : {qint64(1) << 62, qint64(258), qint64(1000)}) {
    SCOPED_TRACE(counter);
    E2eeSessionState forger;
    forger.chainKey = agreed;
    // Sealing writes sendCounter + 1 into the box, so this yields exactly the wanted counter
    // without walking the chain.
    forger.sendCounter = counter - 1;
    auto forged = crypto
                      .encryptAsInitiator(aadToB("m9"), std::nullopt, X25519KeyPair::generate(), "x",
                                          a.deviceId, forger)
                      .box;
    // These public fields from the genuine first box let an empty session at B arrive at the same
    // agreed chain.
    forged.ek = first.ek;
    forged.ik = first.ik;
    forged.spk = first.spk;
    ASSERT_EQ(forged.mc, counter);
    // B has to be empty again, or the box would be judged against the existing session instead of
    // as an agreement.
    bSession = b.emptySessionWith(a);
    try {
      openAtB(forged, "m9");
      FAIL() << "accepted";
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "message_gap_too_large");
    }
    EXPECT_EQ(bSession, b.emptySessionWith(a));
  }

  // At 1 + the skip limit it is taken, as any box that far ahead would be.
  E2eeSessionState forger;
  forger.chainKey = agreed;
  // The box gets counter 257 but is sealed under the chain's first key. B still opens it and takes
  // 257 as its receive counter.
  forger.sendCounter = E2eeSessionCrypto::maxSkippedCounters;
  auto edge = crypto
                  .encryptAsInitiator(aadToB("m9"), std::nullopt, X25519KeyPair::generate(), "edge",
                                      a.deviceId, forger)
                  .box;
  edge.ek = first.ek;
  edge.ik = first.ik;
  bSession = b.emptySessionWith(a);
  EXPECT_EQ(openAtB(edge, "m9"), "edge");
  EXPECT_EQ(bSession.receiveCounter, 257);
}

TEST_F(PairwiseSession, RemembersTheFirstAndThe1999NewestKeys) {
  establish(false);
  std::vector<E2eeCipherBox> boxes;
  const int total = 2100;
  for (int i = 1; i <= total; ++i) {
    boxes.push_back(sendFromA(QString::number(i), "m" + QString::number(i)));
    // Opening each box at once keeps the gap at zero, so all 2100 counters pass through the
    // remembered keys.
    openAtB(boxes.back(), "m" + QString::number(i));
  }
  EXPECT_EQ(bSession.chainKeysBeforeReceive.size(), RememberedChainKeys::maxEntries);
  EXPECT_TRUE(bSession.chainKeysBeforeReceive.contains(1));
  EXPECT_FALSE(bSession.chainKeysBeforeReceive.contains(2));
  // With 2100 messages the kept counters are 1 and 102 to 2100: 2100 - 1999 = 101 is the newest
  // one dropped, 2100 - 1998 = 102 the oldest of the recent ones.
  EXPECT_FALSE(bSession.chainKeysBeforeReceive.contains(total - 1999));
  EXPECT_TRUE(bSession.chainKeysBeforeReceive.contains(total - 1998));
  EXPECT_TRUE(bSession.chainKeysBeforeReceive.contains(total));

  // Remembered counters open again and change nothing; a dropped one fails.
  const E2eeSessionState before = bSession;
  EXPECT_EQ(openAtB(boxes[0], "m1"), "1");
  // Indexes start at 0 and messages at 1: boxes[1100] holds message 1101.
  EXPECT_EQ(openAtB(boxes[total - 1000], QString("m%1").arg(total - 999)), QString::number(total - 999));
  EXPECT_EQ(bSession, before);
  // Message 51 lies in the dropped range 2 to 101. It fails as an authentication error, not as a
  // gap.
  EXPECT_THROW(openAtB(boxes[50], "m51"), AuthenticationError);
  EXPECT_EQ(bSession, before);

  // The stored form keeps the bound and reads back equal.
  const auto stored = E2eeSessionState::fromJson(*parseJsonText(bSession.toJsonText()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, bSession);
}

TEST_F(PairwiseSession, EncryptingWithoutChainOrBundleNeedsABundle) {
  establish(false);
  try {
    // The fixture has a bundle, but nothing is passed here, and the session is still without a
    // chain key.
    crypto.encryptAsInitiator("aad", std::nullopt, a.identity.identityDhKeyPair(a.deviceId, a.userId), "x",
                              a.deviceId, aSession);
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "prekey_bundle_required");
  }
}

TEST_F(PairwiseSession, OutOfOrderAndRepeatedBoxesOpenFromRememberedKeys) {
  establish(true);
  const auto one = sendFromA("1", "m1");
  const auto two = sendFromA("2", "m2");
  const auto three = sendFromA("3", "m3");
  EXPECT_EQ(openAtB(one, "m1"), "1");
  // Jumping from 1 to 3 also stores the key for the skipped counter 2, which is what lets box two
  // open afterwards.
  EXPECT_EQ(openAtB(three, "m3"), "3");
  EXPECT_EQ(bSession.receiveCounter, 3);

  const E2eeSessionState before = bSession;
  EXPECT_EQ(openAtB(two, "m2"), "2");
  EXPECT_EQ(bSession, before);  // from its stored entry: nothing moves
  EXPECT_EQ(openAtB(three, "m3"), "3");
  EXPECT_EQ(bSession, before);
  EXPECT_EQ(openAtB(one, "m1"), "1");
  EXPECT_EQ(bSession, before);
}

// Both ends write before either has the other's messages: each box opens at
// the position its sender sealed it at, and both chains meet again.
TEST_F(PairwiseSession, CrossedBoxesOpenAndBothChainsMeetAgain) {
  struct Case {
    const char* name;
    int fromA;
    int fromB;
    bool bLateFirst;  // B's first crossed box reaches A after the others
  };
  const Case cases[] = {
      {"one each", 1, 1, false},
      {"A writes more", 3, 1, false},
      {"B writes more", 1, 3, false},
      {"B's first box late", 2, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    establish(true);
    // One message each way completes the agreement first, so the crossed boxes are all later ones
    // without "ek".
    ASSERT_EQ(openAtB(sendFromA("hello", "h1"), "h1"), "hello");
    ASSERT_EQ(openAtAFromPeer(sendFromB("hi", "h2"), "h2"), "hi");

    // All boxes are sealed before any is opened; opening one in between would move that side's
    // chain and undo the crossing.
    std::vector<std::pair<E2eeCipherBox, QString>> toB, toA;
    for (int i = 0; i < c.fromA; ++i) {
      const QString id = QStringLiteral("a%1").arg(i);
      toB.emplace_back(sendFromA(id, id), id);
    }
    for (int i = 0; i < c.fromB; ++i) {
      const QString id = QStringLiteral("b%1").arg(i);
      toA.emplace_back(sendFromB(id, id), id);
    }
    // Moves the first box to the end: b0, b1, b2 becomes b1, b2, b0.
    if (c.bLateFirst) std::rotate(toA.begin(), toA.begin() + 1, toA.end());
    for (const auto& [box, id] : toB) EXPECT_EQ(openAtB(box, id), id);
    for (const auto& [box, id] : toA) EXPECT_EQ(openAtAFromPeer(box, id), id);
    // Each side stepped its chain for its own sends before seeing the other's, by different
    // amounts in some cases, yet both must end on the same key.
    EXPECT_EQ(aSession.chainKey, bSession.chainKey);

    // The conversation goes on both ways, and crossed boxes read again open
    // from their remembered keys without moving anything.
    EXPECT_EQ(openAtB(sendFromA("next", "n1"), "n1"), "next");
    EXPECT_EQ(openAtAFromPeer(sendFromB("answer", "n2"), "n2"), "answer");
    const E2eeSessionState before = aSession;
    for (const auto& [box, id] : toA) EXPECT_EQ(openAtAFromPeer(box, id), id);
    EXPECT_EQ(aSession, before);
  }
}

TEST_F(PairwiseSession, OwnPositionsDoNotOpenABoxSealedElsewhere) {
  establish(false);
  openAtB(sendFromA("hello", "h1"), "h1");
  openAtAFromPeer(sendFromB("hi", "h2"), "h2");
  sendFromA("unread", "a1");
  // Only the send made after B's last opened box is remembered; "hello" went out before it and has
  // no entry here.
  EXPECT_EQ(aSession.chainKeysBeforeSend.size(), 1);
  // A box of B's sealed under a key of no position of A's fails and changes nothing.
  auto stray = sendFromB("stray", "b1");
  // The replacement has the same length, so only the tag check can refuse it, at the current
  // position as well as at the remembered ones.
  stray.c = b64Encode(QByteArray("sTray"));
  const E2eeSessionState before = aSession;
  EXPECT_THROW(openAtAFromPeer(stray, "b1"), AuthenticationError);
  EXPECT_EQ(aSession, before);
  // A's own box coming back is never taken for one of B's.
  const auto own = sendFromA("mine", "a2");
  const E2eeSessionState beforeOwn = aSession;
  // Uses the very AAD the box was sealed with, so the refusal does not come from a differing AAD.
  EXPECT_THROW(crypto.decryptAsInitiator(aadToB("a2"), own, aSession), AuthenticationError);
  EXPECT_EQ(aSession, beforeOwn);
}

TEST_F(PairwiseSession, RemembersTheLast64OwnSendPositions) {
  establish(false);
  // 70 sends without a reply exceed the bound, so the oldest entries must give way.
  for (int i = 0; i < 70; ++i) sendFromA("x", QStringLiteral("m%1").arg(i));
  EXPECT_EQ(aSession.chainKeysBeforeSend.size(), E2eeSessionState::maxChainKeysBeforeSend);
  // An entry is the chain key from before its send, so one step from the newest gives the current
  // key.
  EXPECT_EQ(crypto.chainAfterSteps(aSession.chainKeysBeforeSend.last(), 1), aSession.chainKey);
  // The agreement's ephemeral key is kept: it decides between crossed openings.
  ASSERT_TRUE(aSession.initiatorEphemeralPublic);
  EXPECT_EQ(b64Decode(*aSession.initiatorEphemeralPublic).size(), 32);
}

TEST_F(PairwiseSession, TamperedBoxFailsAndLeavesTheStateUsable) {
  establish(false);
  const auto box = sendFromA("secret", "m1");
  const E2eeSessionState before = bSession;
  EXPECT_THROW(openAtB(box, "m-other"), AuthenticationError);  // another message id, another AAD
  EXPECT_EQ(bSession, before);
  auto altered = box;
  altered.c = b64Encode(QByteArray("sEcret"));
  EXPECT_THROW(openAtB(altered, "m1"), AuthenticationError);
  // The two failures left B's session empty, so the untouched box can still run the agreement and
  // open.
  EXPECT_EQ(openAtB(box, "m1"), "secret");
}

TEST_F(PairwiseSession, BoxWithUndecodableFieldsFailsWithFormatError) {
  establish(false);
  auto box = sendFromA("secret", "m1");
  // Spaces and "!" are not base64, so the error comes from decoding the field and differs from the
  // AuthenticationError of a failed tag.
  box.n = "not base64!";
  EXPECT_THROW(openAtB(box, "m1"), FormatError);
}

TEST_F(PairwiseSession, ASessionWithoutChainKeyCannotOpenALaterBox) {
  establish(false);
  // This first box is never handed to B, so B misses the only one that carries the agreement
  // fields.
  sendFromA("1", "m1");
  const auto two = sendFromA("2", "m2");
  // No "ek"/"ik": nothing to agree on; the key from empty material fails.
  EXPECT_THROW(openAtB(two, "m2"), AuthenticationError);
  EXPECT_TRUE(bSession.chainKey.isEmpty());
}

// Works on the chain alone: sender and receiver are given the same random start key, so no bundle
// or device keys are needed.
class ChainGap : public ::testing::Test {
 protected:
  // A box sealed at `counter` on a chain that started at `start`, as a peer
  // that has sent counter - 1 messages would seal it.
  E2eeCipherBox boxAt(qint64 counter) {
    E2eeSessionState sender;
    // Key and counter must move together: for counter 5 the chain is walked 4 steps and
    // sendCounter set to 4, and sealing then writes 5.
    sender.chainKey = crypto.chainAfterSteps(start, counter - 1);
    sender.sendCounter = counter - 1;
    return crypto.encryptAsInitiator("aad", std::nullopt, X25519KeyPair::generate(), "late", "dev", sender)
        .box;
  }
  E2eeSessionCrypto crypto;
  QString start = b64Encode(secureRandomBytes(32));
};

TEST_F(ChainGap, SkipsUpTo256Counters) {
  E2eeSessionState receiver;
  receiver.chainKey = start;
  // The receiver stands at 0 and expects 1, so box 257 skips exactly the counters 1 to 256.
  const auto result = crypto.decryptAsInitiator("aad", boxAt(257), receiver);
  EXPECT_EQ(result.plaintext, "late");
  EXPECT_EQ(result.session.receiveCounter, 257);
  EXPECT_EQ(result.session.chainKeysBeforeReceive.size(), 257);  // 256 skipped and its own
  // Each entry holds the chain key from before its message, so counter 1 maps to the start key
  // itself.
  EXPECT_EQ(result.session.chainKeysBeforeReceive.value(1), start);

  try {
    crypto.decryptAsInitiator("aad", boxAt(258), receiver);
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "message_gap_too_large");
  }
  // The state that refused the gap still opens what is within reach.
  EXPECT_EQ(crypto.decryptAsInitiator("aad", boxAt(257), receiver).session, result.session);
}

TEST_F(ChainGap, SkippedCountersOpenLaterFromTheirEntries) {
  E2eeSessionState receiver;
  receiver.chainKey = start;
  // The jump to 5 leaves entries for the skipped counters 1 to 4, and box 2 then opens from its
  // own without moving the session.
  const auto jumped = crypto.decryptAsInitiator("aad", boxAt(5), receiver).session;
  const auto late = crypto.decryptAsInitiator("aad", boxAt(2), jumped);
  EXPECT_EQ(late.plaintext, "late");
  EXPECT_EQ(late.session, jumped);
}

TEST_F(ChainGap, HugeOrNegativeCountersFailCleanly) {
  E2eeSessionState receiver;
  receiver.chainKey = start;
  auto box = boxAt(1);
  for (const qint64 counter :
       {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), qint64(-1), qint64(0)}) {
    // Only the number changes, the sealed content stays that of counter 1. The kind of error is
    // left open; what matters is that none of these counters opens.
    box.mc = counter;
    EXPECT_ANY_THROW(crypto.decryptAsInitiator("aad", box, receiver));
  }
  // The distance from the smallest to the largest qint64 is 2^64 - 1, which a signed 64-bit
  // subtraction cannot hold, and the box must still be refused as a state error.
  receiver.receiveCounter = std::numeric_limits<qint64>::min();
  box.mc = std::numeric_limits<qint64>::max();
  EXPECT_THROW(crypto.decryptAsInitiator("aad", box, receiver), StateError);
}

TEST(ChainAfterSteps, AWalkBeyondTheBoundIsRefusedAtOnce) {
  const E2eeSessionCrypto crypto;
  const QString key = b64Encode(QByteArray(32, 'k'));
  // The bound itself is still allowed; the first refused length is one step more.
  EXPECT_NO_THROW(crypto.chainAfterSteps(key, E2eeSessionCrypto::maxChainWalk));
  // A walk of 2^62 steps would practically never end, so the test can finish only if the length is
  // checked before walking.
  for (const qint64 steps :
       {E2eeSessionCrypto::maxChainWalk + 1, (qint64(1) << 62) - 1, std::numeric_limits<qint64>::max()}) {
    try {
      crypto.chainAfterSteps(key, steps);
      FAIL() << steps;
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "chain_walk_too_long");
    }
  }
}

TEST(ChainAfterSteps, ZeroStepsKeepsTheKey) {
  const E2eeSessionCrypto crypto;
  const QString key = b64Encode(QByteArray(32, 'k'));
  EXPECT_EQ(crypto.chainAfterSteps(key, 0), key);
  // Steps add up: two single steps equal one walk of two, which lets a chain be continued from any
  // stored key.
  EXPECT_EQ(crypto.chainAfterSteps(crypto.chainAfterSteps(key, 1), 1), crypto.chainAfterSteps(key, 2));
  // One step is HKDF-SHA256 with "chain_step" over the 32 decoded key bytes, not over their base64
  // text; the result is encoded as base64 again.
  EXPECT_EQ(b64Decode(crypto.chainAfterSteps(key, 1)),
            secretKeyBytes(hkdfSha256("chain_step", QByteArray(32, 'k'))));
}

}  // namespace
}  // namespace lumex
