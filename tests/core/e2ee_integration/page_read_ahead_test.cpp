// A page of received pairwise messages read ahead on a worker: the boxes
// that open on their session's chain become local copies there, in order;
// the first that would be read otherwise (here a forged signature) ends the
// run, and it and those after it are read by the usual path as before.
// A box that carries the agreement (the opening, fetched again with the page
// after it) is read ahead too once the session has received on its chain.
// Boxes older than an opening this device never read are kept as they came
// without an attempt, unless the session appears before they are merged.

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "e2ee_devices.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

const QString readAheadChat = QStringLiteral("chat-read-ahead");

class PageReadAheadTest : public E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    a = std::move(seedUser("+79990000001", 1)[0]);
    b = std::move(seedUser("+79990000002", 1)[0]);
    registerDevice(*a);
    registerDevice(*b);
  }

  // B's message to A as the server serves it.
  Json fromB(const QString& id, const QString& text) {
    const MessageWirePayload wire =
        runTask(b->crypto->encryptForWire(readAheadChat, false, id, a->userId, text));
    Json message = Json::object();
    message["id"] = toJson(id);
    message["senderUserId"] = toJson(b->userId);
    message["messageType"] = "text";
    message["algorithm"] = toJson(wire.algorithm);
    message["keyId"] = toJson(wire.keyId);
    message["iv"] = toJson(wire.iv);
    message["ciphertext"] = toJson(wire.ciphertext);
    return message;
  }

  // What A's merge keeps of the message: its local copy when it could be read.
  QString normalize(const Json& message) {
    return runTask(a->crypto->normalizeInboundStoredCiphertext(
        readAheadChat, textForm(message, "id"), b->userId, E2eeMessageCrypto::packRemoteCiphertext(message)));
  }

  QString opened(const Json& message, const QString& kept) {
    return runTask(a->crypto->decryptLocalStoredCopy(readAheadChat, textForm(message, "id"), kept));
  }

  std::unique_ptr<E2eeDevice> a;
  std::unique_ptr<E2eeDevice> b;
};

TEST_F(PageReadAheadTest, OpensTheChainsBoxesInOrderAndLeavesTheRestToTheUsualPath) {
  // The session and B's signing key are known here.
  const Json hello = fromB("m0", "привет");
  ASSERT_EQ(opened(hello, normalize(hello)), "привет");

  QList<Json> page;
  for (int i = 1; i <= 6; ++i) page.append(fromB(QStringLiteral("m%1").arg(i), QStringLiteral("№%1").arg(i)));
  // The third carries a signature that is not B's.
  E2eeCipherBox forged = *E2eeCipherBox::decode(textForm(page[2], "ciphertext"));
  forged.sig = b64Encode(QByteArray(64, 'x'));
  page[2]["ciphertext"] = toJson(forged.encode());

  // Without a receive page open nothing is read ahead.
  EXPECT_EQ(runTask(a->crypto->readPageAhead(readAheadChat, page))->size(), 0);

  auto sessions = a->crypto->openReceivePage();
  const auto ahead = runTask(a->crypto->readPageAhead(readAheadChat, page));
  EXPECT_EQ(ahead->size(), 2);
  for (int i : {0, 1, 3, 4, 5}) {
    const QString kept = normalize(page[i]);
    EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(kept)) << i;
    EXPECT_EQ(opened(page[i], kept), QStringLiteral("№%1").arg(i + 1)) << i;
  }
  EXPECT_FALSE(ChatCryptoService::looksLikeLocalPayload(normalize(page[2])));
  sessions->commit();

  // The session the page left reads what comes next.
  const Json next = fromB("m7", "дальше");
  EXPECT_EQ(opened(next, normalize(next)), "дальше");
}

TEST_F(PageReadAheadTest, TheOpeningFetchedAgainDoesNotStopTheRunOnceItWasRead) {
  // A page fetched since the newest message held here starts with that
  // message again: here the opening, whose box carries the agreement.
  const Json hello = fromB("m0", "привет");
  const std::optional<E2eeCipherBox> opening = E2eeCipherBox::decode(textForm(hello, "ciphertext"));
  ASSERT_TRUE(opening && opening->ek && opening->ik);
  QList<Json> page{hello};
  for (int i = 1; i <= 5; ++i) page.append(fromB(QStringLiteral("m%1").arg(i), QStringLiteral("№%1").arg(i)));

  // Before the opening is read the session has no chain: nothing is read ahead.
  {
    auto sessions = a->crypto->openReceivePage();
    EXPECT_EQ(runTask(a->crypto->readPageAhead(readAheadChat, page))->size(), 0);
    sessions->commit();
  }
  ASSERT_EQ(opened(hello, normalize(hello)), "привет");

  auto sessions = a->crypto->openReceivePage();
  const auto ahead = runTask(a->crypto->readPageAhead(readAheadChat, page));
  EXPECT_EQ(ahead->size(), page.size());
  for (qsizetype i = 1; i < page.size(); ++i) {
    const QString kept = normalize(page[i]);
    EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(kept)) << i;
    EXPECT_EQ(opened(page[i], kept), QStringLiteral("№%1").arg(i)) << i;
  }
  sessions->commit();
  const Json next = fromB("m6", "дальше");
  EXPECT_EQ(opened(next, normalize(next)), "дальше");
}

TEST_F(PageReadAheadTest, BoxesOlderThanAMissingOpeningStayAsTheyCameUnlessTheSessionAppearsFirst) {
  // A device that never read B's opening gets a page of what followed it:
  // without the session none of them opens, and they are kept as they came.
  const Json hello = fromB("m0", "привет");
  QList<Json> page;
  for (int i = 1; i <= 6; ++i) page.append(fromB(QStringLiteral("m%1").arg(i), QStringLiteral("№%1").arg(i)));

  {
    auto sessions = a->crypto->openReceivePage();
    const auto ahead = runTask(a->crypto->readPageAhead(readAheadChat, page));
    EXPECT_EQ(ahead->size(), page.size());
    for (const Json& message : page)
      EXPECT_EQ(normalize(message), E2eeMessageCrypto::packRemoteCiphertext(message))
          << textForm(message, "id").toStdString();
    sessions->commit();
  }

  // Noted as unopenable, then the opening is read before they are merged:
  // each goes the usual way and opens on the session it finds.
  auto sessions = a->crypto->openReceivePage();
  const auto ahead = runTask(a->crypto->readPageAhead(readAheadChat, page));
  ASSERT_EQ(opened(hello, normalize(hello)), "привет");
  for (qsizetype i = 0; i < page.size(); ++i) {
    const QString kept = normalize(page[i]);
    EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(kept)) << i;
    EXPECT_EQ(opened(page[i], kept), QStringLiteral("№%1").arg(i + 1)) << i;
  }
  sessions->commit();
}

}  // namespace
}  // namespace lumex::test
