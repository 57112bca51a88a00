#pragma once
// Stand-ins for the call, notification and story services until their own
// areas exist: no call ever in progress, notifications that only keep what must be shown
// later, and a story refresh that only reads the server's lists.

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

class MinimalPushNotifications : public PushNotificationService {
 public:
  explicit MinimalPushNotifications(KorvoApi& api) : _api(api) {}

  QCoro::Task<> initialize() override;
  QCoro::Task<> clearRegisteredToken() override;
  QCoro::Task<> processPendingNotificationActions() override { co_return; }
  QCoro::Task<> processPendingChatOpen() override;
  QCoro::Task<> processPendingDeviceLogin() override;
  QCoro::Task<> processPendingLoginCode() override;
  QCoro::Task<> presentLoginCode(Json frame) override;
  QCoro::Task<> presentNewDeviceLogin(Json frame) override;
  QCoro::Task<> restorePendingIncomingCallUi() override { co_return; }
  QCoro::Task<> clearPendingCall() override { co_return; }
  QCoro::Task<> dismissIncomingCallUi(std::optional<QString>) override { co_return; }
  QCoro::Task<> showMissedCallNotification(Json) override { co_return; }
  QCoro::Task<> persistPendingChatOpen(QString chatId, QString title) override;
  QCoro::Task<> dismissDeviceLoginNotification(QString) override { co_return; }
  QCoro::Task<bool> revokeNewDeviceFromAlert(Json data) override;
  QCoro::Task<> showNewMessageNotification(QString, QString) override { co_return; }

  bool initialized() const { return _initialized; }
  const std::optional<std::pair<QString, QString>>& pendingChatOpen() const { return _pendingChatOpen; }

 private:
  KorvoApi& _api;
  bool _initialized = false;
  std::optional<std::pair<QString, QString>> _pendingChatOpen;
  std::optional<Json> _pendingDeviceLogin;
  std::optional<Json> _pendingLoginCode;
  QSet<QString> _presentedDevices;
};

class MinimalIncomingMessageNotifier : public IncomingMessageNotifier {
 public:
  QCoro::Task<> onRealtimeNewMessage(QString chatId, QString messageId) override;
  // What reached the notifier, in order (chat id, message id).
  const QList<std::pair<QString, QString>>& received() const { return _received; }

 private:
  QList<std::pair<QString, QString>> _received;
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

class MinimalStatuses : public StatusesService {
 public:
  explicit MinimalStatuses(KorvoApi& api) : _api(api) {}
  QCoro::Task<> syncFromServer(QString userId) override;
  int storyCount() const { return _storyCount; }

 private:
  KorvoApi& _api;
  int _storyCount = 0;
};

}  // namespace lumex
