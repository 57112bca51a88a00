/*
 * Runs the sheet questions as coroutines: each opens a PopupResult, waits for its answer and
 * returns a value or none. Scheduling asks for a day, then a time, and joins them under bounds
 * taken once at its start. Forwarding loads the chat list and then the archive, merges them into
 * rows and asks for one. The lifetime guard is tested after each wait, before any member is
 * touched again, because the view-model may be destroyed meanwhile.
 */
#include "ui/chatlist/pick_chat_view_model.h"

#include <QSet>
#include <QVariantMap>

#include "ui/chatlist/chat_list_source.h"
#include "ui/kit/screen_context.h"

namespace lumex {

ScheduleDateTimeBounds ScheduleDateTimeBounds::from(const QDateTime& now,
                                                    const std::optional<QDateTime>& proposed) {
  ScheduleDateTimeBounds bounds;
  bounds.now = now.toLocalTime();
  const QDateTime earliest = bounds.now.addSecs(earliestSeconds);
  // At 12:00:00 a proposal for 12:00:30 gives way to 12:01:00, while one for 15:00 is kept. An
  // invalid proposal counts as none.
  bounds.initial =
      proposed && proposed->isValid() && *proposed > earliest ? proposed->toLocalTime() : earliest;
  bounds.firstDay = bounds.now.date();
  bounds.lastDay = bounds.now.addSecs(latestSeconds).date();
  return bounds;
}

QDateTime ScheduleDateTimeBounds::combine(const QDate& day, int hour, int minute) const {
  const QTime time(hour, minute, 0);
  // Qt would read an invalid time as midnight.
  const QDateTime chosen = time.isValid() ? QDateTime(day, time) : QDateTime();
  // Opened at 12:00:00, a choice of 12:00 on the same day is not later than 12:00:20 and becomes
  // 12:01:00; 12:05 stays. An invalid day or time takes the same way out.
  if (!chosen.isValid() || chosen <= now.addSecs(tooSoonSeconds)) return now.addSecs(earliestSeconds);
  return chosen;
}

QList<ForwardChatOption> forwardChatOptions(const QList<ChatSummary>& chats,
                                            const QList<ChatSummary>& archived, const QString& excluded) {
  QList<ForwardChatOption> options;
  QSet<QString> seen;
  // The excluded chat counts as already seen, so the one duplicate test also drops it, from the
  // list and the archive alike.
  if (!excluded.isEmpty()) seen.insert(excluded);
  const auto add = [&](const QList<ChatSummary>& list, bool fromArchive) {
    for (const ChatSummary& chat : list) {
      if (chat.id.isEmpty() || seen.contains(chat.id)) continue;
      seen.insert(chat.id);
      options.append({chat.id, chat.title, fromArchive});
    }
  };
  // The order decides the flag of a chat found in both lists: it is added here first and so is not
  // marked as archived.
  add(chats, false);
  add(archived, true);
  return options;
}

PickChatViewModel::PickChatViewModel(QObject* parent)
    : QObject(parent), _clock(Clock::system()), _bounds(ScheduleDateTimeBounds::from(_clock.nowUtc(), {})) {}

PickChatViewModel::PickChatViewModel(ChatListSource& chats, Clock& clock, QObject* parent)
    : QObject(parent),
      _chatList(&chats),
      _clock(clock),
      _bounds(ScheduleDateTimeBounds::from(clock.nowUtc(), {})) {}

void PickChatViewModel::classBegin() {
  // A source given to the constructor is kept.
  if (!_chatList) _chatList = ScreenContext::port(this, &ScreenContext::chatList);
}

PickChatViewModel::~PickChatViewModel() {
  // A step still open ends with none, so no caller waits on a sheet that is
  // gone. The answer reaches its waiter from the event loop: the question
  // must live until then.
  _lifetime.end();
  for (auto* slot : {&_dateAnswer, &_timeAnswer, &_chatAnswer}) {
    // An empty slot means that no such question is open.
    if (!*slot) continue;
    (*slot)->dismiss();
    slot->release()->deleteLater();
  }
}

QCoro::Task<std::optional<QDateTime>> PickChatViewModel::pickScheduleDateTime(
    std::optional<QDateTime> proposed) {
  const auto alive = _lifetime.guard();
  const std::optional<QDateTime> proposedTime = proposed;
  _bounds = ScheduleDateTimeBounds::from(_clock.nowUtc(), proposedTime);
  emit boundsChanged();

  const std::function<void()> dateNotify = [this] { emit dateAskedChanged(); };
  const std::optional<QVariant> day = co_await PopupResult::ask(_dateAnswer, dateNotify, alive);
  // After the wait `this` may be gone, so the guard is tested before the time step touches any
  // member.
  if (!alive || !day) co_return std::nullopt;
  const QDate chosenDay = day->toDate();
  if (!chosenDay.isValid()) co_return std::nullopt;

  const std::function<void()> timeNotify = [this] { emit timeAskedChanged(); };
  const std::optional<QVariant> time = co_await PopupResult::ask(_timeAnswer, timeNotify, alive);
  if (!alive || !time) co_return std::nullopt;
  const QVariantMap hourMinute = time->toMap();
  // A missing or unreadable hour or minute converts to 0, which is also a real value; the flags
  // tell the two apart, so a malformed answer ends with none and not at midnight.
  bool hourOk = false;
  bool minuteOk = false;
  const int hour = hourMinute.value(QStringLiteral("hour")).toInt(&hourOk);
  const int minute = hourMinute.value(QStringLiteral("minute")).toInt(&minuteOk);
  if (!hourOk || !minuteOk) co_return std::nullopt;
  std::optional<QDateTime> result = _bounds.combine(chosenDay, hour, minute);
  co_return result;
}

QCoro::Task<std::optional<QString>> PickChatViewModel::pickChatForForward() {
  return _pickChat(QString(), recordingSheetTitle);
}

QCoro::Task<std::optional<QString>> PickChatViewModel::pickChatForStoryForward() {
  return _pickChat(QString(), storySheetTitle);
}

QCoro::Task<std::optional<QString>> PickChatViewModel::pickChatForMessageForward(QString fromChatId) {
  return _pickChat(std::move(fromChatId), messageSheetTitle);
}

QCoro::Task<std::optional<QString>> PickChatViewModel::_pickChat(QString excluded, QString title) {
  if (!_chatList) co_return std::nullopt;
  const auto alive = _lifetime.guard();
  const QString excludedChat = excluded;
  const QString heading = title;
  ChatListSource& source = *_chatList;
  const QList<ChatSummary> chats = co_await source.listChats(true);
  // Each of the two loads may outlast the view-model, so the guard is tested after both.
  if (!alive) co_return std::nullopt;
  const QList<ChatSummary> archived = co_await source.listArchivedChats();
  if (!alive) co_return std::nullopt;
  const QList<ForwardChatOption> options = forwardChatOptions(chats, archived, excludedChat);
  // With nothing to offer no sheet opens: the user sees the snack text and the caller gets none.
  if (options.isEmpty()) {
    emit snack(noChatsText);
    co_return std::nullopt;
  }
  _chats.setRows(options);
  // The heading has no signal of its own but shares the one of the chat question, so it is set
  // before the question is asked.
  _chatSheetTitle = heading;
  const std::function<void()> notify = [this] { emit chatAskedChanged(); };
  const std::optional<QVariant> chosen = co_await PopupResult::ask(_chatAnswer, notify, alive);
  if (!alive || !chosen) co_return std::nullopt;
  std::optional<QString> id = chosen->toString();
  if (id->isEmpty()) co_return std::nullopt;
  co_return id;
}

}  // namespace lumex
