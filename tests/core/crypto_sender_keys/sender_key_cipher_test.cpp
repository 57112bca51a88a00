// The sender-key chain between two real devices: the sender's own record
// seals, the receiver's copy follows, skips, remembers and re-derives.

#include "core/crypto/sender_key_cipher.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/errors/state_error.h"

namespace lumex {
namespace {

// Seals messages with the sender's record through SenderKeyCipher and opens them with a receiver's
// record, checking both the plaintext and the state left behind. Neither encrypt nor decrypt
// changes the record it is given: each returns the next one, which the caller has to store for the
// chain to advance. A test first calls send(), so that sent[i] holds the box of counter i, then
// open() or stateCode() with a counter that serves as index, as associated data and as chain
// position. The tests at the end need no fixture: they pin the chain step and a box with fixed
// bytes.
QString aadFor(qint64 counter) { return QStringLiteral("g1:group:d1:m%1").arg(counter); }

// The plaintext is kept beside its box so that a test can compare what was opened; the position in
// the vector equals the counter.
struct Sent {
  SenderKeyCipherBox box;
  QByteArray plaintext;
};

// One sender that has already sealed `count` messages, and the received
// record a member gets from the distribution made before the first of them.
class SenderKeyChainTest : public testing::Test {
 protected:
  // The plaintext and the associated data are built from the counter before own is replaced.
  // Without storing sealed.record the next round would seal at the same counter again, and index
  // and counter would drift apart.
  void send(qint64 count) {
    for (qint64 i = 0; i < count; ++i) {
      const QByteArray plaintext = "message " + QByteArray::number(own.messageCounter);
      auto sealed = cipher.encrypt(aadFor(own.messageCounter), plaintext, own, "d1");
      sent.push_back({sealed.box, plaintext});
      own = sealed.record;
    }
  }

  // A received record before any message: the chain key stands at counter 0, the highest opened
  // counter is -1, the root is the same key at 0, and nothing is remembered.
  ReceivedSenderKeyRecord distributed() const {
    return {"g1", "u1", "d1", 1, firstChainKey, 0, -1, firstChainKey, 0, {}};
  }

  // The record is assigned only after decrypt returns, so a throw leaves the caller's record as it
  // was.
  QByteArray open(ReceivedSenderKeyRecord& record, qint64 counter) {
    auto result = cipher.decrypt(aadFor(counter), sent.at(counter).box, counter, record);
    record = result.record;
    return result.plaintext;
  }

  // The returned record is dropped, so many counters can be tried against one unchanged starting
  // state. Only StateError is turned into text.
  QString stateCode(const ReceivedSenderKeyRecord& record, qint64 counter) {
    try {
      cipher.decrypt(aadFor(counter), sent.at(counter).box, counter, record);
    } catch (const StateError& error) {
      return error.message();
    }
    return QStringLiteral("opened");
  }

