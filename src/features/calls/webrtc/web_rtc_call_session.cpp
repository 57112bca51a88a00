/*
 * Runs one WebRTC call: opens the devices, drives a CallPipeline through offer, answer and
 * candidates, and passes its events to the callbacks. Call init first, as it builds the pipeline
 * that the SDP methods need; dispose ends the session and makes operations still waiting fail.
 * Blocking device work goes to a single worker thread, and the coroutines recheck after their
 * waits that the session still exists. When ICE has to restart, the pipeline is replaced while the
 * stream and track objects stay, and candidates arriving meanwhile are queued.
 */
#include "features/calls/webrtc/web_rtc_call_session.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>

#include "core/errors/state_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/call_audio_route.h"
#include "features/calls/webrtc/call_pipeline.h"
#include "features/calls/webrtc/sdp_text.h"
#include "features/calls/webrtc/track_feed.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString noMicrophoneText = QStringLiteral("Нет доступа к микрофону");
const QString noMicrophoneOrCameraText = QStringLiteral("Нет доступа к микрофону или камере");
const QString noLocalSdpText = QStringLiteral("Не удалось получить локальный SDP");
const QString connectFailedText = QStringLiteral("Не удалось соединить звонок. Попробуйте ещё раз.");
const QString badSdpTypeText = QStringLiteral("Неверный тип SDP: ");
const QString emptyRemoteSdpText = QStringLiteral("Пустой SDP от собеседника");
// An operation that outlived its session.
const QString disposedCode = QStringLiteral("call_session_disposed");

constexpr int activeVideoBitrate = 2'500'000;
constexpr int activeVideoFrameRate = 30;

// Returned by reference so that setDefaults can replace the value in place. While it is empty,
// defaults() falls back to system().
std::optional<CallMediaDevices>& installedDefaults() {
  static std::optional<CallMediaDevices> devices;
  return devices;
}

// A variable that is set but empty counts as set and yields an empty text. For
// LUMEX_CALL_VIDEO_SOURCE that means no camera, because init skips a blank video source.
QString environmentOr(const char* name, const QString& fallback) {
  return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

// Waits for a webrtcbin request; a request cancelled by `dispose` fails.
// The caller checks its own guard afterwards.
QCoro::Task<CallPipelineReply> awaitReply(const std::shared_ptr<PendingCallReply>& pending) {
  // The shared pointer belongs to the caller's frame, which stays alive while it awaits this task,
  // so the reply can still be taken after the wait even if the session is gone.
  QFuture<void> done = pending->future();
  co_await done;
  CallPipelineReply reply = pending->take();
  if (reply.cancelled) throw StateError(disposedCode);
  co_return reply;
}

// Device work (opening the microphone and camera, starting and stopping a
// pipeline) waits as long as a device or a sound server takes to answer, up
// to its own time-out: it runs here, one step at a time in the order asked
// (an old pipeline lets go of the devices before a new one opens them), and
// never on the UI thread. Never destroyed: its thread may be waiting on a
// device when the process ends.
QThreadPool* mediaThread() {
  static QThreadPool* pool = [] {
    auto* threads = new QThreadPool();
    threads->setMaxThreadCount(1);
    return threads;
  }();
  return pool;
}

}  // namespace

QFuture<void> WebRtcCallSession::prepare() {
  // The static makes the warm-up run once per process; later calls get the same future, finished
  // or not. It shares the media thread, so device work asked for afterwards waits behind it.
  static QFuture<void> prepared = QtConcurrent::run(mediaThread(), &CallPipeline::warmUp);
  return prepared;
}

namespace {

CaptureBin openOnMediaThread(QString description) { return CallPipeline::openCapture(description); }

// Lets go of a capture that no pipeline took, off the UI thread.
void dropLater(CaptureBin& capture) {
  if (!capture.bin) return;
  // The exchange moves ownership to the worker and leaves the bin null, so a second dropLater on
  // the same capture does nothing.
  QFuture<void> dropping =
      QtConcurrent::run(mediaThread(), &CallPipeline::destroy, std::exchange(capture.bin, nullptr));
  Q_UNUSED(dropping);
}

// Maps a raw state number to the enum. A negative number or one above `last` becomes `last`, so
// with the callers here an unknown state reads as closed.
template <typename E>
E stateFrom(int value, E last) {
  return value >= 0 && value <= int(last) ? E(value) : last;
}

}  // namespace

