/*
 * Keeps one optional send time and one item count for a chat, and mirrors both into the composer
 * when either changes or a composer is set. Composer signals start coroutines that ask the picker
 * for a time and pass a draft to the service through _storeScheduled; the service's signals lead
 * back to a recount and to dropping a time that has come. This object may be destroyed while a
 * sheet, the picker or the service is awaited, so a coroutine that uses members after a wait takes
 * a guard from _lifetime before it and tests that first.
 */
#include "ui/thread/chat_schedule_controller.h"

#include <QVariantMap>

#include "core/time/date_texts.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/domain/reply_snippet.h"
#include "platform/log.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/thread/message_action_entries.h"
#include "ui/thread/scheduled_messages_view_model.h"
#include "ui/thread/thread_log.h"

namespace lumex {

namespace {

// The braces follow the order text, icon, value, unlike the parameters; mixing them up would still
// compile. `value` is the string onScheduleTap compares the answer with.
QVariant scheduleEntry(const QString& value, const QString& icon, const QString& text) {
  return QVariant::fromValue(MessageActionEntry{text, icon, value});
}

}  // namespace

ChatScheduleController::ChatScheduleController(QObject* parent) : ChatScheduleController(nullptr, parent) {}

ChatScheduleController::ChatScheduleController(ScheduledMessagesService* service, QObject* parent)
    : QObject(parent) {
  _use(service);
}

void ChatScheduleController::classBegin() {
  // A service given to the constructor wins. Calling _use a second time would also connect the
  // signals twice, so each would be handled twice.
  if (!_service) _use(ScheduledMessagesViewModel::installedService(this));
}

void ChatScheduleController::_use(ScheduledMessagesService* service) {
  if (!service) return;
  _service = service;
  connect(_service, &ScheduledMessagesService::revisionChanged, this,
          &ChatScheduleController::onScheduledChanged);
  connect(_service, &ScheduledMessagesService::sent, this, &ChatScheduleController::_onItemSent);
}

void ChatScheduleController::_onItemSent(const QString& chatId) {
  // The chosen time came and its items go out: the banner announcing it
  // goes with them, and what is typed next is sent at once.
  if (chatId != _chatId || !_scheduledSendAt || !_service) return;
  // Only a time that has come is dropped: with 18:00 chosen, an item long-pressed for 15:00 goes
  // out and 18:00 stays for the next texts.
  if (_service->hasPassed(*_scheduledSendAt)) _setSendAt(std::nullopt);
}

ChatScheduleController::~ChatScheduleController() {
  // Comes first, so that a coroutine resumed from here on finds its guard ended and leaves the
  // members alone.
  _lifetime.end();
  // The composer outlives no chosen time: its schedule state goes with this.
  if (_composer) {
    for (const QMetaObject::Connection& connection : std::as_const(_composerConnections))
      disconnect(connection);
    _composer->setHasScheduledTime(false);
    _composer->setScheduledCount(0);
  }
  // An open sheet ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  if (_sheetAnswer) {
    _sheetAnswer->dismiss();
    // release() empties the unique_ptr, which would otherwise delete the question at once, before
    // the waiter has its answer.
    _sheetAnswer.release()->deleteLater();
  }
}

void ChatScheduleController::setChatId(const QString& chatId) {
  if (chatId == _chatId) return;
  _chatId = chatId;
  emit chatIdChanged();
  // The count belongs to the chat, so it is taken anew here and not left until the service's next
  // change.
  onScheduledChanged();
}

void ChatScheduleController::setComposer(ComposerBarViewModel* composer) {
  if (composer == _composer) return;
  // Without this the former composer's buttons would go on scheduling through this controller.
  for (const QMetaObject::Connection& connection : std::as_const(_composerConnections))
    disconnect(connection);
  _composerConnections.clear();
  _composer = composer;
  if (_composer) {
    _composerConnections << connect(_composer, &ComposerBarViewModel::scheduleTapped, this, [this] {
      fireAndForget(lumexUiThreadLog(), "schedule tap", onScheduleTap());
    });
    _composerConnections << connect(_composer, &ComposerBarViewModel::sendLongPressed, this, [this] {
      fireAndForget(lumexUiThreadLog(), "send later", sendLaterFromLongPress());
    });
    _composerConnections << connect(_composer, &ComposerBarViewModel::scheduleCurrentTextRequested, this,
                                    [this] {
                                      if (_scheduledSendAt) scheduleCurrentText(*_scheduledSendAt);
                                    });
  }
  // A composer set after a time was chosen or items were counted has missed those pushes, so it
  // gets the present state now.
  _pushStateToComposer();
  emit composerChanged();
}

