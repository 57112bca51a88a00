#pragma once
// Schedules messages for later and sends them once due: a 20 s tick while a
// signed-in user is bound, a pass at start-up and on resume, and an
// immediate send from the scheduled list. Screens watch `revision`, raised
// after every change of the list, and `sent`, one event per sent item.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <chrono>
#include <memory>
#include <optional>

#include "features/chats/data/scheduled_messages_store.h"
#include "platform/clock.h"

namespace lumex {

class ChatsRepository;

// Where an item stands for the scheduled list.
enum class ScheduledItemState {
  // No such item in the bound list, and none was sent since start-up.
  unknown,
  // Waiting for its time (or due and not yet tried).
  pending,
  // Being handed to the repository now.
  sending,
  // The last try failed; it stays listed.
  failed,
  // Sent since start-up and gone from the list.
  sent,
};

struct ScheduledItemFailure {
  qint64 atMillis = 0;
  QString error;
  // False when passes leave it alone until the user sends it by hand or the
  // app starts again (a channel where the user may not post).
  bool retriedAutomatically = true;
};

class ScheduledMessagesService : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  static constexpr std::chrono::milliseconds tickInterval{20'000};
  static constexpr qint64 retryAfterMillis = 45'000;

  // Without a repository nothing can be sent: every dispatch fails.
  explicit ScheduledMessagesService(ScheduledMessagesStore& store, ChatsRepository* repository = nullptr,
                                    Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~ScheduledMessagesService() override;

  int revision() const { return _revision; }
  // Whether the time has come by the service's clock.
  bool hasPassed(const QDateTime& at) const { return at.toMSecsSinceEpoch() <= _clock.nowMillis(); }
  ScheduledMessagesStore& store() { return _store; }

  // Copies the draft's files (off the UI thread; the copies replace its
  // paths), gives it a fresh "sch_" id, stores it and raises the revision. A file item with no file left and
  // a blank text fails with the state error "Нечего откладывать: файл не найден"; a failing copy or write
  // passes through.
  QCoro::Task<> schedule(ScheduledChatMessage draft);
  int countForChat(const QString& chatId) const;

  // Loads the user's list ("local" for an empty id) and, for a real user,
  // starts the tick and one pass without waiting for it, unless the caller
  // still has services to bind and starts them itself with `startSending`.
  QCoro::Task<> bindToUser(QString userId, bool startTick = true);
  // Starts the tick and one pass when bound to a real user and not ticking.
  void startSending();
  // Stops the tick; a running pass ends before its next item. For an account
  // change, so nothing of the old account goes out through the new one.
  void pause();
  // One pass over the due items; returns at once while another pass runs.
  QCoro::Task<> flushDue();
  // Sends the item now, whatever its time and last failure; the outcome is
  // read from `stateOf`.
  QCoro::Task<> sendNow(QString itemId);
  // Removes the item and its copies without sending it.
  QCoro::Task<> cancel(QString itemId);

  ScheduledItemState stateOf(const QString& itemId) const;
  std::optional<ScheduledItemFailure> failureOf(const QString& itemId) const;
  bool isTicking() const { return _tick != nullptr; }
  // Passes or sends still running, for callers that wait until they end.
  bool hasBackgroundWork() const { return *_runningCount > 0; }

 signals:
  void revisionChanged(int revision);
  // One event per successfully sent item, with that item's chat id.
  void sent(const QString& chatId);
  // An item started sending, failed or was sent.
  void itemStateChanged(const QString& itemId);

 protected:
  void bumpRevision();

 private:
  QCoro::Task<QStringList> copyFiles(QStringList paths);
  void armTick();
  void startPass();
  QCoro::Task<> runPass();
  bool waitsAfterFailure(const QString& itemId, qint64 nowMillis) const;
  QCoro::Task<> dispatch(ScheduledChatMessage item);
  QCoro::Task<> send(ScheduledChatMessage item);
  void recordFailure(const QString& itemId, ScheduledItemFailure failure);
  // The message id every try of the item posts under.
  QString messageIdFor(const QString& itemId);

  ScheduledMessagesStore& _store;
  ChatsRepository* _repository;
  Clock& _clock;
  int _revision = 0;
  std::unique_ptr<TimerHandle> _tick;
  bool _flushing = false;
  // Raised by every bind and pause; a pass stops once it changed.
  quint64 _generation = 0;
  std::shared_ptr<int> _runningCount = std::make_shared<int>(0);
  // Memory only: after a restart every due item is tried at once.
  QHash<QString, ScheduledItemFailure> _failures;
  QSet<QString> _dispatching;
  QSet<QString> _sentIds;
  // Item id to the message id its tries post under; memory only, like the
  // failures (after a restart a lost answer may still give a second copy).
  QHash<QString, QString> _messageIds;
};

}  // namespace lumex