CallMediaDevices CallMediaDevices::system() {
  CallMediaDevices devices;
  devices.audioSource = environmentOr("LUMEX_CALL_AUDIO_SOURCE", QStringLiteral("pulsesrc"));
  devices.videoSource = environmentOr("LUMEX_CALL_VIDEO_SOURCE", QStringLiteral("v4l2src"));
  devices.audioSink = environmentOr("LUMEX_CALL_AUDIO_SINK", QStringLiteral("autoaudiosink"));
  return devices;
}

// The environment is read anew on each call, so a changed variable affects sessions made later.
CallMediaDevices CallMediaDevices::defaults() { return installedDefaults().value_or(system()); }

void CallMediaDevices::setDefaults(std::optional<CallMediaDevices> devices) {
  installedDefaults() = std::move(devices);
}

// The devices are copied into the session here; a later setDefaults does not change a session that
// already exists, not even when it rebuilds its pipeline.
WebRtcCallSession::WebRtcCallSession(Callbacks callbacks, bool video, QObject* parent)
    : WebRtcCallSession(std::move(callbacks), video, CallMediaDevices::defaults(), parent) {}

WebRtcCallSession::WebRtcCallSession(Callbacks callbacks, bool video, CallMediaDevices devices,
                                     QObject* parent)
    : QObject(parent), _callbacks(std::move(callbacks)), _video(video), _devices(std::move(devices)) {}

WebRtcCallSession::~WebRtcCallSession() {
  // Without `dispose` the pipeline stops here, on this thread.
  _pipeline.reset();
}

MediaStream* WebRtcCallSession::localStream() const { return _localStream; }

MediaStream* WebRtcCallSession::remoteStream() const { return _remoteStream; }

// For the start of an operation. The disposed code is kept distinct from other failures because
// makeLocalDescription and restartIce pass it on unchanged instead of retrying or rewording it.
void WebRtcCallSession::checkUsable() const {
  if (_disposed) throw StateError(disposedCode);
}

// After a wait: the session may be gone or disposed.
#define LUMEX_SESSION_RESUMED(guard)                                    \
  do {                                                                  \
    if (!(guard) || (guard)->_disposed) throw StateError(disposedCode); \
  } while (false)

std::unique_ptr<CallPipeline> WebRtcCallSession::makePipeline() {
  // The callbacks hold a QPointer, not `this`: an event that arrives after the session is deleted
  // finds null, and one that arrives after dispose is dropped by the _disposed test.
  QPointer<WebRtcCallSession> guard(this);
  CallPipelineEvents events;
  events.iceCandidate = [guard](const Json& candidate) {
    if (guard && !guard->_disposed && guard->_callbacks.onIceCandidate)
      guard->_callbacks.onIceCandidate(candidate);
  };
  events.connectionState = [guard](int state) {
    // The pipeline reports states as plain integers; stateFrom keeps an unexpected one within the
    // enum before it reaches the callback.
    if (guard && !guard->_disposed && guard->_callbacks.onConnectionState)
      guard->_callbacks.onConnectionState(stateFrom(state, PeerConnectionState::closed));
  };
  events.iceConnectionState = [guard](int state) {
    if (guard && !guard->_disposed && guard->_callbacks.onIceConnectionState)
      guard->_callbacks.onIceConnectionState(stateFrom(state, IceConnectionState::closed));
  };
  events.remoteTrack = [guard](QString kind, QString trackId, std::shared_ptr<TrackFeed> feed) {
    if (guard && !guard->_disposed) guard->onRemoteTrack(kind, trackId, std::move(feed));
  };
  events.microphoneLost = [guard]() {
    if (guard && !guard->_disposed && guard->_callbacks.onMicrophoneLost)
      guard->_callbacks.onMicrophoneLost(guard->_video ? noMicrophoneOrCameraText : noMicrophoneText);
  };
  // Reads _iceServers, so init must store the servers before it calls this. A rebuild uses the
  // same stored list again.
  return std::make_unique<CallPipeline>(this, std::move(events), _iceServers, _devices.audioSink,
                                        iceServersAreLocal(_iceServers));
}