void ChatScheduleController::setPicker(PickChatViewModel* picker) {
  if (picker == _picker) return;
  _picker = picker;
  emit pickerChanged();
}

void ChatScheduleController::clearSendTime() { _setSendAt(std::nullopt); }

void ChatScheduleController::_setSendAt(std::optional<QDateTime> at) {
  if (at == _scheduledSendAt) return;
  _scheduledSendAt = at;
  // The composer is updated before the signal, so whoever handles sendAtChanged finds both in
  // agreement.
  _pushStateToComposer();
  emit sendAtChanged();
}

void ChatScheduleController::_pushStateToComposer() {
  if (!_composer) return;
  _composer->setHasScheduledTime(_scheduledSendAt.has_value());
  _composer->setScheduledCount(_scheduledCount);
}

void ChatScheduleController::onScheduledChanged() {
  const int count = _service && !_chatId.isEmpty() ? _service->countForChat(_chatId) : 0;
  // The service reports changes of its whole list. If this chat has 2 items and another chat gains
  // one, the count stays 2 and nothing is emitted.
  if (count == _scheduledCount) return;
  _scheduledCount = count;
  _pushStateToComposer();
  emit scheduledCountChanged();
}

// The rows depend on both values: a time and 3 items give pick, clear, list; a time alone gives
// pick, clear; 3 items without a time give pick, list.
QVariantList ChatScheduleController::_entriesNow() const {
  QVariantList entries;
  if (_scheduledSendAt) {
    entries << scheduleEntry(
        QStringLiteral("pick"), QStringLiteral("schedule"),
        QStringLiteral("Изменить время (") + formatScheduleAt(*_scheduledSendAt) + QStringLiteral(")"));
    entries << scheduleEntry(QStringLiteral("clear"), QStringLiteral("send"),
                             QStringLiteral("Отправлять сразу"));
  } else {
    entries << scheduleEntry(QStringLiteral("pick"), QStringLiteral("schedule"),
                             QStringLiteral("Выбрать время отправки"));
  }
  if (_scheduledCount > 0) {
    entries << scheduleEntry(QStringLiteral("list"), QStringLiteral("inbox"),
                             QStringLiteral("Отложенные (%1)").arg(_scheduledCount));
  }
  return entries;
}

QCoro::Task<> ChatScheduleController::onScheduleTap() {
  if (_composer && !_composer->enabled()) co_return;
  // The sheet would hold the single "pick" row here, so the picker opens directly.
  if (_scheduledCount <= 0 && !_scheduledSendAt) {
    co_await pickScheduleMode();
    co_return;
  }
  // _sheetAnswer holds one question at a time; a second tap while the sheet is open is dropped.
  if (_sheetAnswer) co_return;
  const auto alive = _lifetime.guard();
  // Filled before asking, because QML rereads the entries on the same sheetChanged that announces
  // the question. They are a snapshot: a count that changes while the sheet is open does not alter
  // them.
  _sheetEntries = _entriesNow();
  const std::function<void()> notify = [this] { emit sheetChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, notify, alive);
  if (!alive || !answer) co_return;
  const QString choice = answer->toString();
  if (choice == QLatin1String("pick")) {
    co_await pickScheduleMode();
    co_return;
  }
  if (choice == QLatin1String("clear")) {
    clearSendTime();
    co_return;
  }
  if (choice == QLatin1String("list")) co_await openList();
}

QCoro::Task<std::optional<QDateTime>> ChatScheduleController::_pickTime() {
  QPointer<PickChatViewModel> picker = _picker;
  // A missing picker looks the same as a cancelled one, so callers have a single empty case to
  // handle.
  if (!picker) co_return std::nullopt;
  const std::optional<QDateTime> initial = _scheduledSendAt;
  std::optional<QDateTime> chosen = co_await picker->pickScheduleDateTime(initial);
  co_return chosen;
}

QCoro::Task<> ChatScheduleController::pickScheduleMode() {
  const auto alive = _lifetime.guard();
  const std::optional<QDateTime> chosen = co_await _pickTime();
  // Cancelling keeps the time chosen earlier; clearSendTime is the way to remove it.
  if (!alive || !chosen) co_return;
  _setSendAt(chosen);
  emit snack(QStringLiteral("Сообщения будут отправлены ") + formatScheduleAt(*chosen));
}

