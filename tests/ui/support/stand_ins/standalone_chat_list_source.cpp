/*
 * Plays a chat backend with nothing in it: lists and searches come back empty, and actions such as
 * pinning or deleting finish without effect. The coroutines here never wait for anything, so a
 * caller carries on at once.
 */
#include "tests/ui/support/stand_ins/standalone_chat_list_source.h"

namespace lumex {

// The return type keeps a missing cache (nullopt) apart from a cached list that holds no chats.
QCoro::Task<std::optional<QList<ChatSummary>>> StandaloneChatListSource::readDeviceCachedChatList() {
  co_return std::nullopt;
}

QCoro::Task<QList<ChatSummary>> StandaloneChatListSource::listChats(bool) { co_return QList<ChatSummary>(); }

QCoro::Task<QList<ChatSummary>> StandaloneChatListSource::listArchivedChats() {
  co_return QList<ChatSummary>();
}

QCoro::Task<QList<ChatSearchHit>> StandaloneChatListSource::searchChatContent(QString) {
  co_return QList<ChatSearchHit>();
}

QCoro::Task<> StandaloneChatListSource::syncChatsPull() { co_return; }
QCoro::Task<> StandaloneChatListSource::togglePinned(QString) { co_return; }
QCoro::Task<> StandaloneChatListSource::toggleMuted(QString) { co_return; }
QCoro::Task<> StandaloneChatListSource::toggleArchived(QString) { co_return; }
QCoro::Task<> StandaloneChatListSource::deleteChat(QString) { co_return; }
QCoro::Task<> StandaloneChatListSource::syncFromServer(QString) { co_return; }
QCoro::Task<> StandaloneChatListSource::showViewer(QList<StoryBucket>, int, QString, QString) { co_return; }

}  // namespace lumex