QCoro::Task<> WebRtcCallSession::init(Json iceServers, bool video) {
  Q_UNUSED(video);  // fixed at construction
  checkUsable();
  QPointer<WebRtcCallSession> guard(this);
  co_await CallAudioRoute::prepareForWebRtc();
  LUMEX_SESSION_RESUMED(guard);
  QString missing;
  // The technical reason goes to the log only; the thrown text is the general one meant for the
  // user.
  if (!CallPipeline::ensureGstreamer(&missing)) {
    qWarning("calls: GStreamer is not usable: %s", qUtf8Printable(missing));
    throw StateError(connectFailedText);
  }
  _iceServers = normalizeIceServers(iceServers);
  _pipeline = makePipeline();
  // Desktop systems ask no permission: a microphone that does not open is
  // the refusal.
  QFuture<CaptureBin> microphoneOpened =
      QtConcurrent::run(mediaThread(), &openOnMediaThread, _devices.audioSource);
  CaptureBin audio = co_await microphoneOpened;
  // Disposal during the wait leaves a live capture that no pipeline owns. It has to be dropped
  // here, or the microphone would stay open.
  if (!guard || _disposed) {
    dropLater(audio);
    throw StateError(disposedCode);
  }
  if (!audio.bin) {
    qWarning("calls: the microphone does not open: %s", qUtf8Printable(audio.error));
    throw StateError(_video ? noMicrophoneOrCameraText : noMicrophoneText);
  }
  CaptureBin camera;
  // A blank video source skips the camera but keeps the call a video call: addLocalMedia then adds
  // a receiver for the peer's picture.
  if (_video && !_devices.videoSource.trimmed().isEmpty()) {
    // The camera at 640x480 first, then as it comes; without one the call
    // goes on with audio only.
    const QString scaled =
        _devices.videoSource +
        QStringLiteral(" ! videoconvert ! videoscale ! capsfilter caps=video/x-raw,width=640,height=480");
    const QStringList descriptions{scaled, _devices.videoSource};
    // For "v4l2src" the first try is "v4l2src ! videoconvert ! videoscale ! ..." with the 640x480
    // caps, the second is plain "v4l2src". The first one that opens ends the loop.
    for (const QString& description : descriptions) {
      QFuture<CaptureBin> cameraOpened = QtConcurrent::run(mediaThread(), &openOnMediaThread, description);
      camera = co_await cameraOpened;
      // By now two captures may be open without an owner, so both are dropped; dropLater ignores
      // the one whose bin is null.
      if (!guard || _disposed) {
        dropLater(audio);
        dropLater(camera);
        throw StateError(disposedCode);
      }
      if (camera.bin) {
        // Remembered so that a rebuild reopens the camera in the form that worked, without going
        // through the tries again.
        _cameraDescription = description;
        break;
      }
    }
  }
  _localStream = new MediaStream(QStringLiteral("local"), this);
  auto* audioTrack =
      new MediaStreamTrack(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("audio"));
  audioTrack->setFeed(std::make_shared<TrackFeed>());
  // setMuted and setVideoEnabled may have been called before the stream existed; their stored
  // choices take effect here.
  audioTrack->setEnabled(!_muted);
  _localStream->addTrack(audioTrack);
  if (camera.bin) {
    auto* videoTrack =
        new MediaStreamTrack(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("video"));
    videoTrack->setFeed(std::make_shared<TrackFeed>());
    videoTrack->setEnabled(_videoEnabled);
    _localStream->addTrack(videoTrack);
  }
  co_await addLocalMedia(audio, camera);
}

// Both captures are references into the caller's coroutine frame, so a caller must await this call
// while they are still in scope, as init and rebuildPipeline do. The local stream and its audio
// track must exist already.
QCoro::Task<> WebRtcCallSession::addLocalMedia(CaptureBin& audio, CaptureBin& camera) {
  QPointer<WebRtcCallSession> guard(this);
  // After a rebuild the tracks have new feeds, and a TrackFeed starts out enabled. The mute choice
  // is applied again before the microphone is connected.
  for (MediaStreamTrack* track : _localStream->audioTracks()) track->setEnabled(!_muted);
  _pipeline->addAudioSender(audio, _localStream->audioTracks().first()->feed());
  if (_video) {
    // Without a camera a video call still needs its video m-line, so that the peer's picture can
    // be received.
    if (camera.bin)
      _pipeline->addVideoSender(camera, _localStream->videoTracks().first()->feed());
    else
      _pipeline->addVideoReceiver();
  }
  // Playing opens the speaker too.
  QFuture<bool> playing = QtConcurrent::run(mediaThread(), &CallPipeline::play, _pipeline->reference());
  // The worker was given what reference() returned and not _pipeline itself, because dispose may
  // reset that pointer during this wait.
  const bool started = co_await playing;
  LUMEX_SESSION_RESUMED(guard);
  if (!started) throw StateError(connectFailedText);
}

