#pragma once
// The registry's realtime routing: the connection to the server and each
// decoded frame handed, typed as it was decoded, to the one service that
// owns its kind. What screens hear of it are the services' signals (the
// sync engine's fetched messages) and the facade's.

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QString>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "core/realtime/realtime_event.h"
#include "platform/lifetime.h"

namespace lumex {

class AppServices;
class AppServiceSet;
class AppSessionLifecycle;
class RealtimeClient;
class TimerHandle;

class AppRealtimeRouting {
 public:
  AppRealtimeRouting(AppServices& app, AppServiceSet& services, AppSessionLifecycle& session,
                     const Lifetime& lifetime);
  ~AppRealtimeRouting();
  AppRealtimeRouting(const AppRealtimeRouting&) = delete;
  AppRealtimeRouting& operator=(const AppRealtimeRouting&) = delete;

  QCoro::Task<> startRealtimeIfLoggedIn(bool force);
  QCoro::Task<> stopRealtime(bool clearPushToken);
  QCoro::Task<> reportSelfOnline(bool online);
  QCoro::Task<bool> ensureSignalingForCalls();
  QCoro::Task<> applyPeerIdentityRotated(Json payload);
  QCoro::Task<> handleRealtimeFrame(Json frame);
  QCoro::Task<> handleRealtimeEvent(realtime::Event event);
  void ensureCloudCallbacks();
  QCoro::Task<> syncChatsPull();
  void sendCallFrame(const Json& frame);
  RealtimeClient* realtime() const { return _realtime.get(); }
  // Frames of the running client are no longer handled.
  void stopListening();

 private:
  QCoro::Task<> _onRealtime(realtime::Connected event);
  // The whole call log again, then the open thread's chat re-read.
  QCoro::Task<> _refreshCallLog();
  QCoro::Task<> _onRealtime(realtime::Security event);
  QCoro::Task<> _onRealtime(realtime::Call event);
  QCoro::Task<> _onRealtime(realtime::NewMessage event);
  QCoro::Task<> _onRealtime(realtime::MessageUpdated event);
  QCoro::Task<> _onRealtime(realtime::MessageStatusChanged event);
  QCoro::Task<> _onRealtime(realtime::MessageDeletedForAll event);
  QCoro::Task<> _onRealtime(realtime::ChatCleared event);
  QCoro::Task<> _onRealtime(realtime::Typing event);
  QCoro::Task<> _onRealtime(realtime::Presence event);
  QCoro::Task<> _onRealtime(realtime::PeerIdentityRotated event);
  QCoro::Task<> _onRealtime(realtime::StoriesChanged event);
  QCoro::Task<> _onRealtime(realtime::GroupChanged event);
  QCoro::Task<> _onRealtime(realtime::KickedFromGroup event);
  QCoro::Task<> _onRealtime(realtime::ProfileUpdated event);
  QCoro::Task<> _onRealtime(realtime::OtherSync event);
  QCoro::Task<> _applyPeerIdentityRotated(QString peerUserId, QString peerDeviceId,
                                          std::optional<QString> identityKeyPublic,
                                          std::optional<QString> chatId);
  void _emitChatSynced(const QString& chatId);

  AppServices& _app;
  AppServiceSet& _s;
  AppSessionLifecycle& _session;
  const Lifetime& _lifetime;

  std::shared_ptr<RealtimeClient> _realtime;
  QMetaObject::Connection _realtimeSubscription;
  bool _cloudCallbacksReady = false;
  // The pre-key check a reconnection during a call put off.
  std::unique_ptr<TimerHandle> _deferredPreKeyCheck;
};

}  // namespace lumex
