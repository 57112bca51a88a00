#include "features/chats/data/scheduled_messages_service.h"

#include <qcoro/qcorofuture.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

#include "core/errors/state_error.h"

namespace lumex {

ScheduledMessagesService::ScheduledMessagesService(ScheduledMessagesStore& store, Clock& clock,
                                                   QObject* parent)
    : QObject(parent), _store(store), _clock(clock) {}

int ScheduledMessagesService::countForChat(const QString& chatId) const {
  return static_cast<int>(_store.forChat(chatId).size());
}

void ScheduledMessagesService::bumpRevision() {
  ++_revision;
  emit revisionChanged(_revision);
}

QCoro::Task<> ScheduledMessagesService::schedule(ScheduledChatMessage draft) {
  QPointer<ScheduledMessagesService> self(this);
  // The account may switch while the files are copied; the item belongs to
  // the one that scheduled it (its copies are in that one's folder too).
  const QString scope = _store.scope();
  const QStringList copies = co_await copyFiles(draft.localPaths);
  if (!self) co_return;
  if (draft.kind != ScheduledPayloadKind::text && copies.isEmpty() && draft.text.trimmed().isEmpty())
    throw StateError(QStringLiteral("Нечего откладывать: файл не найден"));
  ScheduledChatMessage item = std::move(draft);
  item.id = QStringLiteral("sch_") + QString::number(_clock.nowMicros());
  item.localPaths = copies;
  _store.upsertInScope(scope, item);
  bumpRevision();
}

QCoro::Task<QStringList> ScheduledMessagesService::copyFiles(QStringList paths) {
  if (paths.isEmpty()) co_return QStringList();
  const QString folder = _store.filesDirectory();
  // Names are fixed here, on the UI thread, so the worker needs no clock.
  QList<std::pair<QString, QString>> jobs;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const QString& source = paths.at(i);
    if (!QFileInfo(source).isFile()) continue;
    const QString name = QString::number(_clock.nowMicros()) + QLatin1Char('_') + QString::number(i) +
                         QLatin1Char('_') + QFileInfo(source).fileName();
    jobs.append({source, folder + QLatin1Char('/') + name});
  }
  // Files may be large; copying runs off the UI thread. The future is named
  // before it is awaited: GCC mishandles lambda temporaries inside co_await.
  QFuture<QString> copying = QtConcurrent::run([jobs]() -> QString {
    for (const auto& [source, target] : jobs) {
      QFile file(source);
      if (!file.copy(target)) return QStringLiteral("cannot copy %1: %2").arg(source, file.errorString());
    }
    return QString();
  });
  const QString failure = co_await std::move(copying);
  if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
  QStringList copies;
  for (const auto& job : jobs) copies.append(job.second);
  co_return copies;
}

}  // namespace lumex
