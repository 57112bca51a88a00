#pragma once
// Schedules messages for later and counts a chat's scheduled items; screens
// watch `revision`, raised after every change of the list.

#include <qcoro/qcorotask.h>

#include <QObject>

#include "features/chats/data/scheduled_messages_store.h"
#include "platform/clock.h"

namespace lumex {

class ScheduledMessagesService : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

 public:
  explicit ScheduledMessagesService(ScheduledMessagesStore& store, Clock& clock = Clock::system(),
                                    QObject* parent = nullptr);

  int revision() const { return _revision; }
  ScheduledMessagesStore& store() { return _store; }

  // Copies the draft's files (off the UI thread; the copies replace its
  // paths), gives it a fresh "sch_" id, stores it and raises the revision. A file item with no file left and
  // a blank text fails with the state error "Нечего откладывать: файл не найден"; a failing copy or write
  // passes through.
  QCoro::Task<> schedule(ScheduledChatMessage draft);
  int countForChat(const QString& chatId) const;

 signals:
  void revisionChanged(int revision);

 protected:
  void bumpRevision();

 private:
  QCoro::Task<QStringList> copyFiles(QStringList paths);

  ScheduledMessagesStore& _store;
  Clock& _clock;
  int _revision = 0;
};

}  // namespace lumex
