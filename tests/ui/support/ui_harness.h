#pragma once
// Loads the app's root window headless and finds its items. Every window
// has a screens' context of its own: a copy of windowScreens() as it is
// when the window is made, or the one it is given.

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSaveFile>
#include <memory>

#include "app/app_root.h"
#include "tests/support/run_task.h"
#include "tests/ui/support/window_screens.h"
#include "ui/kit/avatar_image_provider.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"

namespace lumex::test {

inline QQuickItem* findItem(QQuickItem* root, const QString& objectName) {
  if (!root) return nullptr;
  if (root->objectName() == objectName) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findItem(child, objectName)) return found;
  }
  return nullptr;
}

// The first item of that name that is shown: a page or sheet closed a
// moment ago may still hold an item of the same name, hidden, before it.
inline QQuickItem* findShownItem(QQuickItem* root, const QString& objectName) {
  if (!root || !root->isVisible()) return nullptr;
  if (root->objectName() == objectName) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findShownItem(child, objectName)) return found;
  }
  return nullptr;
}

// Saves the picture as <screen>.png in the screenshot folder. It is written
// whole under another name, then renamed into place: another process of the
// same built tree saving the same picture at that moment (the same flow run
// twice at once) never leaves a half-written file to be read.
inline QString savePicture(const QImage& picture, const QString& screen) {
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  const QString path = QStringLiteral(LUMEX_SCREENSHOT_DIR "/") + screen + ".png";
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG")) file.commit();
  return path;
}

// Lets the window draw a few frames, so lists settle their layout and the
// work they start (image loads included) begins.
inline void settleFrames(QQuickWindow* window, int frames = 3) {
  for (int i = 0; i < frames; ++i) {
    int swapped = 0;
    QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++swapped; });
    window->update();
    waitUntil([&] { return swapped > 0; });
    QObject::disconnect(c);
  }
}

// Tells when an item has come to rest: no page transition carries it, the
// popup it lies in has finished opening, no modal popup of the window is
// still opening or closing (its veil takes every click while it fades), and
// a frame drawn since it was last looked at left it in the same place. A
// click, or a read of places, made before then lands where the item is
// passing through, or on a veil, not where it stops.
class RestProbe {
 public:
  explicit RestProbe(QQuickWindow* window) : _window(window) {
    _frameSwapped = QObject::connect(window, &QQuickWindow::frameSwapped, [this] { ++_frames; });
  }
  ~RestProbe() { QObject::disconnect(_frameSwapped); }
  RestProbe(const RestProbe&) = delete;
  RestProbe& operator=(const RestProbe&) = delete;

  bool atRest(QQuickItem* item) {
    if (!item || !item->isVisible() || item->width() <= 0 || carried(item) || modalPopupMoving()) {
      _seen = false;
      return false;
    }
    const QRectF place = item->mapRectToScene(item->boundingRect());
    if (_seen && place == _place && _frames > _frameSeen) return true;
    if (!_seen || place != _place) {
      _seen = true;
      _place = place;
      _frameSeen = _frames;
    }
    _window->update();
    return false;
  }

 private:
  static bool carried(QQuickItem* item) {
    for (QQuickItem* at = item; at; at = at->parentItem()) {
      if (at->inherits("QQuickStackView") && at->property("busy").toBool()) return true;
      if (at->inherits("QQuickPopupItem")) {
        QObject* popup = at->parent();
        if (popup && !popup->property("opened").toBool()) return true;
      }
    }
    return false;
  }
  // A modal popup shown but not opened is in its enter or exit transition.
  bool modalPopupMoving() const {
    for (QQuickItem* layer : _window->contentItem()->childItems()) {
      if (!layer->inherits("QQuickOverlay")) continue;
      for (QQuickItem* shown : layer->childItems()) {
        QObject* popup = shown->parent();
        if (!shown->inherits("QQuickPopupItem") || !popup || !popup->property("modal").toBool()) continue;
        if (popup->property("visible").toBool() && !popup->property("opened").toBool()) return true;
      }
    }
    return false;
  }

  QQuickWindow* _window;
  QMetaObject::Connection _frameSwapped;
  int _frames = 0;
  bool _seen = false;
  QRectF _place;
  int _frameSeen = 0;
};

class AppWindow {
 public:
  explicit AppWindow(const ScreenContext& services = windowScreens()) : screens(services) {
    if (screens.router) screens.router->reset();
    engine = std::make_unique<QQmlApplicationEngine>();
    prepareAppEngine(*engine, screens);
    engine->load(appRootUrl());
    window = engine->rootObjects().isEmpty()
                 ? nullptr
                 : qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
  }
  ~AppWindow() {
    closeAppEngine(*engine);
    engine.reset();
    if (screens.router) screens.router->reset();
  }

  QQuickItem* item(const QString& objectName) const {
    if (!window) return nullptr;
    if (QQuickItem* found = findItem(window->contentItem(), objectName)) return found;
    // Popups live in the overlay, a child of the window's content item too.
    return nullptr;
  }
  bool waitForItem(const QString& objectName) const {
    return waitUntil([&] {
      QQuickItem* found = item(objectName);
      return found && found->isVisible();
    });
  }
  // Saves a picture of the window as <screen>.png in the screenshot folder.
  QString screenshot(const QString& screen) const { return savePicture(window->grabWindow(), screen); }

  // Declared first: the engine's objects use it until they are gone.
  ScreenContext screens;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

// A window made of QML text in the app's engine, for testing parts of screens.
struct QmlScene {
  explicit QmlScene(const QByteArray& qml, const QString& name = QStringLiteral("Scene"),
                    const ScreenContext& services = windowScreens())
      : screens(services) {
    if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
    prepareAppEngine(engine, screens);
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/tests/") + name + QStringLiteral(".qml")));
    root.reset(component.create());
    error = component.errorString();
    window = qobject_cast<QQuickWindow*>(root.get());
    // Anchored to the window, items have their size only once it is shown.
    if (window) waitUntil([this] { return window->contentItem()->width() > 0; });
  }
  ~QmlScene() {
    root.reset();
    AvatarImageProvider::letResponsesGo();
  }
  QQuickItem* item(const char* name) const {
    return findItem(window->contentItem(), QString::fromLatin1(name));
  }
  QQuickItem* item(const QString& name) const { return findItem(window->contentItem(), name); }
  // Saves a picture of the window as <screen>.png in the screenshot folder.
  QString screenshot(const QString& screen) const { return savePicture(window->grabWindow(), screen); }

  // Declared first: the engine's objects use it until they are gone.
  ScreenContext screens;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QString error;
  QQuickWindow* window = nullptr;
};

}  // namespace lumex::test
