#include "ui/kit/smile_frame_source.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "features/common/widgets/smile_catalog.h"

namespace lumex {

namespace {

// The one timer that steps every live source together.
struct SmileClock {
  QTimer timer;
  QHash<QString, std::weak_ptr<SmileFrameSource>> byId;
  QList<SmileFrameSource*> live;
  int index = 0;
  int created = 0;

  SmileClock() {
    timer.setInterval(SmileFrameSource::frameMs);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      index = (index + 1) % SmileFrameSource::frameCount;
      // Views only schedule a repaint here, so no source goes away mid-loop.
      for (SmileFrameSource* source : std::as_const(live)) source->step(index);
    });
  }
};

SmileClock& smileClock() {
  static SmileClock* clock = new SmileClock();  // outlives every view
  return *clock;
}

// A stable 32-bit hash of the id, so the same smile looks the same in every run.
quint32 stableHash(const QString& id) {
  quint32 h = 2166136261u;
  for (QChar c : id) h = (h ^ c.unicode()) * 16777619u;
  return h;
}

}  // namespace

std::shared_ptr<SmileFrameSource> SmileFrameSource::acquire(const QString& id) {
  SmileClock& clock = smileClock();
  if (auto existing = clock.byId.value(id).lock()) return existing;
  const SmileItem* item = SmileCatalog::find(id);
  if (!item) return nullptr;
  std::shared_ptr<SmileFrameSource> source(new SmileFrameSource(*item));
  source->_index = clock.index;
  clock.byId.insert(id, source);
  clock.live.append(source.get());
  ++clock.created;
  if (!clock.timer.isActive()) clock.timer.start();
  return source;
}

int SmileFrameSource::liveCount() { return int(smileClock().live.size()); }
int SmileFrameSource::createdCount() { return smileClock().created; }

SmileFrameSource::SmileFrameSource(const SmileItem& item) {
  // Drawn at twice the natural size so the picker and large bubbles stay sharp.
  const int side = int(item.size * 2);
  _frames.reserve(frameCount);
  for (int i = 0; i < frameCount; ++i) _frames.append(drawFrame(item, i, side));
}

SmileFrameSource::~SmileFrameSource() {
  SmileClock& clock = smileClock();
  clock.live.removeOne(this);
  if (clock.live.isEmpty()) clock.timer.stop();
  // An entry whose source has gone is simply refilled on the next acquire.
}

void SmileFrameSource::step(int index) {
  if (index == _index) return;
  _index = index;
  emit frameChanged();
}

QImage SmileFrameSource::drawFrame(const SmileItem& item, int index, int side) {
  const quint32 h = stableHash(item.id);
  const quint32 packHash = stableHash(item.packId);
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const double phase = 2 * M_PI * index / frameCount;
  const double s = side;
  const double bounce = qSin(phase) * s * 0.04;
  const QRectF face(s * 0.1, s * 0.1 + bounce, s * 0.8, s * 0.8);

  // Face: a hue from the smile, its lightness from the pack.
  const QColor fill = QColor::fromHsl(int(h % 360), 150 + int(h >> 9) % 80, 150 + int(packHash % 40));
  p.setPen(QPen(fill.darker(160), s * 0.03));
  p.setBrush(fill);
  if ((h >> 3) % 3 == 0) {
    p.drawRoundedRect(face, s * 0.2, s * 0.2);
  } else {
    p.drawEllipse(face);
  }

  // Eyes blink on one frame; some smiles wink instead.
  const bool blink = index == int((h >> 5) % frameCount);
  const double eyeY = face.top() + face.height() * 0.38;
  const double eyeDx = face.width() * 0.18;
  const double eyeR = s * (0.05 + ((h >> 7) % 3) * 0.012);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2B, 0x22, 0x1C));
  for (int side_ : {-1, 1}) {
    const QPointF c(face.center().x() + side_ * eyeDx, eyeY);
    if (blink && (side_ == 1 || (h >> 11) % 2 == 0)) {
      p.setPen(QPen(QColor(0x2B, 0x22, 0x1C), s * 0.03, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(c - QPointF(eyeR, 0), c + QPointF(eyeR, 0));
      p.setPen(Qt::NoPen);
    } else {
      p.drawEllipse(c, eyeR, eyeR * 1.2);
    }
  }

  // Mouth: a smile, an open mouth or a flat line that moves with the frame.
  const double open = (qSin(phase * 2) + 1) / 2;
  const QRectF mouth(face.left() + face.width() * 0.28, face.top() + face.height() * 0.55,
                     face.width() * 0.44, face.height() * (0.12 + 0.14 * open));
  switch ((h >> 13) % 3) {
    case 0: {
      p.setPen(QPen(QColor(0x2B, 0x22, 0x1C), s * 0.035, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(mouth, 200 * 16, 140 * 16);
      break;
    }
    case 1:
      p.setBrush(QColor(0x8A, 0x1C, 0x24));
      p.drawEllipse(mouth);
      break;
    default: {
      p.setPen(QPen(QColor(0x2B, 0x22, 0x1C), s * 0.035, Qt::SolidLine, Qt::RoundCap));
      const double y = mouth.center().y();
      p.drawLine(QPointF(mouth.left(), y + open * s * 0.02), QPointF(mouth.right(), y - open * s * 0.02));
      break;
    }
  }

  // A small orbiting spark marks each pack apart.
  const double orbit = phase + (h % 100) / 100.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromHsl(int(packHash % 360), 200, 120));
  p.drawEllipse(QPointF(s / 2 + qCos(orbit) * s * 0.42, s / 2 + qSin(orbit) * s * 0.42), s * 0.06, s * 0.06);
  return image;
}

}  // namespace lumex
