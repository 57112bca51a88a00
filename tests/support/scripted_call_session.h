#pragma once
// A call session that plays its part of the signalling without media: it
// makes SDP texts, reports one own candidate per description, and reports
// ICE and the peer connection connected once both descriptions are in place.
// The signalling tests use it so that each case shows the frames, not the
// media stack; the media call test uses the real session.

#include <qcoro/qcorotimer.h>

#include <QPointer>
#include <QTimer>

#include "core/errors/state_error.h"
#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"

namespace lumex::test {

class ScriptedCallSession : public CallSession {
 public:
  // Sessions made and not yet disposed, in the whole process.
  static inline int live = 0;
  static inline int made = 0;
  // Whether video sessions find a camera (none by default).
  static inline bool camera = false;
  // Whether sessions reach the peer once both descriptions are in place
  // (false: every network path is blocked).
  static inline bool connects = true;

  ScriptedCallSession(CallSessionCallbacks callbacks, bool video)
      : _callbacks(std::move(callbacks)), _video(video) {
    ++live;
    ++made;
  }
  ~ScriptedCallSession() override {
    if (!_disposed) --live;
  }

  bool video() const override { return _video; }
  bool muted() const override { return _muted; }
  bool videoEnabled() const override { return _videoEnabled; }
  bool remoteDescriptionSet() const override { return _remoteSet; }

  QCoro::Task<> init(QList<Json> iceServers, bool) override {
    servers = iceServers;
    co_return;
  }
  QCoro::Task<CallSessionDescription> createOffer() override {
    _localOffer = true;
    _localAnswer = false;
    _afterLocal();
    CallSessionDescription offer{QStringLiteral("offer"), _sdp(QStringLiteral("offer"))};
    co_return offer;
  }
  QCoro::Task<CallSessionDescription> createAnswer() override {
    if (!_remoteSet) throw StateError(QStringLiteral("Не удалось соединить звонок. Попробуйте ещё раз."));
    _localAnswer = true;
    _localOffer = false;
    _afterLocal();
    CallSessionDescription answer{QStringLiteral("answer"), _sdp(QStringLiteral("answer"))};
    co_return answer;
  }
  QCoro::Task<std::optional<CallSessionDescription>> currentLocalOffer() override { co_return std::nullopt; }
  QCoro::Task<bool> hasLocalOffer() override { co_return _localOffer; }
  QCoro::Task<bool> hasLocalAnswer() override { co_return _localAnswer; }
  QCoro::Task<bool> setRemoteSdp(QString type, QString sdp) override {
    // The type and the session-name line tell the descriptions apart.
    QString name;
    for (const QString& line : sdp.split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("s="))) name = line.trimmed();
    }
    remoteDescriptions.append(type + QLatin1Char(' ') + name);
    _remoteSet = true;
    _maybeConnect();
    co_return true;
  }
  QCoro::Task<> addIceCandidate(Json candidate) override {
    remoteCandidates.append(candidate);
    co_return;
  }
  QCoro::Task<CallSessionDescription> restartIce() override {
    ++iceRestarts;
    _localOffer = true;
    _localAnswer = false;
    CallSessionDescription offer{QStringLiteral("offer"), _sdp(QStringLiteral("restart"))};
    co_return offer;
  }
  QCoro::Task<> applyVideoQualityIfNeeded() override { co_return; }
  QCoro::Task<> applySpeakerRoute(bool) override { co_return; }
  void setMuted(bool muted) override { _muted = muted; }
  void setVideoEnabled(bool enabled) override { _videoEnabled = enabled; }
  QCoro::Task<> switchCamera() override { co_return; }
  void setVideoSinks(QVideoSink*, QVideoSink*) override {}
  bool hasLocalVideo() const override { return _video && camera; }
  bool hasRemoteVideo() const override { return false; }
  QCoro::Task<> dispose() override {
    if (!_disposed) {
      _disposed = true;
      --live;
    }
    // A pipeline that takes its time to stop.
    if (disposeTime.count() > 0) co_await QCoro::sleepFor(disposeTime);
    disposeFinished = true;
  }
  std::chrono::milliseconds disposeTime{0};
  bool disposeFinished = false;

  // Reports the ICE path lost (and, with `recovered`, found again at once).
  void reportIce(CallConnectionState state) {
    if (_callbacks.onIceConnectionState) _callbacks.onIceConnectionState(state);
  }

  QList<Json> servers;
  QStringList remoteDescriptions;
  QList<Json> remoteCandidates;
  int iceRestarts = 0;

 private:
  QString _sdp(const QString& kind) {
    return QStringLiteral("v=0\r\no=- %1 %2 IN IP4 127.0.0.1\r\ns=%3\r\nt=0 0\r\n")
        .arg(made)
        .arg(++_version)
        .arg(kind);
  }
  void _afterLocal() {
    Json candidate = Json::object();
    candidate["candidate"] = "candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host";
    candidate["sdpMid"] = "0";
    candidate["sdpMLineIndex"] = 0;
    // Gathered after the description is in place, as a real connection does.
    const CallSessionCallbacks callbacks = _callbacks;
    QTimer::singleShot(0, [callbacks, candidate, disposed = &_disposed, guard = _guard]() {
      if (!guard.expired() && !*disposed && callbacks.onIceCandidate) callbacks.onIceCandidate(candidate);
    });
    _maybeConnect();
  }
  void _maybeConnect() {
    if (!_remoteSet || !(_localOffer || _localAnswer) || _disposed || !connects) return;
    // Reported from the event loop, as a real connection does.
    const CallSessionCallbacks callbacks = _callbacks;
    QTimer::singleShot(0, [callbacks, disposed = &_disposed, guard = _guard]() {
      if (guard.expired() || *disposed) return;
      if (callbacks.onIceConnectionState) callbacks.onIceConnectionState(CallConnectionState::connected);
      if (callbacks.onConnectionState) callbacks.onConnectionState(CallConnectionState::connected);
    });
  }

  CallSessionCallbacks _callbacks;
  bool _video;
  bool _muted = false;
  bool _videoEnabled = true;
  bool _remoteSet = false;
  bool _localOffer = false;
  bool _localAnswer = false;
  bool _disposed = false;
  int _version = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::weak_ptr<bool> _guard = _alive;
};

// The ringback and route steps a call asked for, in order.
struct RecordedCallDevices {
  QStringList steps;
  CallDeviceHooks hooks() {
    CallDeviceHooks devices;
    devices.ringtoneStartOutgoing = [this](bool) -> QCoro::Task<> {
      steps << QStringLiteral("ringback");
      co_return;
    };
    devices.ringtoneStartIncoming = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("ring");
      co_return;
    };
    devices.ringtoneStop = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("stop");
      co_return;
    };
    devices.ringtoneStopPlayersOnly = [this]() -> QCoro::Task<> {
      steps << QStringLiteral("silence");
      co_return;
    };
    return devices;
  }
};

}  // namespace lumex::test
