// A catch-up of several chats whose end-to-end messages are read ahead on
// workers, while live messages of the same chats arrive by realtime events:
// every message lands once, readable, in its chat, in the order it was sent.

#include <QCoreApplication>
#include <QUuid>
#include <vector>

#include "chats_repository_fixture.h"
#include "core/realtime/realtime_event.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

class CatchUpOrderTest : public ChatsRepositoryFixture {
 protected:
  struct Peer {
    E2eeDevice* device = nullptr;
    QString chatId;
    // Bodies in the order they were sent, by message id.
    QStringList ids;
  };

  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    repo->attachSyncEngine();
    for (const QString& phone : {QStringLiteral("+79990000003"), QStringLiteral("+79990000004")}) {
      others.push_back(std::move(seedUser(phone, 1)[0]));
      registerDevice(*others.back());
    }
    peers.push_back({b.get(), {}, {}});
    for (const auto& other : others) peers.push_back({other.get(), {}, {}});
    for (Peer& peer : peers)
      peer.chatId = textForm(runTask(peer.device->api->createDirectChat("+79990000001")), "id");
  }

  // The peer sends its next message to A; its body names the chat and its place.
  QString send(Peer& peer) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString body = QStringLiteral("%1 №%2").arg(peer.chatId).arg(peer.ids.size());
    const MessageWirePayload wire =
        runTask(peer.device->crypto->encryptForWire(peer.chatId, false, id, a->userId, envelopeOf(body)));
    runTask(
        peer.device->api->sendMessage(peer.chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    peer.ids.append(id);
    return id;
  }

  static realtime::NewMessage event(const QString& chatId, const QString& messageId) {
    return realtime::NewMessage{QStringLiteral("ciphertext"), chatId, messageId};
  }

  std::vector<std::unique_ptr<E2eeDevice>> others;
  std::vector<Peer> peers;
};

TEST_F(CatchUpOrderTest, SeveralChatsCaughtUpBesideLiveMessagesKeepEveryMessageInOrder) {
  // Each peer has said hello and A has read it: the sessions exist.
  for (Peer& peer : peers) send(peer);
  runTask(cloud->syncChatsPull());
  // Then A is away while each peer writes more than a page of the usual
  // read-ahead's minimum, interleaved.
  for (int i = 0; i < 24; ++i) {
    for (Peer& peer : peers) send(peer);
  }

  // The catch-up runs; between its steps the peers write on, and each new
  // message is announced to A as it is sent.
  QCoro::Task<> pull = cloud->syncChatsPull();
  std::vector<QCoro::Task<>> live;
  for (int step = 0; !pull.isReady() && step < 400; ++step) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (step % 4 != 0 || live.size() >= 12) continue;
    Peer& peer = peers[live.size() % peers.size()];
    const QString id = send(peer);
    live.push_back(cloud->handleRealtimeSync(event(peer.chatId, id)));
  }
  runTask(std::move(pull));
  for (QCoro::Task<>& task : live) runTask(std::move(task));
  // Still announced after the catch-up: the sessions it left read them.
  for (Peer& peer : peers) {
    const QString id = send(peer);
    runTask(cloud->handleRealtimeSync(event(peer.chatId, id)));
  }
  ASSERT_GE(live.size(), 1u);

  for (const Peer& peer : peers) {
    const QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages(peer.chatId));
    EXPECT_EQ(rows.size(), peer.ids.size()) << peer.chatId.toStdString();
    std::vector<std::pair<qint64, qsizetype>> places;
    for (const LocalMessageRecord& row : rows) {
      const qsizetype place = peer.ids.indexOf(row.id);
      ASSERT_GE(place, 0) << row.id.toStdString();
      const QString plain = runTask(a->crypto->decryptLocalStoredCopy(peer.chatId, row.id, row.ciphertext));
      EXPECT_EQ(MessageEnvelopeCodec::parse(plain).body, QStringLiteral("%1 №%2").arg(peer.chatId).arg(place))
          << row.id.toStdString();
      places.emplace_back(row.createdAtMillis, place);
    }
    // The server's times order them as they were sent.
    for (const auto& [earlierAt, earlier] : places) {
      for (const auto& [laterAt, later] : places) {
        if (earlierAt < laterAt) {
          EXPECT_LT(earlier, later);
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumex::test
