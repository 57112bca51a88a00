// The call log read from the loopback server: the global and per-chat
// fetches, the per-chat cache the chat thread reads, the chat's preview, the
// failures, and the refresh a "call_log_updated" frame starts.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app_services_fixture.h"
#include "core/api/api_exception.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/chats/data/chats_repository.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

// User A signed in and active, with one direct chat with B and one with C. Tests put calls
// straight into the server's store with seedCall, then check what the repository fetches, caches
// and writes as the chat's preview.
class CallsHistoryTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    bDevices = seedUser(QStringLiteral("+79990000002"), 1);
    cDevices = seedUser(QStringLiteral("+79990000003"), 1);
    chatAB = textForm(runTask(aDevices[0]->api->createDirectChat(QStringLiteral("+79990000002"))), "id");
    chatAC = textForm(runTask(aDevices[0]->api->createDirectChat(QStringLiteral("+79990000003"))), "id");
    ASSERT_FALSE(chatAB.isEmpty());
    ASSERT_FALSE(chatAC.isEmpty());
    // The chats were created through the device's own API client, not through the registry, so
    // this pull is what brings them into the list that preview() searches.
    runTask(services->syncChatsPull());
  }

  // An ended call on the server, `minutesAgo` before the fixture's clock.
  void seedCall(const QString& id, const QString& chatId, bool fromA, int minutesAgo,
                const QString& endReason = QStringLiteral("hangup"), int talkedSec = 0) {
    testserver::CallRecord call;
    call.id = id;
    call.chatId = chatId;
    // Any chat other than chatAB is taken as the one with C, so chatAB and chatAC are the only ids
    // that give a consistent record.
    const QString peer = chatId == chatAB ? bDevices[0]->userId : cDevices[0]->userId;
    call.callerUserId = fromA ? aDevices[0]->userId : peer;
    call.calleeUserId = fromA ? peer : aDevices[0]->userId;
    call.state = QStringLiteral("ended");
    call.endReason = endReason;
    call.startedMicros = clock.nowMicros() - qint64(minutesAgo) * 60'000'000;
    // With talkedSec at 0 the answer and connect times and the answering device keep their
    // defaults, which makes the call one that nobody picked up.
    if (talkedSec > 0) {
      call.answeredMicros = call.startedMicros + 2'000'000;
      call.connectedMicros = call.answeredMicros;
      call.answeredDeviceId = QStringLiteral("d");
    }
    // The talk is counted from the answer, two seconds after the start: talkedSec 65 ends the call
    // 67 seconds after it started. An unanswered call ends three seconds after its start.
    call.endedMicros =
        talkedSec > 0 ? call.answeredMicros + qint64(talkedSec) * 1'000'000 : call.startedMicros + 3'000'000;
    // Stored under its id, so seeding the same id again replaces the earlier call.
    server->core().store.calls[id] = call;
  }
  // Keeps the order of the entries, so comparing the result with a list checks the sorting as well
  // as the content.
  QStringList ids(const QList<CallHistoryEntry>& entries) const {
    QStringList out;
    for (const CallHistoryEntry& entry : entries) out << entry.id;
    return out;
  }
  std::optional<QString> preview(const QString& chatId) {
    for (const ChatSummary& chat : runTask(services->chatsRepository().listChats(false))) {
      if (chat.id == chatId) return chat.lastMessagePreview;
    }
    // A chat that is not in the list gives no value, so comparing with an expected text fails for
    // it too.
    return std::nullopt;
  }
  CallsHistoryRepository& history() { return services->callsHistoryRepository(); }

  std::vector<std::unique_ptr<E2eeDevice>> bDevices;
  std::vector<std::unique_ptr<E2eeDevice>> cDevices;
  QString chatAB;
  QString chatAC;
};

TEST_F(CallsHistoryTest, GlobalFetchSortsNewestFirstAndMergesEachChatIntoTheCache) {
  seedCall(QStringLiteral("c1"), chatAB, true, 30, QStringLiteral("hangup"), 65);
  seedCall(QStringLiteral("c2"), chatAC, false, 10, QStringLiteral("timeout"));
  seedCall(QStringLiteral("c3"), chatAB, false, 20, QStringLiteral("rejected"));

  const QList<CallHistoryEntry> all = runTask(history().fetchGlobal());
  // The calls started 30, 10 and 20 minutes ago for c1, c2 and c3, so newest first is c2, c3, c1,
  // which differs from the order of seeding.
  EXPECT_EQ(ids(all), (QStringList{"c2", "c3", "c1"}));
  EXPECT_EQ(ids(history().cachedForChat(chatAB)), (QStringList{"c3", "c1"}));
  EXPECT_EQ(ids(history().cachedForChat(chatAC)), (QStringList{"c2"}));
  // Index 1 is c1, because the newer c3 comes before it in this chat.
  const CallHistoryEntry completed = history().cachedForChat(chatAB).at(1);
  EXPECT_EQ(completed.status, CallHistoryStatus::completed);
  EXPECT_TRUE(completed.isOutgoing);
  // The 65 seconds of talk, without the two seconds of ringing before the answer.
  EXPECT_EQ(completed.durationSec, 65);
  EXPECT_EQ(completed.peerUserId, bDevices[0]->userId);
  // An incoming call that timed out counts as missed.
  EXPECT_EQ(history().cachedForChat(chatAC).at(0).status, CallHistoryStatus::missed);
  EXPECT_EQ(history().cachedForChat(QStringLiteral("no-such-chat")).size(), 0);

  // The same call from a later fetch replaces the cached row; rows the
  // server no longer names stay (only a chat's own fetch drops them).
  server->core().store.calls[QStringLiteral("c3")].endReason = QStringLiteral("busy");
  server->core().store.calls.erase(QStringLiteral("c1"));
  runTask(history().fetchGlobal());
  const QList<CallHistoryEntry> ab = history().cachedForChat(chatAB);
  EXPECT_EQ(ids(ab), (QStringList{"c3", "c1"}));
  EXPECT_EQ(ab.at(0).status, CallHistoryStatus::busy);

  // The cache hands out copies.
  QList<CallHistoryEntry> copy = history().cachedForChat(chatAB);
  copy.clear();
  EXPECT_EQ(history().cachedForChat(chatAB).size(), 2);
}