QCoro::Task<> ChatScheduleController::sendLaterFromLongPress() {
  // Tested before the picker opens, so that nobody chooses a time for nothing. scheduleCurrentText
  // reads the text again after the wait, so what was typed meanwhile is what gets stored. The
  // chosen time goes straight to that call and never becomes the chat's send time.
  if (!_composer || _composer->sending() || _composer->editing() ||
      _composer->composer()->text().trimmed().isEmpty())
    co_return;
  const auto alive = _lifetime.guard();
  const std::optional<QDateTime> chosen = co_await _pickTime();
  if (!alive || !chosen) co_return;
  const QDateTime at = *chosen;
  co_await scheduleCurrentText(at);
}

QCoro::Task<> ChatScheduleController::scheduleCurrentText(QDateTime at) {
  // setComposer may swap _composer during the wait; this copy makes sure the composer cleared is
  // the one the text came from.
  QPointer<ComposerBarViewModel> composer = _composer;
  if (!composer) co_return;
  const QString text = composer->composer()->text();
  if (text.trimmed().isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  ScheduleOptions options;
  // Trimming serves the emptiness test alone: "  " is refused, while " hi " is stored with its
  // spaces.
  options.text = text;
  options.sendAt = at;
  const Stored outcome = co_await _storeScheduled(ScheduledPayloadKind::text, options);
  // A text that could not be kept stays in the composer to be tried again.
  if (!alive || outcome != Stored::stored || !composer) co_return;
  composer->composer()->clear();
  composer->reportTyping(false);
}

QCoro::Task<bool> ChatScheduleController::enqueueScheduled(ScheduledPayloadKind kind,
                                                           ScheduleOptions options) {
  const Stored outcome = co_await _storeScheduled(kind, std::move(options));
  // `failed` and `gone` also give true, so false tells the caller that no storing was tried.
  co_return outcome != Stored::noTime;
}

QCoro::Task<ChatScheduleController::Stored> ChatScheduleController::_storeScheduled(ScheduledPayloadKind kind,
                                                                                    ScheduleOptions options) {
  // The item's own time goes before the chat's: with 18:00 chosen and 15:00 in the options, the
  // item gets 15:00.
  const std::optional<QDateTime> at = options.sendAt ? options.sendAt : _scheduledSendAt;
  if (!at) co_return Stored::noTime;
  const auto alive = _lifetime.guard();
  QPointer<ScheduledMessagesService> service = _service;
  // The draft is complete before the wait, so a change of chat or reply during it cannot reach
  // this item.
  ScheduledChatMessage draft;
  draft.chatId = _chatId;
  draft.sendAt = *at;
  draft.kind = kind;
  draft.text = options.text;
  draft.localPaths = options.localPaths;
  draft.displayFileName = options.displayFileName;
  draft.voiceDurationSeconds = options.voiceDurationSeconds;
  const std::optional<ChatMessage> replyTo = _composer ? _composer->replyTo() : std::nullopt;
  if (replyTo) {
    draft.replyToMessageId = replyTo->id;
    draft.replySnippet = replySnippetFor(*replyTo);
  }
  bool failed = false;
  if (!service) {
    failed = true;
  } else {
    try {
      co_await service->schedule(draft);
    } catch (const std::exception&) {
      logCaught(lumexUiThreadLog(), "schedule a message", std::current_exception());
      failed = true;
    }
  }
  // Tested before the failure, since the snack needs a live object. The log entry above does not,
  // so an error is logged even when the controller is gone.
  if (!alive) co_return Stored::gone;
  if (failed) {
    emit snack(failedText);
    co_return Stored::failed;
  }
  // The reply is closed only once the item is stored; after a failure it stays for another try.
  if (_composer) _composer->closeReply();
  emit snack(QStringLiteral("Отправка ") + formatScheduleAt(*at));
  co_return Stored::stored;
}

void ChatScheduleController::openScheduledList() {
  fireAndForget(lumexUiThreadLog(), "open scheduled messages", openList());
}

QCoro::Task<> ChatScheduleController::openList() {
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  const auto alive = _lifetime.guard();
  QVariantMap properties;
  properties.insert(QStringLiteral("chatId"), _chatId);
  const QString screen = QStringLiteral("Lumex/Thread/ScheduledMessagesPage.qml");
  // The wait lasts until the pushed screen closes, and the chat may be gone by then, hence the
  // guard.
  co_await router->pushScreenAndWait(scheduledListRoute, screen, properties);
  if (!alive) co_return;
  onScheduledChanged();
}

}  // namespace lumex
