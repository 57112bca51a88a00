/*
 * Holds a thread's search text and picks the messages that match it. The banner's signal follows
 * the thread's counts, not setQuery, because its text is made from them.
 */
#include "ui/thread/chat_thread_search.h"

#include "ui/thread/chat_thread_texts.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

ChatThreadSearch::ChatThreadSearch(ChatThreadViewModel& thread) : QObject(&thread), _thread(thread) {
  // The counts change with the held messages as well as with the query.
  connect(&thread, &ChatThreadViewModel::countsChanged, this, &ChatThreadSearch::bannerTextChanged);
}

void ChatThreadSearch::setQuery(const QString& query) {
  if (query == _query) return;
  _query = query;
  emit queryChanged();
}

QString ChatThreadSearch::bannerText() const {
  if (!active()) return {};
  return ChatThreadTexts::searchBannerText(_thread.displayedCount(), _thread.heldCount());
}

QList<ChatMessage> ChatThreadSearch::filter(const QList<ChatMessage>& messages) const {
  // Only the query is lowered here, so searchableText must already be in lower case for the match
  // to ignore case.
  const QString query = _query.trimmed().toLower();
  if (query.isEmpty()) return messages;
  QList<ChatMessage> shown;
  for (const ChatMessage& message : messages) {
    // Notices and messages deleted for all never match, though an empty query still lists them.
    if (message.isSystem || message.isDeletedForAll) continue;
    if (message.searchableText().contains(query)) shown.append(message);
  }
  return shown;
}

}  // namespace lumex