QCoro::Task<SessionDescription> WebRtcCallSession::createOffer() {
  SessionDescription description = co_await makeLocalDescription(true);
  co_return description;
}

QCoro::Task<SessionDescription> WebRtcCallSession::createAnswer() {
  SessionDescription description = co_await makeLocalDescription(false);
  co_return description;
}

// Makes at most two attempts. Only negotiation errors and a missing local SDP are tried again; a
// second such failure becomes the general connect error, and other errors pass through as they
// are.
QCoro::Task<SessionDescription> WebRtcCallSession::makeLocalDescription(bool offer) {
  QPointer<WebRtcCallSession> guard(this);
  for (int attempt = 1;; ++attempt) {
    try {
      SessionDescription description = co_await localDescriptionAttempt(offer);
      co_return description;
    } catch (const StateError& error) {
      // The text is searched with contains because readBackLocal appends the description type in
      // brackets to it.
      const bool retry = error.message() != disposedCode &&
                         (isSdpNegotiationError(error.message()) || error.message().contains(noLocalSdpText));
      if (!retry) throw;
      if (attempt >= 2) throw StateError(connectFailedText);
    }
    // The pause stands outside the handler because C++ does not allow co_await inside a catch
    // block.
    co_await QCoro::sleepFor(std::chrono::milliseconds(120));
    LUMEX_SESSION_RESUMED(guard);
  }
}

QCoro::Task<SessionDescription> WebRtcCallSession::localDescriptionAttempt(bool offer) {
  checkUsable();
  if (!_pipeline) throw StateError(connectFailedText);
  QPointer<WebRtcCallSession> guard(this);
  const QString type = offer ? QStringLiteral("offer") : QStringLiteral("answer");
  std::shared_ptr<PendingCallReply> created = _pipeline->createDescription(offer);
  const CallPipelineReply reply = co_await awaitReply(created);
  LUMEX_SESSION_RESUMED(guard);
  // The prefix alone does not cause a retry: "create offer: ..." is tried again only when the
  // pipeline's own text holds one of the markers of isSdpNegotiationError.
  if (!reply.error.isEmpty())
    throw StateError(QStringLiteral("create ") + type + QStringLiteral(": ") + reply.error);
  const QStringList variants = sdpLineEndingVariants(reply.sdp);
  if (variants.isEmpty()) throw StateError(noLocalSdpText);
  SessionDescription description = co_await applyLocalVariants(type, variants, type);
  co_return description;
}

// Offers each line-ending form to the pipeline until one is accepted, then returns the description
// read back from the pipeline, not the text that was passed in.
QCoro::Task<SessionDescription> WebRtcCallSession::applyLocalVariants(QString type, QStringList variants,
                                                                      QString fallbackType) {
  QPointer<WebRtcCallSession> guard(this);
  QString refusal;
  bool applied = false;
  for (const QString& variant : variants) {
    // Checked on every pass, since a rebuild may have taken the pipeline away while the previous
    // variant was waiting for its reply.
    if (!_pipeline) throw StateError(disposedCode);
    std::shared_ptr<PendingCallReply> pending = _pipeline->setDescription(true, type, variant);
    const CallPipelineReply reply = co_await awaitReply(pending);
    LUMEX_SESSION_RESUMED(guard);
    if (reply.error.isEmpty()) {
      applied = true;
      break;
    }
    // The prefix is what lets isSdpNegotiationError recognise the refusal, and so makes
    // makeLocalDescription try again. When every variant fails, the last refusal is the one
    // thrown.
    refusal = reply.error.startsWith(QStringLiteral("setLocalDescription"))
                  ? reply.error
                  : QStringLiteral("setLocalDescription: ") + reply.error;
  }
  if (!applied) throw StateError(refusal);
  // Read back before the flags change: if this throws, they still describe the earlier state.
  SessionDescription description = readBackLocal(fallbackType);
  _localOfferSet = type == QStringLiteral("offer");
  _localAnswerSet = !_localOfferSet;
  co_return description;
}

