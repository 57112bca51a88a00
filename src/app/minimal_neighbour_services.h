#pragma once
// Stand-ins for the call recording and call history services until their own
// areas exist: a recording scope and a history refresh that only reads the
// server's list.

#include <QList>
#include <QSet>

#include "app/neighbour_services.h"

namespace lumex {

class KorvoApi;

class MinimalCallRecording : public CallRecordingService {
 public:
  QCoro::Task<> bindToUser(QString userId) override;
  const QString& scope() const { return _scope; }

 private:
  QString _scope = QStringLiteral("local");
};

class MinimalCallsHistory : public CallsHistoryService {
 public:
  explicit MinimalCallsHistory(KorvoApi& api) : _api(api) {}
  QCoro::Task<> syncGlobal() override;
  QCoro::Task<> syncChat(QString chatId) override;

 private:
  KorvoApi& _api;
};

}  // namespace lumex
