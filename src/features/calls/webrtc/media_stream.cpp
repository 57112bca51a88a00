#include "features/calls/webrtc/media_stream.h"

#include <QMetaObject>
#include <QVideoSink>

#include "features/calls/webrtc/track_feed.h"

namespace lumex {

void TrackFeed::countBuffer() {
  if (_buffers.fetch_add(1) != 0) return;
  QMutexLocker lock(&_mutex);
  if (!_track) return;
  QMetaObject::invokeMethod(
      _track, [track = _track] { emit track->firstBuffer(); }, Qt::QueuedConnection);
}

void TrackFeed::pushFrame(QVideoFrame frame) {
  QMutexLocker lock(&_mutex);
  if (!_track) return;
  _frame = std::move(frame);
  if (_framePosted) return;
  _framePosted = true;
  QMetaObject::invokeMethod(
      _track, [track = _track, self = shared_from_this()] { track->deliverFrame(self->takeFrame()); },
      Qt::QueuedConnection);
}

void TrackFeed::attach(MediaStreamTrack* track) {
  QMutexLocker lock(&_mutex);
  _track = track;
}

void TrackFeed::detach() {
  QMutexLocker lock(&_mutex);
  _track = nullptr;
  _frame = QVideoFrame();
  _framePosted = false;
}

QVideoFrame TrackFeed::takeFrame() {
  QMutexLocker lock(&_mutex);
  _framePosted = false;
  return std::exchange(_frame, QVideoFrame());
}

MediaStreamTrack::MediaStreamTrack(QString id, QString kind, QObject* parent)
    : QObject(parent), _id(std::move(id)), _kind(std::move(kind)) {}

MediaStreamTrack::~MediaStreamTrack() {
  if (_feed) _feed->detach();
}

bool MediaStreamTrack::enabled() const { return _enabled; }

void MediaStreamTrack::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  if (_feed) _feed->setEnabled(enabled);
  emit enabledChanged();
}

bool MediaStreamTrack::ended() const { return _ended; }

void MediaStreamTrack::stop() {
  if (_ended) return;
  _ended = true;
  if (_feed) {
    _feed->stop();
    _feed->detach();
  }
  _sinks.clear();
  emit endedChanged();
}

void MediaStreamTrack::attachVideoSink(QVideoSink* sink) {
  pruneSinks();
  if (!sink || _ended || _sinks.contains(sink)) return;
  _sinks.append(sink);
  if (_lastFrame.isValid()) sink->setVideoFrame(_lastFrame);
}

void MediaStreamTrack::detachVideoSink(QVideoSink* sink) {
  _sinks.removeAll(sink);
  pruneSinks();
}

QList<QVideoSink*> MediaStreamTrack::videoSinks() const {
  QList<QVideoSink*> sinks;
  for (const QPointer<QVideoSink>& sink : _sinks) {
    if (sink) sinks.append(sink);
  }
  return sinks;
}

QImage MediaStreamTrack::lastImage() const {
  QVideoFrame frame = _lastFrame;
  if (!frame.isValid() || frame.pixelFormat() != QVideoFrameFormat::Format_BGRX8888 ||
      !frame.map(QVideoFrame::ReadOnly))
    return QImage();
  const QImage image =
      QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), QImage::Format_RGB32)
          .copy();
  frame.unmap();
  return image;
}

qint64 MediaStreamTrack::bufferCount() const { return _feed ? _feed->bufferCount() : 0; }

void MediaStreamTrack::setFeed(std::shared_ptr<TrackFeed> feed) {
  if (_feed) _feed->detach();
  _feed = std::move(feed);
  if (!_feed) return;
  _feed->setEnabled(_enabled);
  if (_ended)
    _feed->stop();
  else
    _feed->attach(this);
}

void MediaStreamTrack::deliverFrame(const QVideoFrame& frame) {
  if (_ended || !frame.isValid() || !_enabled) return;
  _lastFrame = frame;
  pruneSinks();
  for (const QPointer<QVideoSink>& sink : std::as_const(_sinks)) sink->setVideoFrame(frame);
  emit frameArrived();
}

void MediaStreamTrack::pruneSinks() {
  _sinks.removeIf([](const QPointer<QVideoSink>& sink) { return sink.isNull(); });
}

MediaStream::MediaStream(QString label, QObject* parent) : QObject(parent), _label(std::move(label)) {}

QList<MediaStreamTrack*> MediaStream::tracks() const {
  QList<MediaStreamTrack*> list;
  for (const QPointer<MediaStreamTrack>& track : _tracks) {
    if (track) list.append(track);
  }
  return list;
}

QList<MediaStreamTrack*> MediaStream::tracksOfKind(const QString& kind) const {
  QList<MediaStreamTrack*> list;
  for (MediaStreamTrack* track : tracks()) {
    if (track->kind() == kind) list.append(track);
  }
  return list;
}

QList<MediaStreamTrack*> MediaStream::audioTracks() const { return tracksOfKind(QStringLiteral("audio")); }

QList<MediaStreamTrack*> MediaStream::videoTracks() const { return tracksOfKind(QStringLiteral("video")); }

MediaStreamTrack* MediaStream::trackById(const QString& id) const {
  for (MediaStreamTrack* track : tracks()) {
    if (track->id() == id) return track;
  }
  return nullptr;
}

MediaStreamTrack* MediaStream::firstVideoTrack() const {
  const QList<MediaStreamTrack*> video = videoTracks();
  return video.isEmpty() ? nullptr : video.first();
}

bool MediaStream::addTrack(MediaStreamTrack* track) {
  if (!track || trackById(track->id())) return false;
  track->setParent(this);
  _tracks.append(track);
  emit tracksChanged();
  return true;
}

}  // namespace lumex
