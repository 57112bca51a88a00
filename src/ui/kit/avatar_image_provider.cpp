/*
 * Answers an image request at once with an unfinished response and queues the work on the
 * application object's thread. File bytes are read there and network bytes awaited there; both
 * pass through roundImage and then deliver, which stores the result and signals finished if the
 * response still exists. Response and work share one Delivery, whose mutex guards the result and
 * the back pointer. An atomic count of live responses lets letResponsesGo wait for them to be
 * destroyed.
 */
#include "ui/kit/avatar_image_provider.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QUrlQuery>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "platform/log.h"
#include "ui/kit/avatar_download.h"
#include "ui/kit/kit_log.h"

namespace lumex {

namespace {

constexpr int kDefaultSide = 240;

std::atomic<int> liveResponseCount{0};

// Shared between the response (owned by the image loader, maybe on another
// thread) and the download on the UI thread; whichever ends first is fine.
struct Delivery {
  QMutex mutex;
  // Set by the response's constructor and nulled by its destructor, so under the mutex a non-null
  // value means there is still someone to tell.
  QQuickImageResponse* response = nullptr;
  QImage image;
  QString error;
};

class AvatarResponse : public QQuickImageResponse {
 public:
  explicit AvatarResponse(std::shared_ptr<Delivery> delivery) : _delivery(std::move(delivery)) {
    QMutexLocker lock(&_delivery->mutex);
    _delivery->response = this;
    ++liveResponseCount;
  }
  // Taking the mutex makes destruction wait for a deliver in progress on another thread, which may
  // be using the pointer.
  ~AvatarResponse() override {
    QMutexLocker lock(&_delivery->mutex);
    _delivery->response = nullptr;
    --liveResponseCount;
  }
  QQuickTextureFactory* textureFactory() const override {
    QMutexLocker lock(&_delivery->mutex);
    return QQuickTextureFactory::textureFactoryForImage(_delivery->image);
  }
  QString errorString() const override {
    QMutexLocker lock(&_delivery->mutex);
    return _delivery->error;
  }

 private:
  std::shared_ptr<Delivery> _delivery;
};

void deliver(const std::shared_ptr<Delivery>& delivery, const QImage& image, const QString& error) {
  QMutexLocker lock(&delivery->mutex);
  delivery->image = image;
  delivery->error = error;
  // The result is stored before the signal, since the receiver reads it on finished. When the
  // response lives on another thread the call is posted there, and Qt drops it if the response is
  // destroyed first.
  if (delivery->response) QMetaObject::invokeMethod(delivery->response, &QQuickImageResponse::finished);
}

// The delivery and the address are taken by value because the coroutine outlives the call that
// starts it; references could dangle after the first suspension.
QCoro::Task<> loadNetwork(std::shared_ptr<Delivery> delivery, AvatarSource* source, QString url,
                          bool authenticate, QSize size) {
  QImage image;
  QString error;
  try {
    if (!source) throw std::runtime_error("no avatar source");
    const QByteArray bytes = co_await downloadAvatarBytes(*source, url, authenticate, RetryWait(&sleepFor));
    image = AvatarImageProvider::roundImage(bytes, size);
    if (image.isNull()) error = QStringLiteral("avatar image does not decode");
  } catch (const std::exception& e) {
    // Told to the image element, which shows the placeholder.
    error = QString::fromUtf8(e.what());
  }
  deliver(delivery, image, error);
}

}  // namespace

QUrl AvatarImageProvider::networkSource(const QString& url, bool authenticate) {
  QUrl source(QStringLiteral("image://avatar/net"));
  QUrlQuery query;
  // The address is encoded before it becomes a query value, so its own separators do not split
  // this query: a&b travels as a%26b. requestImageResponse decodes it again.
  query.addQueryItem("u", QString::fromLatin1(QUrl::toPercentEncoding(url)));
  query.addQueryItem("a", authenticate ? "1" : "0");
  source.setQuery(query);
  return source;
}

QUrl AvatarImageProvider::fileSource(const QString& path) {
  QUrl source(QStringLiteral("image://avatar/file"));
  QUrlQuery query;
  query.addQueryItem("p", QString::fromLatin1(QUrl::toPercentEncoding(path)));
  source.setQuery(query);
  return source;
}

QImage AvatarImageProvider::roundImage(const QByteArray& bytes, const QSize& size) {
  if (bytes.isEmpty() || bytes.size() > maxBytes) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  // The size is read before any pixels are decoded, so an image over 16384 on either side, or one
  // whose size cannot be read, is refused early.
  const QSize original = reader.size();
  if (!original.isValid() || original.width() > 16384 || original.height() > 16384) return {};
  // Only the width sets the side: 64 gives 64, 2000 is capped at 1024, and 0 or an invalid size
  // gives 240.
  const int side = size.isValid() && size.width() > 0 ? std::min(size.width(), 1024) : kDefaultSide;
  // Cover the square, then cut the centre.
  const QSize scaled = original.scaled(side, side, Qt::KeepAspectRatioByExpanding);
  // With side 100, a 400x200 original is read as 200x100. Drawing it at x = (100 - 200) / 2 = -50
  // keeps the middle 100 columns.
  reader.setScaledSize(scaled);
  const QImage decoded = reader.read();
  if (decoded.isNull()) return {};
  QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(0, 0, side, side));
  painter.setClipPath(circle);
  painter.drawImage(QPointF((side - decoded.width()) / 2.0, (side - decoded.height()) / 2.0), decoded);
  return out;
}

