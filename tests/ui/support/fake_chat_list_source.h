/*
 * Serves chat rows, search hits and story buckets from public fields and logs the calls by name. A
 * loading call logs itself, copies its answer, and then waits if its name is listed in hold; the
 * test finds the waiting call with lastHeld() and lets it finish with settle(). Because the answer
 * is copied before the wait, rows changed meanwhile reach only later calls, so an old answer can
 * be made to arrive after a newer one. The search and listing failures are decided after the wait,
 * so a test can still switch them while the call is held.
 */
#pragma once
// Chat rows, hits and stories for chat list tests, with switches that hold
// a call open until the test lets it finish, so overlapping loads and
// searches can be ordered exactly.

#include <qcoro/qcorosignal.h>

#include <QCoreApplication>
#include <QHash>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ui/chatlist/chat_list_source.h"
#include "ui/shell/story_source.h"

namespace lumex::test {

// A held call; settle() lets it finish.
class HeldCall : public QObject {
  Q_OBJECT
 public:
  QString name;
  // The waiting call resumes from the event loop.
  void settle() {
    emit settled();
    // Runs the pending events here, so the waiting call can go on before settle() returns to the
    // test.
    QCoreApplication::processEvents();
  }
 signals:
  void settled();
};

class FakeChatListSource : public ChatListSource, public StorySource {
  Q_OBJECT
 public:
  QList<ChatSummary> chats;
  QList<ChatSummary> archived;
  // Unset means there is no cached list, which differs from a cached list with no rows.
  std::optional<QList<ChatSummary>> cached;
  QHash<QString, QList<ChatSearchHit>> hits;
  QList<StoryBucket> buckets;
  // Calls whose name is listed here wait for settle().
  QStringList hold;
  bool failSearch = false;
  // What messagesLoading() answers; setMessagesLoading() announces a change.
  bool loadingMessages = false;
  // Listing the chats (not the enrichment) fails this many more times.
  int failListings = 0;
  bool failStorySync = false;
  QStringList calls;
  // Settled calls stay in the list. Each lives in its own allocation, so the pointer a waiting
  // call uses stays valid when the vector grows.
  std::vector<std::unique_ptr<HeldCall>> held;

  // Matches the whole entry: after a search for "ann", "search:ann" counts 1 and "search" counts
  // 0.
  int count(const QString& call) const { return int(calls.count(call)); }
  HeldCall* lastHeld(const QString& name) const {
    // Goes from the newest back, since overlapping calls share a name. A call already settled can
    // be found too; older ones of the same name are reached through the list itself.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      if ((*it)->name == name) return it->get();
    return nullptr;
  }

  void ensureCloudCallbacks() override { calls << "ensureCloudCallbacks"; }
  void scheduleHeavyStartupTasksOnce() override { calls << "heavyStartup"; }

  QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList() override {
    calls << "cached";
    std::optional<QList<ChatSummary>> value = cached;
    co_await _maybeHold(QStringLiteral("cached"));
    co_return value;
  }
  QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails) override {
    // One method goes by two names, so a test can hold the detail pass and let the plain listing
    // through, or the reverse.
    const QString name = enrichDetails ? QStringLiteral("enrich") : QStringLiteral("list");
    calls << name;
    // The rows as they were when the call began.
    QList<ChatSummary> value = chats;
    co_await _maybeHold(name);
    // With failListings at 2, the first two plain listings throw and the third answers; the detail
    // pass neither fails nor uses up a count.
    if (!enrichDetails && failListings > 0) {
      --failListings;
      throw std::runtime_error("local chat file unreadable");
    }
    co_return value;
  }
  QCoro::Task<QList<ChatSummary>> listArchivedChats() override {
    calls << "archived";
    QList<ChatSummary> value = archived;
    co_await _maybeHold(QStringLiteral("archived"));
    co_return value;
  }
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query) override {
    calls << "search:" + query;
    QList<ChatSearchHit> value = hits.value(query);
    co_await _maybeHold(QStringLiteral("search"));
    if (failSearch) throw std::runtime_error("search failed");
    co_return value;
  }
  QCoro::Task<> syncChatsPull() override {
    calls << "pull";
    co_await _maybeHold(QStringLiteral("pull"));
  }
  QCoro::Task<> togglePinned(QString chatId) override { return _record("pin:" + chatId); }
  QCoro::Task<> toggleMuted(QString chatId) override { return _record("mute:" + chatId); }
  QCoro::Task<> toggleArchived(QString chatId) override { return _record("archive:" + chatId); }
  QCoro::Task<> deleteChat(QString chatId) override { return _record("delete:" + chatId); }
  std::optional<QString> peerUserIdForChat(const QString& chatId) const override {
    // The first letter decides: "d1" has the peer "peer-d1", while an id such as "g1" has none.
    if (chatId.startsWith(QLatin1String("d"))) return "peer-" + chatId;
    return std::nullopt;
  }

  bool messagesLoading() const override { return loadingMessages; }
  void setMessagesLoading(bool loading) {
    loadingMessages = loading;
    // Announced even when the value stays the same.
    emit messagesLoadingChanged();
  }

  bool hasApi() const override { return true; }
  QCoro::Task<> syncFromServer(QString activeUserId) override {
    calls << "storySync:" + activeUserId;
    if (failStorySync) throw std::runtime_error("stories unreachable");
    co_return;
  }
  QList<StoryBucket> listStoryBuckets(const QString& excludeUserId, const QString&) override {
    // The excluded user is only logged; the buckets come back unfiltered.
    calls << "storyBuckets:" + excludeUserId;
    return buckets;
  }
  QCoro::Task<> showViewer(QList<StoryBucket>, int initialBucket, QString myUserId,
                           QString myDisplayName) override {
    // Both strings are filled in by one call, so a percent sign in the user id is not taken for a
    // placeholder. Bucket 0, "u1" and "Ann" give "viewer:0:u1:Ann".
    calls << QStringLiteral("viewer:%1:%2:%3").arg(initialBucket).arg(myUserId, myDisplayName);
    co_return;
  }

 private:
  QCoro::Task<> _maybeHold(QString name) {
    if (!hold.contains(name)) co_return;
    held.push_back(std::make_unique<HeldCall>());
    HeldCall* call = held.back().get();
    // Named before the wait begins, as lastHeld() finds the call by this name.
    call->name = name;
    co_await qCoro(call, &HeldCall::settled);
  }
  QCoro::Task<> _record(QString call) {
    calls << call;
    co_return;
  }
};

}  // namespace lumex::test