  SenderKeyCipher cipher;
  // Must stay above own, which copies it: members are initialised in the order of their
  // declaration. Each test gets a new fixture, and so a new random key.
  QString firstChainKey = b64Encode(secureRandomBytes(32));
  OwnSenderKeyRecord own{"g1", 1, firstChainKey, 0, {"u2:d2"}};
  std::vector<Sent> sent;
};

TEST_F(SenderKeyChainTest, SealingAdvancesTheOwnChainWithFreshNonces) {
  send(2);
  EXPECT_EQ(own.messageCounter, 2);
  EXPECT_EQ(own.distributedTo, QStringList{"u2:d2"});
  // Two sealings have to leave the key that two forward steps from counter 0 give.
  EXPECT_EQ(own.chainKeyB64, SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, 2));
  EXPECT_EQ(b64Decode(sent[0].box.n).size(), 12);
  EXPECT_EQ(b64Decode(sent[0].box.m).size(), 16);
  EXPECT_EQ(sent[0].box.sd, "d1");
  EXPECT_FALSE(sent[0].box.sig);
  // The same counter sealed twice (a save that failed) never repeats a nonce.
  const OwnSenderKeyRecord start{"g1", 1, firstChainKey, 0, {}};
  // Both calls use the same chain key and counter, so the nonce is what has to differ: under
  // AES-GCM, a nonce repeated with one key reveals how two plaintexts relate and weakens the tag.
  EXPECT_NE(cipher.encrypt("a", "x", start, "d1").box.n, cipher.encrypt("a", "x", start, "d1").box.n);
}

TEST_F(SenderKeyChainTest, LiveMessagesOpenInOrderAndSeedTheRootOnce) {
  send(3);
  // Both root fields are absent here, unlike in distributed(). The first open has to fill them
  // with the key as it stood before that message, and the later opens must leave them alone.
  ReceivedSenderKeyRecord record{"g1", "u1", "d1", 1, firstChainKey, 0, -1, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(open(record, 0), "message 0");
  EXPECT_EQ(record.rootChainKeyB64, firstChainKey);
  EXPECT_EQ(record.rootIteration, 0);
  EXPECT_EQ(open(record, 1), "message 1");
  EXPECT_EQ(open(record, 2), "message 2");
  // iteration names the next counter expected, so it is one above the highest opened: 3 after
  // opening 2.
  EXPECT_EQ(record.iteration, 3);
  EXPECT_EQ(record.highestDecryptedCounter, 2);
  EXPECT_EQ(record.rootIteration, 0);
  EXPECT_EQ(record.chainKeyB64, own.chainKeyB64);
  EXPECT_EQ(record.chainKeysBeforeMessage.size(), 3u);
}

TEST_F(SenderKeyChainTest, RulesAtIterationFive) {
  // Counters run from 0 to 262, so there is a real box 257 ahead of iteration 5.
  send(263);
  ReceivedSenderKeyRecord withRoot = distributed();
  for (qint64 i = 0; i < 5; ++i) open(withRoot, i);
  withRoot.chainKeysBeforeMessage.clear();  // nothing remembered: only the root can serve old counters
  // Copied after the clearing, so this record has neither remembered keys nor a root and can only
  // go forward from 5.
  ReceivedSenderKeyRecord noRoot = withRoot;
  noRoot.rootChainKeyB64.reset();
  noRoot.rootIteration.reset();

  struct Case {
    const char* name;
    const ReceivedSenderKeyRecord& record;
    qint64 counter;
    const char* outcome;
    qint64 iterationAfter;
  };
  // The limit is counted from the chain, not from the root: 261 - 5 = 256 opens, 262 - 5 = 257 is
  // refused. Counter 3 is reached by three steps from the root at 0, which leaves the chain at 5.
  const Case cases[] = {
      {"root serves a counter behind the chain", withRoot, 3, "opened", 5},
      {"next", withRoot, 5, "opened", 6},
      {"ahead moves the chain", withRoot, 8, "opened", 9},
      {"far ahead moves the chain too", withRoot, 200, "opened", 201},
      {"256 ahead is the limit", withRoot, 261, "opened", 262},
      {"257 ahead", withRoot, 262, "sender_key_out_of_order", 5},
      {"behind without a root", noRoot, 4, "sender_key_message_too_old", 5},
      {"ahead without a root", noRoot, 8, "opened", 9},
      {"too far without a root", noRoot, 262, "sender_key_out_of_order", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(stateCode(c.record, c.counter), c.outcome);
    if (QString(c.outcome) != "opened") continue;
    // stateCode() threw its result away, so the message is opened a second time from the same
    // record to look at the state it returns.
    const auto result = cipher.decrypt(aadFor(c.counter), sent[c.counter].box, c.counter, c.record);
    EXPECT_EQ(result.plaintext, sent[c.counter].plaintext);
    EXPECT_EQ(result.record.iteration, c.iterationAfter);
    EXPECT_EQ(result.record.highestDecryptedCounter, c.iterationAfter - 1);
    EXPECT_EQ(result.record.rootIteration, c.record.rootIteration);  // never moves once set
    EXPECT_TRUE(result.record.chainKeysBeforeMessage.contains(c.counter));
    if (c.counter > 5) {  // the skipped counters stay readable, the 256 highest remembered
      // For counter 261 the loop starts at max(5, 6) = 6: the keys 6 to 260 and that of 261 itself
      // make 256, and the key of 5 has been pushed out. For 200 it starts at 5, since fewer than
      // 256 were skipped.
      for (qint64 skipped = std::max<qint64>(5, c.counter - 255); skipped < c.counter; ++skipped)
        EXPECT_TRUE(result.record.chainKeysBeforeMessage.contains(skipped)) << skipped;
    }
  }
}

TEST_F(SenderKeyChainTest, RememberedCountersOpenAgainWithoutChangingTheRecord) {
  send(6);
  ReceivedSenderKeyRecord record = distributed();
  for (qint64 i = 0; i < 6; ++i) open(record, i);
  const ReceivedSenderKeyRecord before = record;
  for (int again = 0; again < 3; ++again) {
    const auto result = cipher.decrypt(aadFor(4), sent[4].box, 4, record);
    EXPECT_EQ(result.plaintext, "message 4");
    // Comparing whole records covers the chain position, the root and the remembered keys at once.
    EXPECT_EQ(result.record, before);
  }
}

TEST_F(SenderKeyChainTest, AfterThreeHundredMessagesTheHighest256KeysRemain) {
  send(300);
  ReceivedSenderKeyRecord record = distributed();
  for (qint64 i = 0; i < 300; ++i) ASSERT_EQ(open(record, i), sent[i].plaintext);
  ASSERT_EQ(record.chainKeysBeforeMessage.size(), 256u);
  // 300 - 256 = 44, so the keys of 0 to 43 are gone. The map is ordered by counter, which makes
  // its first entry the lowest one kept.
  EXPECT_EQ(record.chainKeysBeforeMessage.begin()->first, 44);
  EXPECT_EQ(record.chainKeysBeforeMessage.rbegin()->first, 299);
  // A forgotten counter still opens from the root, and is remembered again
  // only when it is among the 256 highest.
  const auto old = cipher.decrypt(aadFor(3), sent[3].box, 3, record);
  EXPECT_EQ(old.plaintext, "message 3");
  EXPECT_EQ(old.record.chainKeysBeforeMessage, record.chainKeysBeforeMessage);
  EXPECT_EQ(old.record.iteration, 300);
}

TEST_F(SenderKeyChainTest, ALostCounterDoesNotStallTheChain) {
  send(400);
  ReceivedSenderKeyRecord record = distributed();
  for (qint64 i = 0; i < 400; ++i) {
    if (i == 10) continue;  // lost on the way
    ASSERT_EQ(open(record, i), sent[i].plaintext) << i;
  }
  EXPECT_EQ(record.iteration, 400);
  // The key of 10 was remembered when 11 skipped it, but with 400 reached only 144 to 399 remain.
  // Ten steps from the root give it back, and the chain does not move.
  EXPECT_EQ(open(record, 10), "message 10");  // arrives late: root rule
  EXPECT_EQ(record.iteration, 400);
}

TEST_F(SenderKeyChainTest, AFailedOpenChangesNothingAndTheChainStillWorks) {
  send(3);
  ReceivedSenderKeyRecord record = distributed();
  // Wrong associated data (another message id), then a tampered tag.
  EXPECT_THROW(cipher.decrypt("g1:group:d1:other", sent[2].box, 2, record), AuthenticationError);
  SenderKeyCipherBox tampered = sent[2].box;
  // Sixteen bytes is the proper tag length, so it is the value of the tag that fails and not its
  // size.
  tampered.m = b64Encode(QByteArray(16, '\0'));
  EXPECT_THROW(cipher.decrypt(aadFor(2), tampered, 2, record), AuthenticationError);
  SenderKeyCipherBox badBase64 = sent[2].box;
  badBase64.c = "*";
  EXPECT_THROW(cipher.decrypt(aadFor(2), badBase64, 2, record), FormatError);
  // The record stood at 0 while counter 2 was tried, so a failed attempt that saved its progress
  // would show here as an advanced chain.
  EXPECT_EQ(record, distributed());
  EXPECT_EQ(open(record, 2), "message 2");
  EXPECT_EQ(open(record, 0), "message 0");
}

TEST_F(SenderKeyChainTest, ADistributionMidChainOpensThatCounterOnwardOnly) {
  send(8);
  // What a member gets who joins at counter 5: chain and root both stand at 5, and the highest
  // opened counter is 4 although nothing was opened. Counter 4 lies before the root, and the chain
  // has no step backwards.
  ReceivedSenderKeyRecord record{"g1",
                                 "u1",
                                 "d1",
                                 1,
                                 SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, 5),
                                 5,
                                 4,
                                 SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, 5),
                                 5,
                                 {}};
  EXPECT_EQ(stateCode(record, 4), "sender_key_message_too_old");
  // Opening 7 first skips 5 and 6, whose keys must be kept for the next two calls.
  EXPECT_EQ(open(record, 7), "message 7");
  EXPECT_EQ(open(record, 5), "message 5");
  EXPECT_EQ(open(record, 6), "message 6");
}

TEST_F(SenderKeyChainTest, AnOldCounterFarBehindTheChainIsRefusedWithoutAWalk) {
  send(1);
  // A chain that has gone far past its root (as a sender that skipped 256
  // counters with every message would leave it).
  const qint64 far = E2eeSessionCrypto::maxChainWalk + 10;
  ReceivedSenderKeyRecord record{
      "g1", "u1", "d1", 1, firstChainKey, qint64(1) << 62, (qint64(1) << 62) - 1, firstChainKey, 0, {}};
  // The first counter is ten steps beyond the longest walk from the root. The second is only five
  // behind the chain, which does not help, because old keys are derived forward from the root.
  for (const qint64 counter : {far, (qint64(1) << 62) - 5}) {
    try {
      // The box belongs to counter 0, so the expected refusal has to come from the counter alone.
      cipher.decrypt(aadFor(counter), sent[0].box, counter, record);
      ADD_FAILURE() << "opened " << counter;
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "sender_key_message_too_old");
    }
  }
  EXPECT_THROW(SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, far), StateError);
  // The longest allowed walk still succeeds, and splitting it at 10 gives the same key.
  EXPECT_EQ(SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, E2eeSessionCrypto::maxChainWalk),
            SenderKeyCipher::chainKeyAtCounter(SenderKeyCipher::chainKeyAtCounter(firstChainKey, 0, 10), 10,
                                               E2eeSessionCrypto::maxChainWalk));
  EXPECT_EQ(open(record, 0), "message 0");  // near the root: still opens
}

