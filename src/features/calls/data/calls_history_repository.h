#pragma once
// The server's call log: the user's latest calls in all chats or in one, the
// rows of each chat kept in memory (newest first) so that a chat thread shows
// its calls between the messages, and the chat list's preview of a chat's
// latest call. The cache lives as long as the process and follows no user.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>

#include "features/calls/domain/call_history_entry.h"

namespace lumex {

class ChatsRepository;
class Clock;
class KorvoApi;

class CallsHistoryRepository {
 public:
  static constexpr int globalLimit = 100;
  static constexpr int chatLimit = 50;

  CallsHistoryRepository(KorvoApi& api, ChatsRepository& chats, Clock& clock);

  // The latest calls of all chats, newest first, merged into the cache.
  // Server failures propagate.
  QCoro::Task<QList<CallHistoryEntry>> fetchGlobal();
  // The same; every failure swallowed.
  QCoro::Task<> syncGlobal();
  // The latest calls of one chat, newest first; they replace the chat's
  // cached rows, and the newest becomes the chat's preview. Server failures
  // propagate.
  QCoro::Task<QList<CallHistoryEntry>> fetchForChat(QString chatId);
  // The same; every failure swallowed.
  QCoro::Task<> syncChat(QString chatId);
  // A copy of the chat's cached rows, newest first; empty when none.
  QList<CallHistoryEntry> cachedForChat(const QString& chatId) const;

 private:
  QList<CallHistoryEntry> _entriesOf(const QList<Json>& rows, int limit) const;

  KorvoApi& _api;
  ChatsRepository& _chats;
  Clock& _clock;
  QHash<QString, QList<CallHistoryEntry>> _byChat;
};

}  // namespace lumex
