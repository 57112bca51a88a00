#pragma once
// One animation per smile, shared by every view that shows it: the frames
// are drawn once per smile and one app-wide timer steps them all, so a long
// list of bubbles with the same smiles costs one source per distinct smile,
// not one per view.

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace lumex {

struct SmileItem;

class SmileFrameSource : public QObject {
  Q_OBJECT
 public:
  static constexpr int frameCount = 8;
  static constexpr int frameMs = 125;

  // Shared by id; lives while a view holds it. Null for an id outside the
  // catalogue.
  static std::shared_ptr<SmileFrameSource> acquire(const QString& id);
  // Sources alive now and ever made, for tests and benchmarks.
  static int liveCount();
  static int createdCount();

  ~SmileFrameSource() override;
  const QImage& currentFrame() const { return _frames[_index]; }
  int frameIndex() const { return _index; }
  // Draws frame `index` of that smile; the same picture every time.
  static QImage drawFrame(const SmileItem& item, int index, int side);
  // Called by the shared clock.
  void step(int index);

 signals:
  void frameChanged();

 private:
  explicit SmileFrameSource(const SmileItem& item);

  QList<QImage> _frames;
  int _index = 0;
};

}  // namespace lumex
