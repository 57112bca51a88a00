#pragma once
// The peer connection and media of one call attempt, as the call service
// drives it: the WebRTC session implements this, and the service never sees
// which library stands behind it. A session never touches signalling: it
// reports its own candidates, its connection states and its remote media
// through the callbacks it was made with, and returns the descriptions its
// owner sends as call frames.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"

class QVideoSink;

namespace lumex {

// A session description: "offer" or "answer" and the SDP text.
struct CallSessionDescription {
  QString type;
  QString sdp;
};

// The states a peer connection and its ICE transport report, in the names
// the call logic acts on.
enum class CallConnectionState {
  newState,
  checking,
  connecting,
  connected,
  completed,
  disconnected,
  failed,
  closed
};

struct CallSessionCallbacks {
  // One own ICE candidate: {"candidate", "sdpMid", "sdpMLineIndex"}.
  std::function<void(Json candidate)> onIceCandidate;
  // The remote media was (re)published.
  std::function<void()> onRemoteStream;
  std::function<void(CallConnectionState)> onConnectionState;
  std::function<void(CallConnectionState)> onIceConnectionState;
  // The microphone failed during the call, with the Russian text that says
  // so.
  std::function<void(QString text)> onMicrophoneLost;
};

class CallSession {
 public:
  virtual ~CallSession() = default;

  virtual bool video() const = 0;
  virtual bool muted() const = 0;
  virtual bool videoEnabled() const = 0;
  // A remote description has been applied.
  virtual bool remoteDescriptionSet() const = 0;

  // Makes the peer connection and captures local media; failures carry the
  // session's Russian texts.
  virtual QCoro::Task<> init(QList<Json> iceServers, bool video) = 0;
  virtual QCoro::Task<CallSessionDescription> createOffer() = 0;
  virtual QCoro::Task<CallSessionDescription> createAnswer() = 0;
  virtual QCoro::Task<std::optional<CallSessionDescription>> currentLocalOffer() = 0;
  virtual QCoro::Task<bool> hasLocalOffer() = 0;
  virtual QCoro::Task<bool> hasLocalAnswer() = 0;
  virtual QCoro::Task<bool> setRemoteSdp(QString type, QString sdp) = 0;
  virtual QCoro::Task<> addIceCandidate(Json candidate) = 0;
  virtual QCoro::Task<CallSessionDescription> restartIce() = 0;
  virtual QCoro::Task<> applyVideoQualityIfNeeded() = 0;
  virtual QCoro::Task<> applySpeakerRoute(bool on) = 0;
  virtual void setMuted(bool muted) = 0;
  virtual void setVideoEnabled(bool enabled) = 0;
  virtual QCoro::Task<> switchCamera() = 0;
  // The frames of the own camera and of the peer's video go to these sinks
  // (either may be null), also when the peer's video arrives later.
  virtual void setVideoSinks(QVideoSink* local, QVideoSink* remote) = 0;
  // The own camera's and the peer's video exist.
  virtual bool hasLocalVideo() const = 0;
  virtual bool hasRemoteVideo() const = 0;
  // Buffers the microphone delivered so far; none where the session cannot
  // tell.
  virtual std::optional<qint64> microphoneBuffers() const { return std::nullopt; }
  // Releases everything; never fails.
  virtual QCoro::Task<> dispose() = 0;
};

// Makes the session of one call attempt.
using CallSessionFactory =
    std::function<std::shared_ptr<CallSession>(CallSessionCallbacks callbacks, bool video)>;

}  // namespace lumex
