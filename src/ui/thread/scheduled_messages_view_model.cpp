/*
 * Shows one chat's scheduled messages and sends or cancels single items through the service. A new
 * chat id or a revision of the service's list runs load, which rebuilds the items and the rows
 * together from the store. Sending is a coroutine that waits until the item has left its sending
 * state and then reports the outcome as a snack; it can outlive both the view model and the
 * service, so it checks for both after waiting.
 */
#include "ui/thread/scheduled_messages_view_model.h"

#include <QPointer>

#include "core/time/date_texts.h"
#include "core/ui/user_facing_error.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "platform/log.h"
#include "platform/signal_until.h"
#include "ui/kit/screen_context.h"
#include "ui/thread/thread_log.h"

namespace lumex {

ScheduledMessagesService* ScheduledMessagesViewModel::installedService(const QObject* parent) {
  ScreenContext* screens = ScreenContext::of(parent);
  return screens ? screens->scheduledMessages : nullptr;
}

ScheduledMessagesViewModel::ScheduledMessagesViewModel(QObject* parent)
    : ScheduledMessagesViewModel(nullptr, parent) {}

ScheduledMessagesViewModel::ScheduledMessagesViewModel(ScheduledMessagesService* service, QObject* parent)
    : QObject(parent) {
  _use(service);
}

void ScheduledMessagesViewModel::classBegin() {
  // A service given to the constructor is kept. The lookup has to wait until here because it
  // starts from this object's place among the screens, which the constructor can't count on.
  if (!_service) _use(installedService(this));
}

void ScheduledMessagesViewModel::_use(ScheduledMessagesService* service) {
  if (!service) return;
  _service = service;
  // With this object as the context, the connection ends when the view model is destroyed.
  connect(_service, &ScheduledMessagesService::revisionChanged, this, [this] { load(); });
}

ScheduledMessagesViewModel::~ScheduledMessagesViewModel() { _lifetime.end(); }

void ScheduledMessagesViewModel::setChatId(const QString& chatId) {
  if (chatId == _chatId) return;
  _chatId = chatId;
  emit chatIdChanged();
  load();
}

void ScheduledMessagesViewModel::load() {
  // Without a service or a chat id the list is emptied, so rows of the previous chat don't linger.
  _items =
      _service && !_chatId.isEmpty() ? _service->store().forChat(_chatId) : QList<ScheduledChatMessage>();
  QList<ScheduledMessageRow> rows;
  rows.reserve(_items.size());
  for (const ScheduledChatMessage& item : _items)
    rows.append({item.id, item.preview(), formatScheduledDue(item.sendAt)});
  _rows.setRows(std::move(rows));
}

void ScheduledMessagesViewModel::cancel(const QString& itemId) {
  if (_service) _service->cancel(itemId);
}

void ScheduledMessagesViewModel::sendNow(const QString& itemId) {
  fireAndForget(lumexUiThreadLog(), "send scheduled message now", sendItemNow(itemId));
}

QCoro::Task<> ScheduledMessagesViewModel::sendItemNow(QString itemId) {
  if (!_service) co_return;
  // Taken before the first wait: afterwards this object may be gone, and its members may be read
  // only once the guard says it is alive.
  const auto alive = _lifetime.guard();
  const QString id = itemId;
  QPointer<ScheduledMessagesService> service(_service);
  co_await service->sendNow(id);
  if (!alive) co_return;
  // A pass may have been sending the same item: its outcome is awaited.
  const std::function<bool()> settled = [service, id] {
    // A destroyed service counts as settled, otherwise the wait would have no state left to end
    // on.
    return !service || service->stateOf(id) != ScheduledItemState::sending;
  };
  SignalUntil<ScheduledMessagesService, void (ScheduledMessagesService::*)(const QString&)> outcome{
      service.data(), &ScheduledMessagesService::itemStateChanged, settled};
  co_await outcome;
  // Either object may have gone during the second wait; with no service there is no state to read.
  if (!alive || !service) co_return;
  switch (service->stateOf(id)) {
    case ScheduledItemState::sent:
      emit snack(sentText);
      break;
    case ScheduledItemState::failed: {
      // A failed state without a recorded failure shows no snack.
      const std::optional<ScheduledItemFailure> failure = service->failureOf(id);
      if (failure) emit snack(userFacingText(failure->error, failedText));
      break;
    }
    default:
      // Cancelled or never listed: nothing was sent and nothing failed.
      break;
  }
}

}  // namespace lumex
