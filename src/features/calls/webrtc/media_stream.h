#pragma once
// The media of a call as the call screen sees it: a stream of audio and video
// tracks. A track's media is made and played inside the call's GStreamer
// pipeline; the track object is its handle on the UI thread. A video track
// delivers its frames to any number of QVideoSinks (Qt Multimedia's
// `VideoOutput.videoSink`, or a sink of the screen's own) as BGRx frames,
// which QVideoFrame::toImage() turns into a QImage without a GPU.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVideoFrame>
#include <atomic>
#include <memory>

class QVideoSink;

namespace lumex {

class TrackFeed;

class MediaStreamTrack : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)

 public:
  // `kind` is "audio" or "video".
  MediaStreamTrack(QString id, QString kind, QObject* parent = nullptr);
  ~MediaStreamTrack() override;

  QString id() const { return _id; }
  QString kind() const { return _kind; }
  bool enabled() const;
  // A disabled audio track carries silence, a disabled video track black
  // frames (sent) or no frames (shown).
  void setEnabled(bool enabled);
  bool ended() const;
  // Ends the track for good: no more media, frames or sinks.
  Q_INVOKABLE void stop();

  // Frames of a video track go to these sinks until detached, the sink is
  // destroyed or the track stops; a sink attached late gets the last frame
  // at once.
  Q_INVOKABLE void attachVideoSink(QVideoSink* sink);
  Q_INVOKABLE void detachVideoSink(QVideoSink* sink);
  QList<QVideoSink*> videoSinks() const;
  QVideoFrame lastFrame() const { return _lastFrame; }
  // The last frame as an image, made on the CPU (no graphics device needed);
  // null before the first frame.
  QImage lastImage() const;

  // Media buffers this track has carried so far (captured for a local track,
  // received and decoded for the peer's).
  qint64 bufferCount() const;

  // The pipeline side of the track; replaced when the call's pipeline is
  // rebuilt, keeping the track.
  std::shared_ptr<TrackFeed> feed() const { return _feed; }
  void setFeed(std::shared_ptr<TrackFeed> feed);

 signals:
  void enabledChanged();
  void endedChanged();
  // The first media buffer after the track got its current feed.
  void firstBuffer();
  void frameArrived();

 private:
  void deliverFrame(const QVideoFrame& frame);
  void pruneSinks();

  QString _id;
  QString _kind;
  bool _enabled = true;
  bool _ended = false;
  std::shared_ptr<TrackFeed> _feed;
  QList<QPointer<QVideoSink>> _sinks;
  QVideoFrame _lastFrame;

  friend class TrackFeed;
};

class MediaStream : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)
  Q_PROPERTY(bool hasVideo READ hasVideo NOTIFY tracksChanged)

 public:
  explicit MediaStream(QString label, QObject* parent = nullptr);

  QString label() const { return _label; }
  QList<MediaStreamTrack*> tracks() const;
  QList<MediaStreamTrack*> audioTracks() const;
  QList<MediaStreamTrack*> videoTracks() const;
  MediaStreamTrack* trackById(const QString& id) const;
  bool hasVideo() const { return !videoTracks().isEmpty(); }
  // The first video track, for the screen: null without one.
  Q_INVOKABLE lumex::MediaStreamTrack* firstVideoTrack() const;
  // Adds to the stream's own list and takes ownership; false, leaving the
  // track to the caller, when a track with that id is there already.
  bool addTrack(MediaStreamTrack* track);

 signals:
  void tracksChanged();

 private:
  QList<MediaStreamTrack*> tracksOfKind(const QString& kind) const;

  QString _label;
  QList<QPointer<MediaStreamTrack>> _tracks;
};

}  // namespace lumex
