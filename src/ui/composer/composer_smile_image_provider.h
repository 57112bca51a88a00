#pragma once
// "image://composersmile/<smile id>": the still picture of a smile as the
// composer's text shows it inline: its composer side with a transparent
// pixel on the left and right, drawn at twice the size for sharpness.

#include <QQuickImageProvider>
#include <QUrl>

namespace lumex {

struct SmileItem;

class ComposerSmileImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* providerId = "composersmile";

  ComposerSmileImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  static QUrl sourceFor(const QString& smileId);
  // The picture's logical size in the text: side + 2 by side.
  static QSizeF logicalSize(const SmileItem& item);
  static QImage draw(const SmileItem& item);
};

}  // namespace lumex