// A box sealed outside this code (Python's HKDF and AES-GCM) with the chain
// key bytes 0..31 at counter 0 and the counter-derived nonce some peers use.
TEST(SenderKeyCipherKnownAnswer, OpensABoxSealedElsewhere) {
  QByteArray firstKey;
  for (char i = 0; i < 32; ++i) firstKey.append(i);
  const QString chainKey = b64Encode(firstKey);
  // Checks one chain step on its own, so a failure here points to the derivation rather than to
  // the opening of the box.
  EXPECT_EQ(SenderKeyCipher::chainKeyAtCounter(chainKey, 0, 1),
            "VJKLKMx+TJFrCn2rneMd83ocC1h04XHPwQd0U9QS1Ds=");
  const SenderKeyCipherBox box{"JSYnKCkqKywtLi8w", "cW2X2F+dsakS4hI=", "nWxHr2DFnNI2Sq38RmKK8A==", "d1",
                               std::nullopt,       std::nullopt};
  // The chain stands at 0 and the box at counter 1, so opening it skips one counter and ends at
  // iteration 2.
  const ReceivedSenderKeyRecord record{"g1", "u1", "d1", 1, chainKey, 0, -1, chainKey, 0, {}};
  const auto result = SenderKeyCipher().decrypt("g1:group:d1:m1", box, 1, record);
  EXPECT_EQ(result.plaintext, "hello group");
  EXPECT_EQ(result.record.iteration, 2);
}

TEST(SenderKeyChainKeyAtCounter, StepsForwardOnly) {
  const QString key = b64Encode(secureRandomBytes(32));
  // No distance means no step: the key comes back unchanged.
  EXPECT_EQ(SenderKeyCipher::chainKeyAtCounter(key, 4, 4), key);
  // The second argument says where the given key stands, so 4 to 6 must equal 4 to 5 followed by 5
  // to 6.
  EXPECT_EQ(SenderKeyCipher::chainKeyAtCounter(key, 4, 6),
            SenderKeyCipher::chainKeyAtCounter(SenderKeyCipher::chainKeyAtCounter(key, 4, 5), 5, 6));
  try {
    SenderKeyCipher::chainKeyAtCounter(key, 4, 3);
    ADD_FAILURE() << "stepped backwards";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "sender_key_counter_behind");
  }
}

}  // namespace
}  // namespace lumex
