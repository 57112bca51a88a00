#pragma once
// "image://avatar/...": round avatar images for QML, from a local file or
// downloaded through the avatar source (with retries), scaled to the asked
// size and cut to a circle, because the software renderer cannot clip to
// rounded shapes.

#include <QQuickAsyncImageProvider>
#include <QUrl>

#include "ui/kit/avatar_download.h"

namespace lumex {

class AvatarImageProvider : public QQuickAsyncImageProvider {
 public:
  static constexpr const char* providerId = "avatar";
  // Avatars larger than this are refused before decoding.
  static constexpr qsizetype maxBytes = maxAvatarBytes;

  // Downloads through `source` (not owned; it outlives the engine's image
  // loads, see closeAppEngine); none fails every download.
  explicit AvatarImageProvider(AvatarSource* source) : _source(source) {}

  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

  static QUrl networkSource(const QString& url, bool authenticate);
  static QUrl fileSource(const QString& path);
  // Decodes at most `size` (square) and cuts a circle; null on bad bytes.
  static QImage roundImage(const QByteArray& bytes, const QSize& size);

  // Responses the image loader still holds. The loader deletes a response on
  // its own thread; one still alive when its engine goes is never deleted
  // (the loader's thread has stopped), so the engine is deleted only once
  // this is 0 (see closeAppEngine).
  static int liveResponses();
  // Runs the event loop until no response is alive or `waitMs` has passed.
  static void letResponsesGo(int waitMs = 3000);

 private:
  AvatarSource* _source;
};

}  // namespace lumex
