#pragma once
// Draws the player's frames with the software scene graph, which has no
// video node of its own: each frame becomes an image painted fitted inside
// the item, or filling it and cut to a circle for a video note. The player
// finds the sink through videoSink(), as it finds a VideoOutput's.
//
// Frames arrive faster than a software-drawn window shows large ones. Only
// the newest frame waits for the UI thread, and only it is converted (and
// scaled down to the item's size): the media back-end waits for the UI
// thread between frames and fails the stream when it waits too long, so
// the UI thread must never fall behind by a queue of frames.

#include <QImage>
#include <QMutex>
#include <QQuickPaintedItem>
#include <QVideoFrame>
#include <QVideoSink>
#include <atomic>

namespace lumex {

class VideoFrameItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // A video note: the frame fills the item and is cut to a circle.
  Q_PROPERTY(bool circular READ circular WRITE setCircular NOTIFY circularChanged)
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

 public:
  explicit VideoFrameItem(QQuickItem* parent = nullptr);
  ~VideoFrameItem() override;

  Q_INVOKABLE QVideoSink* videoSink() const { return const_cast<QVideoSink*>(&_sink); }
  bool circular() const { return _circular; }
  void setCircular(bool circular);
  bool hasFrame() const { return !_frame.isNull(); }
  // The image painted now (tests look at its size).
  QImage shownImage() const { return _frame; }

  void paint(QPainter* painter) override;

 signals:
  void circularChanged();
  void hasFrameChanged();

 private:
  // On the thread that delivers the frame: keeps it as the newest and asks
  // the UI thread once to show it.
  void _take(const QVideoFrame& frame);
  // On the UI thread: converts the newest frame.
  void _showNewest();

  QMutex _mutex;
  QVideoFrame _newest;
  std::atomic<bool> _showAsked{false};
  QImage _frame;
  bool _circular = false;
  // Last, so it goes first: no frame reaches the item once the rest of it
  // is gone.
  QVideoSink _sink;
};

}  // namespace lumex
