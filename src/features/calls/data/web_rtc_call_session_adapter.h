#pragma once
// The call service's session over the WebRTC session on GStreamer, with the
// own camera's and the peer's frames going to the call screen's sinks.

#include <QPointer>
#include <memory>
#include <optional>

#include "features/calls/data/call_session.h"
#include "features/calls/webrtc/web_rtc_call_session.h"

namespace lumex {

class WebRtcCallSessionAdapter : public CallSession {
 public:
  // `devices`: where this session captures and plays (the defaults when
  // none).
  WebRtcCallSessionAdapter(CallSessionCallbacks callbacks, bool video,
                           std::optional<CallMediaDevices> devices = std::nullopt);
  ~WebRtcCallSessionAdapter() override;

  WebRtcCallSession& webRtc() { return *_session; }

  bool video() const override { return _session->video(); }
  bool muted() const override { return _session->muted(); }
  bool videoEnabled() const override { return _session->videoEnabled(); }
  bool remoteDescriptionSet() const override { return _session->remoteDescriptionSet(); }
  QCoro::Task<> init(QList<Json> iceServers, bool video) override;
  QCoro::Task<CallSessionDescription> createOffer() override;
  QCoro::Task<CallSessionDescription> createAnswer() override;
  QCoro::Task<std::optional<CallSessionDescription>> currentLocalOffer() override;
  QCoro::Task<bool> hasLocalOffer() override;
  QCoro::Task<bool> hasLocalAnswer() override;
  QCoro::Task<bool> setRemoteSdp(QString type, QString sdp) override;
  QCoro::Task<> addIceCandidate(Json candidate) override;
  QCoro::Task<CallSessionDescription> restartIce() override;
  QCoro::Task<> applyVideoQualityIfNeeded() override;
  QCoro::Task<> applySpeakerRoute(bool on) override;
  void setMuted(bool muted) override { _session->setMuted(muted); }
  void setVideoEnabled(bool enabled) override { _session->setVideoEnabled(enabled); }
  QCoro::Task<> switchCamera() override;
  void setVideoSinks(QVideoSink* local, QVideoSink* remote) override;
  bool hasLocalVideo() const override;
  bool hasRemoteVideo() const override;
  QCoro::Task<> dispose() override;

  // Media buffers received from the peer so far, audio and video.
  qint64 remoteAudioBuffers() const;
  std::optional<qint64> microphoneBuffers() const override;
  qint64 remoteVideoBuffers() const;

 private:
  void _attachSinks();

  std::unique_ptr<WebRtcCallSession> _session;
  QPointer<QVideoSink> _localSink;
  QPointer<QVideoSink> _remoteSink;
  QPointer<MediaStreamTrack> _localTrack;
  QPointer<MediaStreamTrack> _remoteTrack;
};

}  // namespace lumex
