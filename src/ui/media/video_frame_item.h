#pragma once
// Draws the player's frames with the software scene graph, which has no
// video node of its own: each frame becomes an image painted fitted inside
// the item, or filling it and cut to a circle for a video note. The player
// finds the sink through videoSink(), as it finds a VideoOutput's.

#include <QImage>
#include <QQuickPaintedItem>
#include <QVideoSink>

namespace lumex {

class VideoFrameItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // A video note: the frame fills the item and is cut to a circle.
  Q_PROPERTY(bool circular READ circular WRITE setCircular NOTIFY circularChanged)
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

 public:
  explicit VideoFrameItem(QQuickItem* parent = nullptr);

  Q_INVOKABLE QVideoSink* videoSink() const { return const_cast<QVideoSink*>(&_sink); }
  bool circular() const { return _circular; }
  void setCircular(bool circular);
  bool hasFrame() const { return !_frame.isNull(); }

  void paint(QPainter* painter) override;

 signals:
  void circularChanged();
  void hasFrameChanged();

 private:
  void _show(const QVideoFrame& frame);

  QVideoSink _sink;
  QImage _frame;
  bool _circular = false;
};

}  // namespace lumex