// Reads the description the pipeline now holds, in LF form. With CRLF text the variants are CRLF
// then LF, and the loop passes over the first because it contains a CR.
SessionDescription WebRtcCallSession::readBackLocal(const QString& fallbackType) const {
  const auto local = _pipeline ? _pipeline->localDescription() : std::nullopt;
  const QStringList variants = sdpLineEndingVariants(local ? local->second : QString());
  if (variants.isEmpty())
    throw StateError(noLocalSdpText + QStringLiteral(" (") + fallbackType + QStringLiteral(")"));
  SessionDescription description;
  description.sdp = variants.first();
  for (const QString& variant : variants) {
    if (!variant.contains(QLatin1Char('\r'))) {
      description.sdp = variant;
      break;
    }
  }
  const QString type = local ? local->first.trimmed().toLower() : QString();
  // The pipeline's own type wins; the type asked for is used only when none is reported.
  description.type = type.isEmpty() ? fallbackType : type;
  return description;
}

QCoro::Task<std::optional<SessionDescription>> WebRtcCallSession::currentLocalOffer() {
  std::optional<SessionDescription> result;
  // The flag is needed besides the pipeline's text: a rebuild and dispose both clear it, so an
  // offer from before them is not returned.
  if (!_localOfferSet || !_pipeline || _disposed) co_return result;
  const auto local = _pipeline->localDescription();
  if (local && local->first.toLower() == QStringLiteral("offer") && !local->second.trimmed().isEmpty())
    result = SessionDescription{local->second, local->first};
  co_return result;
}

QCoro::Task<bool> WebRtcCallSession::hasLocalOffer() {
  const bool set = _localOfferSet;
  co_return set;
}

QCoro::Task<bool> WebRtcCallSession::hasLocalAnswer() {
  const bool set = _localAnswerSet;
  co_return set;
}

// Applies the peer's description, trying its line-ending forms in turn. True means it was applied
// or the connection already had one and was stable; anything else throws.
QCoro::Task<bool> WebRtcCallSession::setRemoteSdp(QString type, QString sdp) {
  checkUsable();
  QPointer<WebRtcCallSession> guard(this);
  const QString kind = type.trimmed().toLower();
  if (kind != QStringLiteral("offer") && kind != QStringLiteral("answer"))
    throw StateError(badSdpTypeText + kind);
  // Too long a text fails with the same message as an empty one, before any variants are built
  // from it.
  if (sdp.size() > maxSdpLength) throw StateError(emptyRemoteSdpText);
  const QStringList variants = sdpLineEndingVariants(sdp);
  if (variants.isEmpty()) throw StateError(emptyRemoteSdpText);
  // A new offer with other ICE credentials after an exchange is the peer's
  // ICE restart: answer it from a fresh pipeline (see restartIce).
  const QStringList ufrags = sdpIceUfrags(variants.first());
  // With stored fragments {"", "aaaa", "aaaa"}, an offer with {"", "bbbb", "bbbb"} leads to a
  // rebuild, while a repeated offer with the same ones does not. An answer never does, since it
  // replies to the pipeline already in place.
  if (kind == QStringLiteral("offer") && _remoteDescriptionSet && !_remoteIceUfrags.isEmpty() &&
      ufrags != _remoteIceUfrags) {
    co_await rebuildPipeline();
    LUMEX_SESSION_RESUMED(guard);
  }
  for (const QString& variant : variants) {
    // The pipeline is looked up anew for each variant because it can be replaced or removed during
    // a wait.
    if (!_pipeline) throw StateError(disposedCode);
    std::shared_ptr<PendingCallReply> pending = _pipeline->setDescription(false, kind, variant);
    const CallPipelineReply reply = co_await awaitReply(pending);
    LUMEX_SESSION_RESUMED(guard);
    if (reply.error.isEmpty()) {
      // Set before the flush, so that from now on addIceCandidate passes candidates straight on
      // instead of adding to the queue.
      _remoteDescriptionSet = true;
      _remoteIceUfrags = ufrags;
      co_await flushPendingCandidates();
      co_return true;
    }
    const QString refusal = QStringLiteral("setRemoteDescription: ") + reply.error;
    // A description that arrives twice is refused because signalling is already stable. Once a
    // remote description is in place this counts as success, and the stored fragments stay as they
    // were.
    if (refusal.contains(QStringLiteral("stable")) && _remoteDescriptionSet) co_return true;
  }
  throw StateError(connectFailedText);
}

