#pragma once
// One WebRTC peer connection for one call attempt, on GStreamer's webrtcbin:
// Opus audio and VP8 video captured from the default microphone and camera,
// offers and answers, the peer's SDP and ICE candidates (kept until the
// peer's description is in place), recovery of a lost ICE path, and the one
// stream that gathers the peer's tracks for the call screen.
//
// The session never talks to the server: local candidates and connection
// states go to the callbacks given at construction, descriptions are
// returned to the owner. Everything runs on the UI thread but the device
// work (opening the microphone and camera, starting and stopping the
// pipeline), which waits on a media thread of its own for as long as a
// device or a sound server takes; GStreamer's threads only post to the UI
// thread. Failures are StateErrors with Russian user texts.
//
// A session serves one attempt and is not used after `dispose`. Deleting it
// without `dispose` releases the pipeline synchronously.

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/calls/webrtc/ice_servers.h"
#include "features/calls/webrtc/media_stream.h"

namespace lumex {

class CallPipeline;
struct CaptureBin;
class TrackFeed;

enum class PeerConnectionState { fresh, connecting, connected, disconnected, failed, closed };
enum class IceConnectionState { fresh, checking, connected, completed, failed, disconnected, closed };

// An SDP text with its type, "offer" or "answer".
struct SessionDescription {
  QString sdp;
  QString type;
  bool operator==(const SessionDescription&) const = default;
};

// Where a session captures and plays its media, as GStreamer launch-line
// fragments (one element or a chain ending in a source's or starting in a
// sink's pad). An empty video source means the machine has no camera.
// LUMEX_CALL_AUDIO_SOURCE, LUMEX_CALL_VIDEO_SOURCE and LUMEX_CALL_AUDIO_SINK
// override the system's defaults (a person testing without devices uses the
// test sources).
struct CallMediaDevices {
  QString audioSource;
  QString videoSource;
  QString audioSink;

  // The default microphone, camera and speaker of this machine.
  static CallMediaDevices system();
  // Sessions made without explicit devices use these: the system's until a
  // test or a benchmark installs others (std::nullopt restores them).
  static CallMediaDevices defaults();
  static void setDefaults(std::optional<CallMediaDevices> devices);
};

class WebRtcCallSession : public QObject {
  Q_OBJECT

 public:
  // Candidates kept before the peer's description (or during a rebuild);
  // later ones are dropped.
  static constexpr int maxPendingRemoteCandidates = 64;

  struct Callbacks {
    // A local candidate: {"candidate", "sdpMid", "sdpMLineIndex"}.
    std::function<void(const Json&)> onIceCandidate;
    // The remote stream, each time it is published.
    std::function<void(MediaStream*)> onRemoteStream;
    std::function<void(PeerConnectionState)> onConnectionState;
    std::function<void(IceConnectionState)> onIceConnectionState;
    // The microphone failed during the call (its device went away, the
    // sound server stopped), with the text that says so.
    std::function<void(QString)> onMicrophoneLost;
  };

  // Starts, once per process, the work a first call would otherwise wait
  // for (GStreamer, the call's plug-ins, the DTLS certificate) on the media
  // thread, ahead of the sessions that queue behind it there.
  static QFuture<void> prepare();

  WebRtcCallSession(Callbacks callbacks, bool video, QObject* parent = nullptr);
  WebRtcCallSession(Callbacks callbacks, bool video, CallMediaDevices devices, QObject* parent = nullptr);
  ~WebRtcCallSession() override;

  bool video() const { return _video; }
  bool muted() const { return _muted; }
  bool videoEnabled() const { return _videoEnabled; }
  bool remoteDescriptionSet() const { return _remoteDescriptionSet; }
  // Owned by the session; gone (null) after `dispose`.
  MediaStream* localStream() const;
  MediaStream* remoteStream() const;

  // Makes the peer connection, checks for the microphone, captures and adds
  // the local media. Throws "Нет доступа к микрофону" (or "... или камере" in
  // a video call) without a usable microphone.
  QCoro::Task<> init(Json iceServers, bool video);
  QCoro::Task<SessionDescription> createOffer();
  QCoro::Task<SessionDescription> createAnswer();
  // The offer already applied, if this session made one.
  QCoro::Task<std::optional<SessionDescription>> currentLocalOffer();
  QCoro::Task<bool> hasLocalOffer();
  QCoro::Task<bool> hasLocalAnswer();
  // Applies the peer's description, then the candidates kept for it.
  QCoro::Task<bool> setRemoteSdp(QString type, QString sdp);
  // Adds the peer's candidate now, or keeps it until a remote description is
  // applied (at most `maxPendingRemoteCandidates`).
  QCoro::Task<> addIceCandidate(Json candidate);
  // A new offer that lets a lost ICE path recover (see the source for how).
  QCoro::Task<SessionDescription> restartIce();
  // Raises the video encoder to 2.5 Mbit/s and at most 30 frames/s.
  QCoro::Task<> applyVideoQualityIfNeeded();
  QCoro::Task<> applySpeakerRoute(bool on);
  void setMuted(bool muted);
  void setVideoEnabled(bool enabled);
  // Moves the camera on to the machine's next camera; nothing happens with
  // one camera or none.
  QCoro::Task<> switchCamera();
  // Releases every GStreamer element; never fails, may be called twice and
  // while another operation waits (that operation then fails).
  QCoro::Task<> dispose();

  // False once `dispose` closed the remote-stream events.
  bool remoteStreamEventsOpen() const { return _remoteEventsOpen; }
  // Kept candidates (tests).
  int pendingRemoteCandidateCount() const { return int(_pendingRemoteCandidates.size()); }

 signals:
  // remoteStreamEvents: one event per publication of the remote stream.
  void remoteStreamPublished(lumex::MediaStream* stream);
  // The end of remoteStreamEvents.
  void remoteStreamEventsClosed();

 private:
  std::unique_ptr<CallPipeline> makePipeline();
  QCoro::Task<> addLocalMedia(CaptureBin& audio, CaptureBin& camera);
  QCoro::Task<SessionDescription> makeLocalDescription(bool offer);
  QCoro::Task<SessionDescription> localDescriptionAttempt(bool offer);
  QCoro::Task<SessionDescription> applyLocalVariants(QString type, QStringList variants,
                                                     QString fallbackType);
  SessionDescription readBackLocal(const QString& fallbackType) const;
  void addCandidateNow(const Json& candidate);
  static bool keepForLater(QList<Json>& queue, const Json& candidate);
  QCoro::Task<> flushPendingCandidates();
  QCoro::Task<> rebuildPipeline();
  void onRemoteTrack(const QString& kind, const QString& trackId, std::shared_ptr<TrackFeed> feed);
  void publishRemoteStream();
  void checkUsable() const;

  Callbacks _callbacks;
  bool _video;
  CallMediaDevices _devices;
  std::unique_ptr<CallPipeline> _pipeline;
  MediaStream* _localStream = nullptr;
  MediaStream* _remoteStream = nullptr;
  bool _remoteEventsOpen = true;
  bool _muted = false;
  bool _videoEnabled = true;
  bool _remoteDescriptionSet = false;
  bool _localOfferSet = false;
  bool _localAnswerSet = false;
  bool _disposed = false;
  bool _rebuilding = false;
  QList<Json> _pendingRemoteCandidates;
  QList<Json> _rebuildCandidates;
  Json _iceServers;
  // The camera as it opened (with or without scaling); empty without one.
  QString _cameraDescription;
  // The ICE user fragments of the peer's last applied description.
  QStringList _remoteIceUfrags;
};

}  // namespace lumex