int AvatarImageProvider::liveResponses() { return liveResponseCount.load(); }

void AvatarImageProvider::letResponsesGo(int waitMs) {
  QDeadlineTimer deadline(waitMs);
  while (liveResponseCount.load() > 0 && !deadline.hasExpired()) {
    // Queued work and downloads need this thread's events to finish, so the wait has to run them;
    // the short sleep keeps the loop from spinning.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  // The loader posts each finished image to this thread before it lets the
  // response go: take those too, so their textures are freed.
  QCoreApplication::processEvents();
  // processEvents can leave deleteLater requests pending, so they are sent explicitly, for every
  // receiver on this thread.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickImageResponse* AvatarImageProvider::requestImageResponse(const QString& id,
                                                               const QSize& requestedSize) {
  auto delivery = std::make_shared<Delivery>();
  auto* response = new AvatarResponse(delivery);
  const QUrl parsed(QStringLiteral("image://avatar/") + id);
  const QUrlQuery query(parsed);
  // The last path segment picks the branch: "file" reads from disk, and any other value is treated
  // as a network request.
  const QString kind = parsed.path().section('/', -1);
  if (kind == "file") {
    const QString path = QUrl::fromPercentEncoding(query.queryItemValue("p").toLatin1());
    // Answered from the event loop: the loader connects to the response
    // only after this returns.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [delivery, path, requestedSize] {
          QFile file(path);
          QByteArray bytes;
          // A file that does not open or is over the limit leaves the bytes empty; roundImage then
          // returns a null image, which becomes the error text.
          if (file.open(QIODevice::ReadOnly) && file.size() <= maxBytes) bytes = file.readAll();
          const QImage image = roundImage(bytes, requestedSize);
          deliver(delivery, image, image.isNull() ? QStringLiteral("avatar file does not load") : QString());
        },
        Qt::QueuedConnection);
    return response;
  }
  const QString url = QUrl::fromPercentEncoding(query.queryItemValue("u").toLatin1());
  const bool authenticate = query.queryItemValue("a") == "1";
  // Network replies live on the UI thread.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [delivery, source = _source, url, authenticate, requestedSize] {
        fireAndForget(lumexUiKitLog(), "load an avatar",
                      loadNetwork(delivery, source, url, authenticate, requestedSize));
      },
      Qt::QueuedConnection);
  return response;
}

}  // namespace lumex