// A candidate the peer sent early is kept only while the queue has room and
// its line could be added at all: a peer's flood before its description
// costs at most `maxPendingRemoteCandidates` short lines.
bool WebRtcCallSession::keepForLater(QList<Json>& queue, const Json& candidate) {
  // A candidate that is not kept is simply dropped: addIceCandidate does not look at the result,
  // so the peer's sender sees no error.
  if (queue.size() >= maxPendingRemoteCandidates) return false;
  if (readIceCandidate(candidate).candidate.size() > maxCandidateLength) return false;
  queue.append(candidate);
  return true;
}

QCoro::Task<> WebRtcCallSession::addIceCandidate(Json candidate) {
  checkUsable();
  // Tested first because _remoteDescriptionSet stays true during a rebuild, when there may be no
  // pipeline to add to.
  if (_rebuilding) {
    keepForLater(_rebuildCandidates, candidate);
    co_return;
  }
  if (!_remoteDescriptionSet) {
    keepForLater(_pendingRemoteCandidates, candidate);
    co_return;
  }
  addCandidateNow(candidate);
}

// Checks one candidate and hands it to the pipeline. An empty line is ignored without error; a
// malformed one throws, which the queue loops catch and log so that the rest still get added.
void WebRtcCallSession::addCandidateNow(const Json& candidate) {
  const IceCandidateInput input = readIceCandidate(candidate);
  if (input.candidate.isEmpty()) return;
  QString line = input.candidate.trimmed();
  // Some senders give the line in its SDP form: "a=candidate:1 ..." becomes "candidate:1 ...".
  if (line.startsWith(QStringLiteral("a="))) line = line.mid(2);
  // An inner line break would let one candidate carry further SDP lines, so it is refused along
  // with overlong lines.
  if (line.size() > maxCandidateLength || !line.startsWith(QStringLiteral("candidate:")) ||
      line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')))
    throw StateError(QStringLiteral("invalid_ice_candidate"));
  if (!_pipeline) throw StateError(disposedCode);
  // An explicit index takes precedence over the mid. Mid "1" among mids {"0", "1"} gives 1; an
  // unknown mid, or neither value, gives 0; an explicit -1 is refused below rather than replaced.
  qint64 index = -1;
  if (input.sdpMLineIndex) {
    index = *input.sdpMLineIndex;
  } else if (input.sdpMid) {
    index = _pipeline->remoteMids().indexOf(*input.sdpMid);
  }
  if (index < 0 && !input.sdpMLineIndex) index = 0;  // one bundled transport carries every m-line
  if (index < 0 || index > maxCandidateMLineIndex) throw StateError(QStringLiteral("invalid_ice_candidate"));
  _pipeline->addIceCandidate(uint(index), line);
}

QCoro::Task<> WebRtcCallSession::flushPendingCandidates() {
  // The queue is emptied before the loop, so no candidate can be added twice by a later flush.
  const QList<Json> queued = std::exchange(_pendingRemoteCandidates, {});
  for (const Json& candidate : queued) {
    try {
      addCandidateNow(candidate);
    } catch (const std::exception&) {
      // A bad candidate in the queue does not stop the others.
      logCaught(lumexCallsLog(), "add a queued ICE candidate", std::current_exception());
    }
  }
  co_return;
}

// GStreamer 1.22's webrtcbin cannot restart ICE on a running connection:
// neither a new offer with fresh ICE credentials nor a new DTLS handshake is
// possible on the same element. A restart therefore rebuilds the whole
// pipeline (capture, webrtcbin, decoding branches; the stream and track
// objects stay) and offers from it; the peer's session sees the offer's new
// ICE user fragment and rebuilds its own pipeline before answering (see
// setRemoteSdp), so both ends run a fresh ICE agent and DTLS session on the
// path that works now. Candidates that arrive during the rebuild are kept
// and handed to the new pipeline, which holds them until its descriptions
// are in place.
QCoro::Task<SessionDescription> WebRtcCallSession::restartIce() {
  // Unlike createOffer, a restart makes a single attempt, because each one would mean another
  // rebuild.
  checkUsable();
  QPointer<WebRtcCallSession> guard(this);
  co_await rebuildPipeline();
  LUMEX_SESSION_RESUMED(guard);
  std::shared_ptr<PendingCallReply> created = _pipeline->createDescription(true);
  const CallPipelineReply reply = co_await awaitReply(created);
  LUMEX_SESSION_RESUMED(guard);
  // An error reply is treated like unusable SDP: both leave the list empty and end in the same
  // failure.
  const QStringList variants = reply.error.isEmpty() ? sdpLineEndingVariants(reply.sdp) : QStringList();
  if (variants.isEmpty()) throw StateError(noLocalSdpText + QStringLiteral(" (ice-restart)"));
  try {
    SessionDescription description =
        co_await applyLocalVariants(QStringLiteral("offer"), variants, QStringLiteral("offer"));
    co_return description;
  } catch (const StateError& error) {
    // Disposal and a missing local SDP keep their own texts; other refusals become the general
    // connect error.
    if (error.message() == disposedCode || error.message().startsWith(noLocalSdpText)) throw;
    throw StateError(connectFailedText);
  }
}

// Replaces the pipeline in a fixed order: old one stopped, devices reopened, tracks given new
// feeds, media started, kept candidates added. Descriptions are left to the caller, who must set
// new ones.
QCoro::Task<> WebRtcCallSession::rebuildPipeline() {
  QPointer<WebRtcCallSession> guard(this);
  // From here addIceCandidate queues into _rebuildCandidates. The flag is cleared once the devices
  // have answered, or by dispose.
  _rebuilding = true;
  // release() takes the element out first, so that resetting the wrapper does not stop it on this
  // thread; the worker does that below.
  GstElement* old = _pipeline ? _pipeline->release() : nullptr;
  _pipeline.reset();
  // The old pipeline lets go of the microphone and camera before the new one
  // opens them.
  QFuture<void> stopped = QtConcurrent::run(mediaThread(), &CallPipeline::destroy, old);
  co_await stopped;
  LUMEX_SESSION_RESUMED(guard);
  _pipeline = makePipeline();
  QFuture<CaptureBin> microphoneOpened =
      QtConcurrent::run(mediaThread(), &openOnMediaThread, _devices.audioSource);
  CaptureBin audio = co_await microphoneOpened;
  if (!guard || _disposed) {
    dropLater(audio);
    throw StateError(disposedCode);
  }
  CaptureBin camera;
  // The camera is reopened only if one opened in init, and only with the description that worked
  // then.
  if (!_cameraDescription.isEmpty() && _localStream && !_localStream->videoTracks().isEmpty()) {
    QFuture<CaptureBin> cameraOpened =
        QtConcurrent::run(mediaThread(), &openOnMediaThread, _cameraDescription);
    camera = co_await cameraOpened;
    if (!guard || _disposed) {
      dropLater(audio);
      dropLater(camera);
      throw StateError(disposedCode);
    }
  }
  // Cleared before the microphone is checked, so that a failed reopening does not leave later
  // candidates queueing for a rebuild that has ended.
  _rebuilding = false;
  if (!audio.bin) {
    dropLater(camera);
    throw StateError(_video ? noMicrophoneOrCameraText : noMicrophoneText);
  }
  if (_localStream) {
    // Holders of a track pointer keep it across the rebuild; only the feed behind it is tied to
    // one pipeline and is replaced.
    for (MediaStreamTrack* track : _localStream->tracks()) track->setFeed(std::make_shared<TrackFeed>());
  }
  if (!camera.bin && _localStream) {
    // The camera did not come back: its track ends, and addLocalMedia sets up receiving only.
    for (MediaStreamTrack* track : _localStream->videoTracks()) track->stop();
  }
  co_await addLocalMedia(audio, camera);
  // The new pipeline has no local description yet, so the old flags no longer apply.
  _localOfferSet = false;
  _localAnswerSet = false;
  const QList<Json> kept = std::exchange(_rebuildCandidates, {});
  for (const Json& candidate : kept) {
    try {
      addCandidateNow(candidate);
    } catch (const std::exception&) {
      // A bad candidate does not stop the others on the rebuilt connection.
      logCaught(lumexCallsLog(), "add a kept ICE candidate", std::current_exception());
    }
  }
}

QCoro::Task<> WebRtcCallSession::applyVideoQualityIfNeeded() {
  // Returns quietly after dispose instead of throwing, as does a call without video.
  if (!_video || !_pipeline || _disposed) co_return;
  _pipeline->setVideoQuality(activeVideoBitrate, activeVideoFrameRate);
}

QCoro::Task<> WebRtcCallSession::applySpeakerRoute(bool on) {
  co_await CallAudioRoute::applySpeakerRoute(on);
}

void WebRtcCallSession::setMuted(bool muted) {
  // Stored even without a stream, so that init and addLocalMedia can apply it later.
  _muted = muted;
  if (!_localStream) return;
  for (MediaStreamTrack* track : _localStream->audioTracks()) track->setEnabled(!muted);
}

void WebRtcCallSession::setVideoEnabled(bool enabled) {
  _videoEnabled = enabled;
  if (!_localStream) return;
  for (MediaStreamTrack* track : _localStream->videoTracks()) track->setEnabled(enabled);
}

QCoro::Task<> WebRtcCallSession::switchCamera() {
  if (!_video || !_localStream || _localStream->videoTracks().isEmpty() || !_pipeline) co_return;
  _pipeline->switchCamera();
}

// Called for each track the pipeline reports. A known track id, as after a rebuild, gets the new
// feed on the existing track object instead of a second track.
void WebRtcCallSession::onRemoteTrack(const QString& kind, const QString& trackId,
                                      std::shared_ptr<TrackFeed> feed) {
  if (!_remoteStream) _remoteStream = new MediaStream(QStringLiteral("remote"), this);
  MediaStreamTrack* track = _remoteStream->trackById(trackId);
  if (!track) {
    track = new MediaStreamTrack(trackId, kind);
    _remoteStream->addTrack(track);
  }
  track->setFeed(std::move(feed));
  publishRemoteStream();
}

// Runs once per reported track, so a call with sound and picture publishes the same stream pointer
// at least twice, and listeners must accept the repeat.
void WebRtcCallSession::publishRemoteStream() {
  if (!_remoteStream) return;
  for (MediaStreamTrack* track : _remoteStream->tracks()) track->setEnabled(true);
  // The signal goes out before the callback, and only until dispose has announced the end of
  // stream events.
  if (_remoteEventsOpen) emit remoteStreamPublished(_remoteStream);
  if (_callbacks.onRemoteStream) _callbacks.onRemoteStream(_remoteStream);
}

QCoro::Task<> WebRtcCallSession::dispose() {
  if (_disposed) co_return;
  // Set before anything else: waiting coroutines fail at their next check, pipeline events are
  // dropped, and a second dispose returns at once without waiting for the first.
  _disposed = true;
  _rebuilding = false;
  QPointer<WebRtcCallSession> guard(this);
  GstElement* old = _pipeline ? _pipeline->release() : nullptr;
  _pipeline.reset();
  // Tracks are stopped before the pipeline is, so no more sound or picture passes while the worker
  // is still shutting it down.
  for (MediaStream* stream : {_localStream, _remoteStream}) {
    if (!stream) continue;
    for (MediaStreamTrack* track : stream->tracks()) {
      track->setEnabled(false);
      track->stop();
    }
  }
  // Joins the same one-thread queue as the openings, so a device opening already under way
  // finishes before this teardown starts.
  QFuture<void> stopped = QtConcurrent::run(mediaThread(), &CallPipeline::destroy, old);
  _remoteDescriptionSet = false;
  _localOfferSet = false;
  _localAnswerSet = false;
  co_await stopped;
  // The session may have been deleted during the wait; from here on its members are touched only
  // if it still exists.
  if (!guard) co_return;
  // Pointers to the members, because each one is set to null here. deleteLater leaves the objects
  // valid for code still on the stack.
  for (MediaStream** stream : {&_localStream, &_remoteStream}) {
    if (*stream) (*stream)->deleteLater();
    *stream = nullptr;
  }
  if (_remoteEventsOpen) {
    // Cleared before the signal, so that a slot which publishes or disposes again cannot cause a
    // second closing signal.
    _remoteEventsOpen = false;
    emit remoteStreamEventsClosed();
  }
}

}  // namespace lumex
