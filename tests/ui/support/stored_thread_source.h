#pragma once
// A chat thread source over messages held in memory, as the local store would
// hand them out: the newest 50 as the latest page, older pages of 50 ids
// before a time. Older pages answer from the event loop, not at once, so a
// test can look at the screen while a page loads.

#include <qcoro/qcorotimer.h>

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/errors/state_error.h"
#include "ui/thread/chat_thread_source.h"

namespace lumex::test {

// A read text message of the chat "c1", sent when it was created.
inline ChatMessage threadMessage(const QString& id, const QString& sender, const QString& text,
                                 const QDateTime& at) {
  ChatMessage m;
  m.id = id;
  m.chatId = QStringLiteral("c1");
  m.senderId = sender;
  m.text = text;
  m.createdAt = at;
  m.sentAt = at;
  m.deliveryStatus = MessageDeliveryStatus::read;
  return m;
}

class StoredThreadSource : public ChatThreadSource {
  Q_OBJECT
 public:
  QString own = QStringLiteral("me");
  // Oldest first.
  QList<ChatMessage> stored;
  bool group = false;
  bool channel = false;
  bool bot = false;
  bool blocked = false;
  bool mayPost = true;
  bool online = false;
  bool typing = false;
  std::optional<QDateTime> seen;
  std::optional<QString> pinned;
  QList<ChatMessage> calls;
  int olderPageCalls = 0;
  // Older-page answers still waiting for the event loop: a test lets them
  // finish before the source goes, or their coroutines never resume.
  int pendingAnswers = 0;
  // Every foreground chat set, "none" for none.
  QStringList foregroundChats;
  std::optional<QString> peer;
  QList<ContactEntry> contacts;
  // Chats cleared, and calls asked for as "<chat> <peer name> voice|video".
  QStringList cleared;
  QStringList callsStarted;
  // What a call start throws; none lets it start.
  std::optional<QString> callRefusal =
      QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите.");

  QString ownId() const override { return own; }
  bool hasServer() const override { return false; }
  bool isGroupChat(const QString&) const override { return group; }
  bool isChannelChat(const QString&) const override { return channel; }
  bool isBotChat(const QString&) const override { return bot; }
  bool isBlocked(const QString&) const override { return blocked; }
  bool canPostInChat(const QString&) const override { return !channel || mayPost; }
  QString chatAvatar(const QString&, const QString& title, bool isChannel, bool isGroup) const override {
    if (isChannel) return QStringLiteral("📢");
    if (isGroup) return QStringLiteral("👥");
    const QString t = title.trimmed();
    return t.isEmpty() ? QStringLiteral("Ч") : t.left(1).toUpper();
  }
  bool isOnline(const QString&) const override { return online; }
  bool isTyping(const QString&) const override { return typing; }
  std::optional<QDateTime> lastSeen(const QString&) const override { return seen; }

  // While set, the latest page waits until releasePages(), as it does while
  // the stored messages are still loading.
  bool holdPages = false;
  void releasePages() {
    holdPages = false;
    _pageGate.setSingleShot(true);
    _pageGate.start(0);
  }

