/*
 * Loads the global call log and turns each entry into a list row. A load starts in classBegin, or
 * in the constructor that takes a repository, and runs again on reload. It either replaces the
 * rows or sets an error text, and emits changed when it starts and when it finishes. A tap comes
 * back as a row key, which open looks up to find the chat.
 */
#include "ui/callhistory/call_history_view_model.h"

#include <QLocale>

#include "features/calls/calls_log.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/domain/call_history_formatter.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

namespace lumex {

namespace {

QString toneOf(CallHistoryStatus status) {
  switch (status) {
    case CallHistoryStatus::missed:
    case CallHistoryStatus::busy:
    case CallHistoryStatus::failed:
      return QStringLiteral("error");
    case CallHistoryStatus::rejected:
    case CallHistoryStatus::cancelled:
      return QStringLiteral("outline");
    case CallHistoryStatus::completed:
      break;
  }
  return QStringLiteral("primary");
}

}  // namespace

CallHistoryViewModel::CallHistoryViewModel(QObject* parent) : QObject(parent) {}

void CallHistoryViewModel::classBegin() {
  _repository = ScreenContext::port(this, &ScreenContext::callHistory);
  load();
}

CallHistoryViewModel::CallHistoryViewModel(CallsHistoryRepository* repository, QObject* parent)
    : QObject(parent), _repository(repository) {
  load();
}

CallHistoryViewModel::~CallHistoryViewModel() { _lifetime.end(); }

QString CallHistoryViewModel::startText(const QDateTime& startedAt) {
  // In Russian, as every other date of the app.
  return QLocale(QLocale::Russian, QLocale::Russia)
      .toString(startedAt.toLocalTime(), QStringLiteral("d MMM, HH:mm"));
}

// Chat "c1" with call "7" gives the key "c1/7".
CallHistoryRow CallHistoryViewModel::rowOf(const CallHistoryEntry& entry) {
  CallHistoryRow row;
  // One row per call; two chats' rows never share a key.
  row.key = entry.chatId + QLatin1Char('/') + entry.id;
  row.chatId = entry.chatId;
  row.title = entry.peerDisplayName.isEmpty() ? QStringLiteral("Контакт") : entry.peerDisplayName;
  row.chatTitle = entry.peerDisplayName.isEmpty() ? QStringLiteral("Чат") : entry.peerDisplayName;
  row.subtitle = startText(entry.startedAt) + QStringLiteral(" · ") + CallHistoryFormatter::entryLabel(entry);
  row.isOutgoing = entry.isOutgoing;
  row.video = entry.video;
  row.tone = toneOf(entry.status);
  return row;
}

QCoro::Task<> CallHistoryViewModel::load() {
  // One load at a time: _loading is set before the first co_await, so a reload during the fetch
  // returns here.
  if (_loading) co_return;
  const auto alive = _lifetime.guard();
  _loading = true;
  _errorText.clear();
  emit changed();
  // Without a repository the load ends like a failed one, error text included.
  if (!_repository) {
    _loading = false;
    _errorText = loadErrorText;
    emit changed();
    co_return;
  }
  QList<CallHistoryRow> rows;
  bool failed = false;
  try {
    const QList<CallHistoryEntry> entries = co_await _repository->fetchGlobal();
    // The model may be destroyed during the fetch; none of its members may be touched from here on
    // unless alive holds.
    if (!alive) co_return;
    for (const CallHistoryEntry& entry : entries) rows.append(rowOf(entry));
  } catch (const std::exception&) {
    logCaught(lumexCallsUiLog(), "load the call log", std::current_exception());
    failed = true;
  }
  if (!alive) co_return;
  if (failed) {
    // Rows of an earlier load stay in the model under the error text.
    _errorText = loadErrorText;
  } else {
    _rows.setRows(std::move(rows));
  }
  _loading = false;
  emit changed();
}

// An unknown key, such as one dropped by a reload, opens nothing.
void CallHistoryViewModel::open(const QString& key) {
  for (const CallHistoryRow& row : _rows.rows()) {
    if (row.key != key) continue;
    OpenChat::open(AppRouter::of(this), row.chatId, row.chatTitle);
    return;
  }
}

}  // namespace lumex
