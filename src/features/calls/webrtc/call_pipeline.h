#pragma once
// The GStreamer side of one call session: a pipeline around webrtcbin with
// the local capture branches and, as the peer's media arrives, one decoding
// branch per remote track. Callbacks from GStreamer's threads reach the UI
// thread only through `CallPipelineEvents`, posted to its receiver while the
// pipeline is attached; `detach` stops them before the pipeline goes away.
//
// Internal to the call session; nothing outside src/features/calls/webrtc
// includes it.

#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"

typedef struct _GstElement GstElement;

namespace lumex {

class TrackFeed;

// What a pipeline reports; every call arrives on the receiver's thread.
struct CallPipelineEvents {
  std::function<void(const Json&)> iceCandidate;
  std::function<void(int)> connectionState;     // GstWebRTCPeerConnectionState
  std::function<void(int)> iceConnectionState;  // GstWebRTCICEConnectionState
  // A remote track's decoding branch is up: kind "audio"/"video", a track id
  // stable for the m-line, and its feed.
  std::function<void(QString, QString, std::shared_ptr<TrackFeed>)> remoteTrack;
  // The microphone failed while the pipeline ran (its device went away, the
  // sound server stopped); said once.
  std::function<void()> microphoneLost;
};

// The answer to one asynchronous webrtcbin request.
struct CallPipelineReply {
  bool cancelled = false;
  QString error;
  QString sdp;  // create-offer/create-answer
};

// One webrtcbin request in flight; finished exactly once, by the reply, by
// `cancel` or when the request is dropped unanswered.
class PendingCallReply {
 public:
  PendingCallReply();
  ~PendingCallReply();
  QFuture<void> future() { return _promise.future(); }
  void finish(CallPipelineReply reply);
  void cancel();
  CallPipelineReply take();

 private:
  QMutex _mutex;
  QPromise<void> _promise;
  CallPipelineReply _reply;
  bool _finished = false;
};

// A capture source made from a launch-line fragment and opened (READY):
// null with the reason when the element is missing or the device does not
// open.
struct CaptureBin {
  GstElement* bin = nullptr;
  QString error;
};

class CallPipeline {
 public:
  // Makes GStreamer ready once per process; false when it cannot start or
  // the call elements are missing (the text says which).
  static bool ensureGstreamer(QString* error);
  // What a process's first call would pay once, done ahead: GStreamer
  // started, the call's plug-ins loaded and the DTLS certificate made.
  // Blocks for as long as that takes (up to seconds on a busy machine); once
  // per process, later calls return at once.
  static void warmUp();
  static CaptureBin openCapture(const QString& description);
  // Releases a capture that was not handed to a pipeline.
  static void dropCapture(CaptureBin& capture);

  // A pipeline with webrtcbin configured from the ICE server list (already
  // normalised); `audioSink` plays the peer's voice, through a playback
  // branch that runs from the start and whose echo the microphone's branch
  // cancels. With `localSetUp` (the
  // server and its ICE servers are on this machine), and on a machine whose
  // only network is loopback whatever the ICE servers, the ICE agent also
  // offers loopback host candidates, so two apps on a computer without a
  // network connect.
  CallPipeline(QObject* receiver, CallPipelineEvents events, const Json& iceServers, QString audioSink,
               bool localSetUp = false);
  // The ICE agent offers candidates on the loopback interface (tests).
  bool offersLoopback() const { return _offersLoopback; }
  ~CallPipeline();
  CallPipeline(const CallPipeline&) = delete;
  CallPipeline& operator=(const CallPipeline&) = delete;

  // Local senders, in m-line order; the pipeline takes the capture.
  void addAudioSender(CaptureBin& capture, std::shared_ptr<TrackFeed> feed);
  void addVideoSender(CaptureBin& capture, std::shared_ptr<TrackFeed> feed);
  void addVideoReceiver();

  std::shared_ptr<PendingCallReply> createDescription(bool offer);
  std::shared_ptr<PendingCallReply> setDescription(bool local, const QString& type, const QString& sdp);
  // The current or pending local description: (type, SDP text).
  std::optional<std::pair<QString, QString>> localDescription() const;
  QStringList remoteMids() const;
  void addIceCandidate(uint mlineIndex, const QString& candidate);
  // Raises the video encoder's bitrate and frame-rate limit; false without a
  // video encoder.
  bool setVideoQuality(int bitrate, int maxFrameRate);
  // Moves the camera to the next device that opens; nothing without another.
  // Throws StateError when none does and the old one does not reopen.
  void switchCamera();

  // A new reference to the pipeline, for `play` on another thread.
  GstElement* reference() const;
  // Sets a pipeline playing (opening its devices, which may block for as
  // long as a device takes to answer) and drops the reference; false when
  // it does not start.
  static bool play(GstElement* pipeline);

  // Stops callbacks and cancels the requests in flight.
  void detach();
  // Detaches and hands over the pipeline for `destroy` (on any thread).
  GstElement* release();
  // Stops and frees a released pipeline (or a capture never handed to one);
  // blocks until its threads end.
  static void destroy(GstElement* pipeline);

  struct Shared;

 private:
  std::shared_ptr<PendingCallReply> track(std::shared_ptr<PendingCallReply> reply);

  GstElement* _pipeline = nullptr;
  GstElement* _webrtc = nullptr;
  bool _offersLoopback = false;
  // The playback branch's echo probe, which the microphone's canceller uses.
  QString _echoProbeName;
  std::shared_ptr<Shared> _shared;
  QList<std::weak_ptr<PendingCallReply>> _pending;
};

}  // namespace lumex
