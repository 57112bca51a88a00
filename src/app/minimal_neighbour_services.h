#pragma once
// Stand-ins for the call and notification services until their own
// areas exist: no call ever in progress, and notifications that only keep what must be shown
// later.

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

class MinimalCallsService : public CallsService {
 public:
  explicit MinimalCallsService(CallsRegistryRoutines routines) : _routines(std::move(routines)) {}

  CallPhase phase() const override { return _phase; }
  std::optional<ActiveCallInfo> activeCall() const override { return _activeCall; }
  void addPhaseListener(std::function<void(CallPhase)> listener) override;
  void syncForegroundChat(std::optional<QString> chatId) override { _foregroundChatId = std::move(chatId); }
  QCoro::Task<> handleCallEvent(Json frame) override;
  void onWsReconnected() override {}
  QCoro::Task<> startOutgoingCall(QString chatId, QString peerName, bool video) override;
  QCoro::Task<> userHangUpAsync() override;
  bool uiOpen() const override { return _uiOpen; }
  void markUiOpen() override { _uiOpen = true; }
  void markUiClosed() override { _uiOpen = false; }
  bool wasLocallyEnded(const QString&) const override { return false; }

  // Sets the phase and the call as the call machinery would.
  void setPhase(CallPhase phase, std::optional<ActiveCallInfo> call = std::nullopt);
  const std::optional<QString>& foregroundChatId() const { return _foregroundChatId; }
  const QList<Json>& handledFrames() const { return _handledFrames; }

 private:
  CallsRegistryRoutines _routines;
  CallPhase _phase = CallPhase::idle;
  std::optional<ActiveCallInfo> _activeCall;
  std::optional<QString> _foregroundChatId;
  bool _uiOpen = false;
  QList<std::function<void(CallPhase)>> _listeners;
  QList<Json> _handledFrames;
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
