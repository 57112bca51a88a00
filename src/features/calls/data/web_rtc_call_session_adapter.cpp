/*
 * Puts a WebRTC session behind the call service's interface, translating states and session
 * descriptions and forwarding the remaining work. What it adds is keeping the two video sinks on
 * the current tracks: `init`, `switchCamera`, an arriving remote stream and a change of sinks all
 * run `_attachSinks`, which compares the session's first video track with the one it attached
 * last. The functions at the end supply the service with a factory for these sessions and with
 * hooks into the desktop's ringtone, audio route and proximity classes.
 */
#include "features/calls/data/web_rtc_call_session_adapter.h"

#include <QVideoSink>

#include "features/calls/data/call_audio_route.h"
#include "features/calls/data/call_ringtone.h"
#include "features/calls/data/desktop_call_media.h"
#include "features/calls/data/voice_playback_helper.h"

namespace lumex {

namespace {

CallConnectionState fromPeer(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::fresh:
      return CallConnectionState::newState;
    case PeerConnectionState::connecting:
      return CallConnectionState::connecting;
    case PeerConnectionState::connected:
      return CallConnectionState::connected;
    case PeerConnectionState::disconnected:
      return CallConnectionState::disconnected;
    case PeerConnectionState::failed:
      return CallConnectionState::failed;
    case PeerConnectionState::closed:
      return CallConnectionState::closed;
  }
  // A value that matches no case above counts as closed.
  return CallConnectionState::closed;
}

// `checking` and `completed` come only from this conversion, not from the peer one. They are kept
// apart from connecting and connected, so whoever handles the ICE callback has to expect them.
CallConnectionState fromIce(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::fresh:
      return CallConnectionState::newState;
    case IceConnectionState::checking:
      return CallConnectionState::checking;
    case IceConnectionState::connected:
      return CallConnectionState::connected;
    case IceConnectionState::completed:
      return CallConnectionState::completed;
    case IceConnectionState::failed:
      return CallConnectionState::failed;
    case IceConnectionState::disconnected:
      return CallConnectionState::disconnected;
    case IceConnectionState::closed:
      return CallConnectionState::closed;
  }
  return CallConnectionState::closed;
}

CallSessionDescription toCall(const SessionDescription& description) {
  return CallSessionDescription{description.type, description.sdp};
}

// A missing stream gives 0, just like a stream whose tracks have delivered nothing. Two tracks
// with 120 and 30 buffers give 150.
qint64 buffersOf(const MediaStream* stream, bool video) {
  qint64 count = 0;
  if (!stream) return 0;
  const QList<MediaStreamTrack*> tracks = video ? stream->videoTracks() : stream->audioTracks();
  for (const MediaStreamTrack* track : tracks) count += track->bufferCount();
  return count;
}

}  // namespace

WebRtcCallSessionAdapter::WebRtcCallSessionAdapter(CallSessionCallbacks callbacks, bool video,
                                                   std::optional<CallMediaDevices> devices) {
  // Each wrapper holds its own copy of `callbacks`, because the constructor's parameter is gone by
  // the time they run. A callback left unset is skipped.
  WebRtcCallSession::Callbacks own;
  own.onIceCandidate = [callbacks](const Json& candidate) {
    if (callbacks.onIceCandidate) callbacks.onIceCandidate(candidate);
  };
  // This wrapper also captures `this` and reaches `_session` through `_attachSinks`, so it may run
  // only once `_session` is assigned and while the adapter lives. The sinks are attached first, so
  // the service hears of the stream with its video already connected.
  own.onRemoteStream = [this, callbacks](MediaStream*) {
    // The peer's video may have come with this publication.
    _attachSinks();
    if (callbacks.onRemoteStream) callbacks.onRemoteStream();
  };
  own.onConnectionState = [callbacks](PeerConnectionState state) {
    if (callbacks.onConnectionState) callbacks.onConnectionState(fromPeer(state));
  };
  own.onIceConnectionState = [callbacks](IceConnectionState state) {
    if (callbacks.onIceConnectionState) callbacks.onIceConnectionState(fromIce(state));
  };
  own.onMicrophoneLost = [callbacks](const QString& text) {
    if (callbacks.onMicrophoneLost) callbacks.onMicrophoneLost(text);
  };
  _session = std::make_unique<WebRtcCallSession>(std::move(own), video,
                                                 devices.value_or(CallMediaDevices::defaults()));
}

WebRtcCallSessionAdapter::~WebRtcCallSessionAdapter() = default;

QCoro::Task<> WebRtcCallSessionAdapter::init(QList<Json> iceServers, bool video) {
  // Starting from an array means an empty server list is passed on as an empty array.
  Json servers = Json::array();
  for (const Json& server : iceServers) servers.push_back(server);
  co_await _session->init(servers, video);
  // Sinks set before `init` may have found no track; they are attached now to the tracks the
  // session has.
  _attachSinks();
}

QCoro::Task<CallSessionDescription> WebRtcCallSessionAdapter::createOffer() {
  const SessionDescription offer = co_await _session->createOffer();
  co_return toCall(offer);
}

QCoro::Task<CallSessionDescription> WebRtcCallSessionAdapter::createAnswer() {
  const SessionDescription answer = co_await _session->createAnswer();
  co_return toCall(answer);
}

QCoro::Task<std::optional<CallSessionDescription>> WebRtcCallSessionAdapter::currentLocalOffer() {
  const std::optional<SessionDescription> offer = co_await _session->currentLocalOffer();
  std::optional<CallSessionDescription> result;
  if (offer) result = toCall(*offer);
  co_return result;
}

