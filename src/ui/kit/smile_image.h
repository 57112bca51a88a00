#pragma once
// One smile on screen, drawn from its shared frame source; an id outside
// the catalogue shows the fallback emoji in the same square.

#include <QQuickPaintedItem>
#include <memory>

#include "ui/kit/smile_frame_source.h"

namespace lumex {

class SmileImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString smileId READ smileId WRITE setSmileId NOTIFY smileIdChanged)
  // The side length; 0 takes the smile's own size.
  Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
  Q_PROPERTY(bool showsFallback READ showsFallback NOTIFY smileIdChanged)
  Q_PROPERTY(QString label READ label NOTIFY smileIdChanged)

 public:
  explicit SmileImage(QQuickItem* parent = nullptr);

  QString smileId() const { return _smileId; }
  void setSmileId(const QString& id);
  qreal size() const { return _size; }
  void setSize(qreal size);
  bool showsFallback() const { return !_source; }
  QString label() const;

  void paint(QPainter* painter) override;

 signals:
  void smileIdChanged();
  void sizeChanged();

 private:
  void updateSide();

  QString _smileId;
  qreal _size = 0;
  double _naturalSize = 36;
  std::shared_ptr<SmileFrameSource> _source;
  QMetaObject::Connection _frameConnection;
};

}  // namespace lumex
