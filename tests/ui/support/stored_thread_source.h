#pragma once
// A chat thread source over messages held in memory, as the local store would
// hand them out: the newest 50 as the latest page, older pages of 50 ids
// before a time. Older pages answer from the event loop, not at once, so a
// test can look at the screen while a page loads.

#include <qcoro/qcorotimer.h>

#include <QTimer>
#include <algorithm>

#include "features/chats/data/chat_thread_source.h"

namespace lumex::test {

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

  QString ownId() const override { return own; }
  bool hasServer() const override { return false; }
  bool isGroupChat(const QString&) const override { return group; }
  bool isChannelChat(const QString&) const override { return channel; }
  bool isBotChat(const QString&) const override { return bot; }
  bool isBlocked(const QString&) const override { return blocked; }
  bool canPostInChat(const QString&) const override { return !channel || mayPost; }
  QString chatAvatar(const QString&, const QString& title, bool, bool isGroup) const override {
    if (isGroup) return QStringLiteral("👥");
    const QString t = title.trimmed();
    return t.isEmpty() ? QStringLiteral("Ч") : t.left(1).toUpper();
  }
  bool isOnline(const QString&) const override { return online; }
  bool isTyping(const QString&) const override { return typing; }
  std::optional<QDateTime> lastSeen(const QString&) const override { return seen; }

  QCoro::Task<QList<ChatMessage>> listMessages(QString) override {
    co_return stored.mid(std::max<qsizetype>(0, stored.size() - 50));
  }
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString, QStringList ids) override {
    QList<ChatMessage> out;
    for (const ChatMessage& m : std::as_const(stored))
      if (ids.contains(m.id)) out.append(m);
    co_return out;
  }
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString, QDateTime before) override {
    ++olderPageCalls;
    QStringList ids;
    for (const ChatMessage& m : std::as_const(stored))
      if (m.createdAt < before) ids.append(m.id);
    ids = ids.mid(std::max<qsizetype>(0, ids.size() - 50));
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
};

}  // namespace lumex::test
