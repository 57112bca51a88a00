#include "features/calls/data/calls_history_repository.h"

#include <algorithm>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "features/calls/calls_log.h"
#include "features/calls/domain/call_history_formatter.h"
#include "features/chats/data/chats_repository.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace lumex {

namespace {

void sortNewestFirst(QList<CallHistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const CallHistoryEntry& a, const CallHistoryEntry& b) {
    return a.startedAt > b.startedAt;
  });
}

}  // namespace

CallsHistoryRepository::CallsHistoryRepository(KorvoApi& api, ChatsRepository& chats, Clock& clock)
    : _api(api), _chats(chats), _clock(clock) {}

QList<CallHistoryEntry> CallsHistoryRepository::_entriesOf(const QList<Json>& rows, int limit) const {
  // Rows without a start time sort as the newest.
  const QDateTime now = _clock.nowUtc().toLocalTime();
  // A server that answers more rows than asked for is not followed further.
  const qsizetype count = std::min<qsizetype>(rows.size(), limit);
  QList<CallHistoryEntry> entries;
  entries.reserve(count);
  for (qsizetype i = 0; i < count; ++i) entries.append(CallHistoryEntry::fromJson(rows[i], now));
  sortNewestFirst(entries);
  return entries;
}

QCoro::Task<QList<CallHistoryEntry>> CallsHistoryRepository::fetchGlobal() {
  const QList<Json> rows = co_await _api.fetchCallHistory(globalLimit);
  QList<CallHistoryEntry> entries = _entriesOf(rows, globalLimit);
  // Newest first: the first entry of a chat is its newest call, which its
  // row in the chat list shows when nothing in the chat is newer.
  QList<CallHistoryEntry> newestByChat;
  for (const CallHistoryEntry& entry : std::as_const(entries)) {
    const bool seen =
        std::any_of(newestByChat.cbegin(), newestByChat.cend(),
                    [&entry](const CallHistoryEntry& held) { return held.chatId == entry.chatId; });
    if (!seen && !entry.chatId.isEmpty()) newestByChat.append(entry);
  }
  for (const CallHistoryEntry& entry : std::as_const(entries)) {
    QList<CallHistoryEntry>& cached = _byChat[entry.chatId];
    const auto same = std::find_if(cached.begin(), cached.end(),
                                   [&entry](const CallHistoryEntry& held) { return held.id == entry.id; });
    if (same != cached.end()) {
      *same = entry;
    } else {
      cached.append(entry);
    }
    sortNewestFirst(cached);
  }
  for (const CallHistoryEntry& newest : std::as_const(newestByChat)) {
    const QDateTime when = newest.startedAt;
    const QString label = CallHistoryFormatter::entryLabel(newest);
    co_await _chats.applyCallPreview(when, newest.chatId, label);
  }
  co_return entries;
}

QCoro::Task<> CallsHistoryRepository::syncGlobal() {
  try {
    co_await fetchGlobal();
  } catch (const RequestCancelledError&) {
    // The app is going or the account changed: nothing failed.
    qCDebug(lumexCallsLog) << "sync the call log stopped: its request was cancelled";
  } catch (const std::exception&) {
    // A sync is best effort: the next one, or the screen's own load, tries again.
    logCaught(lumexCallsLog(), "sync the call log", std::current_exception());
  }
}

QCoro::Task<QList<CallHistoryEntry>> CallsHistoryRepository::fetchForChat(QString chatId) {
  const QList<Json> rows = co_await _api.fetchCallHistory(chatLimit, chatId);
  QList<CallHistoryEntry> entries = _entriesOf(rows, chatLimit);
  _byChat.insert(chatId, entries);
  if (!entries.isEmpty()) {
    const QDateTime when = entries.constFirst().startedAt;
    const QString label = CallHistoryFormatter::entryLabel(entries.constFirst());
    co_await _chats.applyCallPreview(when, chatId, label);
  }
  co_return entries;
}

QCoro::Task<> CallsHistoryRepository::syncChat(QString chatId) {
  try {
    co_await fetchForChat(chatId);
  } catch (const RequestCancelledError&) {
    // The app is going or the account changed: nothing failed.
    qCDebug(lumexCallsLog) << "sync a chat's calls stopped: its request was cancelled";
  } catch (const std::exception&) {
    // A sync is best effort: the chat's next opening tries again.
    logCaught(lumexCallsLog(), "sync a chat's calls", std::current_exception());
  }
}

QList<CallHistoryEntry> CallsHistoryRepository::cachedForChat(const QString& chatId) const {
  return _byChat.value(chatId);
}

}  // namespace lumex