QCoro::Task<bool> WebRtcCallSessionAdapter::hasLocalOffer() {
  const bool has = co_await _session->hasLocalOffer();
  co_return has;
}

QCoro::Task<bool> WebRtcCallSessionAdapter::hasLocalAnswer() {
  const bool has = co_await _session->hasLocalAnswer();
  co_return has;
}

QCoro::Task<bool> WebRtcCallSessionAdapter::setRemoteSdp(QString type, QString sdp) {
  const bool applied = co_await _session->setRemoteSdp(type, sdp);
  co_return applied;
}

QCoro::Task<> WebRtcCallSessionAdapter::addIceCandidate(Json candidate) {
  co_await _session->addIceCandidate(candidate);
}

QCoro::Task<CallSessionDescription> WebRtcCallSessionAdapter::restartIce() {
  const SessionDescription offer = co_await _session->restartIce();
  co_return toCall(offer);
}

QCoro::Task<> WebRtcCallSessionAdapter::applyVideoQualityIfNeeded() {
  co_await _session->applyVideoQualityIfNeeded();
}

QCoro::Task<> WebRtcCallSessionAdapter::applySpeakerRoute(bool on) {
  co_await _session->applySpeakerRoute(on);
}

QCoro::Task<> WebRtcCallSessionAdapter::switchCamera() {
  co_await _session->switchCamera();
  // If the switch produced a different track, the local sink moves to it; if the track is the
  // same, nothing happens.
  _attachSinks();
}

QCoro::Task<> WebRtcCallSessionAdapter::dispose() {
  // The sinks come off their tracks before the session is torn down. With both sink pointers null,
  // a later `_attachSinks` has nothing to attach.
  setVideoSinks(nullptr, nullptr);
  co_await _session->dispose();
}

void WebRtcCallSessionAdapter::setVideoSinks(QVideoSink* local, QVideoSink* remote) {
  // Detaching needs the old track and the old sink together, so it has to come before either
  // pointer is overwritten.
  if (_localTrack && _localSink) _localTrack->detachVideoSink(_localSink);
  if (_remoteTrack && _remoteSink) _remoteTrack->detachVideoSink(_remoteSink);
  // Clearing the tracks makes `_attachSinks` see a change. If the same track were still stored, it
  // would return early and the new sink would get no frames.
  _localTrack = nullptr;
  _remoteTrack = nullptr;
  _localSink = local;
  _remoteSink = remote;
  _attachSinks();
}

void WebRtcCallSessionAdapter::_attachSinks() {
  // When the track changes from A to B, the sink leaves A, B is stored and the sink joins B;
  // another run with B returns at once. A stream that is missing or has no video gives a null
  // track, which only detaches. The `QPointer` members turn null when a track or sink is
  // destroyed, so a dead one is not called.
  const auto follow = [](MediaStream* stream, QPointer<QVideoSink>& sink,
                         QPointer<MediaStreamTrack>& attached) {
    MediaStreamTrack* track = stream ? stream->firstVideoTrack() : nullptr;
    if (track == attached) return;
    if (attached && sink) attached->detachVideoSink(sink);
    attached = track;
    if (attached && sink) attached->attachVideoSink(sink);
  };
  follow(_session->localStream(), _localSink, _localTrack);
  follow(_session->remoteStream(), _remoteSink, _remoteTrack);
}

bool WebRtcCallSessionAdapter::hasLocalVideo() const {
  return _session->localStream() && _session->localStream()->hasVideo();
}

bool WebRtcCallSessionAdapter::hasRemoteVideo() const {
  return _session->remoteStream() && _session->remoteStream()->hasVideo();
}

qint64 WebRtcCallSessionAdapter::remoteAudioBuffers() const {
  return buffersOf(_session->remoteStream(), false);
}

std::optional<qint64> WebRtcCallSessionAdapter::microphoneBuffers() const {
  const MediaStream* local = _session->localStream();
  // Empty means there is no microphone track to count, while 0 means there is one that has
  // delivered no buffers yet.
  if (!local || local->audioTracks().isEmpty()) return std::nullopt;
  return buffersOf(local, false);
}

qint64 WebRtcCallSessionAdapter::remoteVideoBuffers() const {
  return buffersOf(_session->remoteStream(), true);
}

void prepareCallMedia() { WebRtcCallSession::prepare(); }

CallSessionFactory webRtcCallSessionFactory() {
  return [](CallSessionCallbacks callbacks, bool video) -> std::shared_ptr<CallSession> {
    // Each call makes a new session. The devices argument is left out, so these sessions use the
    // default ones.
    return std::make_shared<WebRtcCallSessionAdapter>(std::move(callbacks), video);
  };
}

CallDeviceHooks desktopCallDeviceHooks() {
  // None of the lambdas captures anything, so the hooks stay usable after this function returns.
  CallDeviceHooks devices;
  devices.ringtoneStartOutgoing = [](bool speaker) { return CallRingtone::startOutgoing(speaker); };
  devices.ringtoneStartIncoming = []() { return CallRingtone::startIncoming(); };
  devices.ringtoneStop = []() { return CallRingtone::stop(); };
  devices.ringtoneStopPlayersOnly = []() { return CallRingtone::stopPlayersOnly(); };
  devices.applySpeakerRoute = [](bool speaker) { return CallAudioRoute::applySpeakerRoute(speaker); };
  devices.releaseAudioRoute = []() { return CallAudioRoute::release(); };
  devices.headsetConnected = []() { return CallAudioRoute::isHeadsetConnected(); };
  // Sets only the call's wish; the voice wish in the same process-wide state stays as it was.
  devices.setProximityCallEnabled = [](bool enabled) { return CallProximityLock::setCallEnabled(enabled); };
  return devices;
}

}  // namespace lumex
