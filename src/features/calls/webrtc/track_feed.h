#pragma once
// The pipeline side of one media track: what GStreamer's streaming threads
// read (enabled, stopped) and report (buffers, video frames). Shared between
// the pipeline's callbacks and the track object on the UI thread; reports
// are posted to the track only while it is attached, so a track can go away
// while media still flows.

#include <QMutex>
#include <QVideoFrame>
#include <atomic>
#include <memory>

namespace lumex {

class MediaStreamTrack;

class TrackFeed : public std::enable_shared_from_this<TrackFeed> {
 public:
  // False: an audio feed carries silence, a video feed black frames or none.
  bool passes() const { return _enabled.load() && !_stopped.load(); }
  void setEnabled(bool enabled) { _enabled.store(enabled); }
  void stop() { _stopped.store(true); }
  qint64 bufferCount() const { return _buffers.load(); }

  // Streaming threads.
  void countBuffer();
  // Keeps only the newest frame while the UI thread has not taken the last.
  void pushFrame(QVideoFrame frame);

  // UI thread.
  void attach(MediaStreamTrack* track);
  void detach();
  QVideoFrame takeFrame();

 private:
  std::atomic<bool> _enabled{true};
  std::atomic<bool> _stopped{false};
  std::atomic<qint64> _buffers{0};
  QMutex _mutex;
  MediaStreamTrack* _track = nullptr;
  QVideoFrame _frame;
  bool _framePosted = false;
};

}  // namespace lumex