  QCoro::Task<QList<ChatMessage>> listMessages(QString) override {
    if (holdPages) {
      // Awaiting a timer that is not running would not wait at all.
      if (!_pageGate.isActive()) _pageGate.start(std::chrono::hours(24));
      co_await _pageGate;
    }
    // The index is made as the thread opens rather than for its first older
    // page: for thousands of messages it takes milliseconds (a local time
    // each), which the benchmarks would count in a scroll step.
    _index();
    co_return stored.mid(std::max<qsizetype>(0, stored.size() - 50));
  }
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString, QStringList ids) override {
    const Index& index = _index();
    std::vector<qsizetype> at;
    at.reserve(std::size_t(ids.size()));
    for (const QString& id : std::as_const(ids)) {
      for (auto found = index.byId.constFind(id); found != index.byId.cend() && found.key() == id; ++found)
        at.push_back(*found);
    }
    // In the order held, each once.
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    QList<ChatMessage> out;
    out.reserve(qsizetype(at.size()));
    for (const qsizetype i : at) out.append(stored.at(i));
    co_return out;
  }
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString, QDateTime before) override {
    ++olderPageCalls;
    // The last 50 held before the time, in the order held. The times are
    // compared as milliseconds kept per held message: a local time's
    // conversion costs a zone look-up, and a page near the oldest would
    // convert every held message's time again.
    const Index& index = _index();
    const qint64 beforeMs = before.toMSecsSinceEpoch();
    QStringList ids;
    qsizetype from = stored.size();
    if (index.sorted) {
      from = std::lower_bound(index.millis.cbegin(), index.millis.cend(), beforeMs) - index.millis.cbegin();
    }
    for (qsizetype i = from - 1; i >= 0 && ids.size() < 50; --i)
      if (index.millis[std::size_t(i)] < beforeMs) ids.append(stored.at(i).id);
    std::reverse(ids.begin(), ids.end());
    // The answer comes from the event loop; the timer goes with the source,
    // so a source torn down first never resumes this.
    auto* answer = new QTimer(this);
    answer->setSingleShot(true);
    answer->start(0);
    ++pendingAnswers;
    co_await *answer;
    --pendingAnswers;
    answer->deleteLater();
    co_return ids;
  }
  QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString) override { co_return QStringList(); }
  QCoro::Task<> markChatAsRead(QString) override { co_return; }
  void setForegroundChat(std::optional<QString> chatId) override {
    foregroundChats << chatId.value_or(QStringLiteral("none"));
  }
  QCoro::Task<bool> needsRemoteMessageSync(QString) override { co_return false; }
  QCoro::Task<QStringList> syncChatMessages(QString) override { co_return QStringList(); }
  QCoro::Task<QStringList> loadOlderChatMessages(QString, QDateTime) override { co_return QStringList(); }
  QCoro::Task<std::optional<QString>> pinnedMessageText(QString) override {
    std::optional<QString> text = pinned;
    co_return text;
  }
  QList<ChatMessage> callEntries(const QString&) override { return calls; }
  QCoro::Task<> refreshPeerPresence(QString) override { co_return; }
  QString sendErrorText(std::exception_ptr) const override { return QStringLiteral("Не удалось отправить"); }
  std::optional<QString> peerUserIdForChat(const QString&) const override { return peer; }
  QList<ContactEntry> savedContacts() const override { return contacts; }
  QCoro::Task<> clearChatHistory(QString chatId) override {
    cleared << chatId;
    stored.clear();
    co_return;
  }
  QCoro::Task<> startCall(QString chatId, QString peerName, bool video) override {
    callsStarted << chatId + " " + peerName + (video ? " video" : " voice");
    if (callRefusal) throw StateError(*callRefusal);
    co_return;
  }

  // The message sheet's actions, as "<action> <message id>[ <more>]".
  QStringList actions;
  std::optional<QString> pinnedId;
  // What a reaction throws; none lets it through.
  std::optional<QString> reactionFailure;
  QCoro::Task<bool> forwardChatMessage(QString from, ChatMessage message, QString to) override {
    actions << "forward " + message.id + " " + from + "->" + to;
    co_return from != to;
  }
  QCoro::Task<bool> deleteMessageForAll(QString, QString messageId) override {
    actions << "all " + messageId;
    co_return false;
  }
  QCoro::Task<> deleteMessageForMe(QString, QString messageId) override {
    actions << "me " + messageId;
    stored.removeIf([&](const ChatMessage& m) { return m.id == messageId; });
    co_return;
  }
  QCoro::Task<> toggleMessageReaction(QString, QString emoji, QString messageId) override {
    actions << "react " + messageId + " " + emoji;
    if (reactionFailure) throw StateError(*reactionFailure);
    for (ChatMessage& m : stored) {
      if (m.id != messageId) continue;
      QStringList users = m.reactions.valueOr(emoji, QStringList());
      if (users.contains(own)) {
        users.removeAll(own);
      } else {
        users.append(own);
      }
      if (users.isEmpty()) {
        m.reactions.remove(emoji);
      } else {
        m.reactions.insert(emoji, users);
      }
    }
    co_return;
  }
  void pinChatMessage(const QString&, const QString& messageId, const QString& preview) override {
    if (preview.trimmed().isEmpty()) return;
    pinnedId = messageId;
    pinned = preview.trimmed();
  }
  void unpinChatMessage(const QString&) override {
    pinnedId.reset();
    pinned.reset();
  }
  std::optional<QString> pinnedMessageId(const QString&) const override { return pinnedId; }
  QCoro::Task<> retryUnsent(QString chatId) override {
    actions << "retry " + chatId;
    co_return;
  }
  QCoro::Task<> cancelUnsent(QString, QString messageId) override {
    actions << "cancel " + messageId;
    stored.removeIf([&](const ChatMessage& m) { return m.id == messageId; });
    co_return;
  }

 private:
  // Each held message's time in milliseconds and its place by id, for the
  // `stored` they were made from: the copy kept shares its data, so any
  // change to `stored` detaches it and the index is made again.
  struct Index {
    QList<ChatMessage> of;
    std::vector<qint64> millis;
    QMultiHash<QString, qsizetype> byId;
    bool sorted = true;
  };
  Index _indexed;
  QTimer _pageGate;

  const Index& _index() {
    if (_indexed.of.constData() == stored.constData() && _indexed.of.size() == stored.size()) return _indexed;
    _indexed = Index{};
    _indexed.of = stored;
    _indexed.millis.reserve(std::size_t(stored.size()));
    for (qsizetype i = 0; i < stored.size(); ++i) {
      _indexed.millis.push_back(stored.at(i).createdAt.toMSecsSinceEpoch());
      _indexed.byId.insert(stored.at(i).id, i);
    }
    _indexed.sorted = std::is_sorted(_indexed.millis.cbegin(), _indexed.millis.cend());
    return _indexed;
  }
};

}  // namespace lumex::test