TEST_F(CallsHistoryTest, ChatFetchReplacesTheChatsRowsAndShowsTheNewestCallAsItsPreview) {
  seedCall(QStringLiteral("c1"), chatAB, true, 30, QStringLiteral("hangup"), 65);
  seedCall(QStringLiteral("c2"), chatAB, true, 5, QStringLiteral("timeout"));
  seedCall(QStringLiteral("c3"), chatAC, false, 1, QStringLiteral("timeout"));
  runTask(history().fetchGlobal());

  // Removed only after the global fetch has cached it, so its absence below shows that the chat's
  // own fetch dropped a cached row.
  server->core().store.calls.erase(QStringLiteral("c1"));
  const QList<CallHistoryEntry> rows = runTask(history().fetchForChat(chatAB));
  EXPECT_EQ(ids(rows), (QStringList{"c2"}));
  EXPECT_EQ(ids(history().cachedForChat(chatAB)), (QStringList{"c2"}));
  // Replacing one chat's rows leaves the other chat's cache as the global fetch filled it.
  EXPECT_EQ(ids(history().cachedForChat(chatAC)), (QStringList{"c3"}));
  // The newest call left in this chat is c2, an outgoing one that timed out.
  EXPECT_EQ(preview(chatAB), QString::fromUtf8("Нет ответа"));
  // One request from the global fetch and one from the chat fetch, both on the same path; reading
  // the cache or the preview adds none.
  EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/calls/history")), 2);

  // A chat whose log is now empty: no rows cached, the preview left alone.
  server->core().store.calls.erase(QStringLiteral("c2"));
  EXPECT_TRUE(runTask(history().fetchForChat(chatAB)).isEmpty());
  EXPECT_TRUE(history().cachedForChat(chatAB).isEmpty());
  EXPECT_EQ(preview(chatAB), QString::fromUtf8("Нет ответа"));
}

TEST_F(CallsHistoryTest, FetchesPassFailuresOnAndSyncsSwallowThem) {
  seedCall(QStringLiteral("c1"), chatAB, false, 3, QStringLiteral("hangup"), 5);
  runTask(history().fetchGlobal());
  // Taken before the fault is set, so the comparison at the end shows that no failed request
  // touched the preview.
  const std::optional<QString> before = preview(chatAB);

  failPath("GET", QStringLiteral("/v1/calls/history"), 503, QStringLiteral("unavailable"));
  EXPECT_THROW(runTask(history().fetchGlobal()), ApiException);
  EXPECT_THROW(runTask(history().fetchForChat(chatAB)), ApiException);
  // The fault still applies here. runTask would pass an exception on and fail the test, so getting
  // past both calls is the check that the syncs swallow it.
  runTask(history().syncGlobal());
  runTask(history().syncChat(chatAB));
  // The failed chat fetch and sync must leave the cached row in place: a chat's rows are replaced
  // by an answer, not cleared ahead of one.
  EXPECT_EQ(ids(history().cachedForChat(chatAB)), (QStringList{"c1"}));
  EXPECT_EQ(preview(chatAB), before);
}

TEST_F(CallsHistoryTest, ACallLogFrameRefreshesThatChatAndAnnouncesIt) {
  seedCall(QStringLiteral("c1"), chatAB, false, 2, QStringLiteral("hangup"), 5);
  // Attached before the first frame so that no announcement can be missed.
  QSignalSpy synced(services.get(), &AppServices::chatSynced);
  runTask(
      services->handleRealtimeFrame(Json{{"type", "call"}, {"event", "call_log_updated"}, {"chatId", ""}}));
  // A frame with an empty chat id starts no fetch, neither for a chat nor for the global log.
  EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/calls/history")), 0);

  runTask(services->handleRealtimeFrame(
      Json{{"type", "call"}, {"event", "call_log_updated"}, {"chatId", chatAB.toStdString()}}));
  // The refresh may still be running when the frame's handler returns, so the test waits for the
  // signal. The cache and the preview are read straight after it and must be up to date by then.
  ASSERT_TRUE(waitUntil([&] { return !synced.isEmpty(); }));
  EXPECT_EQ(synced.constLast().at(0).value<std::optional<QString>>(), chatAB);
  EXPECT_EQ(ids(history().cachedForChat(chatAB)), (QStringList{"c1"}));
  // B called A, hence the incoming label, and the five seconds of talk are shown as 0:05.
  EXPECT_EQ(preview(chatAB), QString::fromUtf8("Входящий звонок · 0:05"));
}

}  // namespace
}  // namespace lumex::test
