#pragma once
// A window's one navigator: named routes with their argument records, a page
// stack and an overlay layer for full-screen dialog routes. Screens and
// services without a screen of their own navigate through it; the root QML
// mirrors its stack. The screens' context of the window's engine holds it.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include "ui/shell/route_overlay_model.h"

namespace lumex {

class UiNotifier;

// What a route name and argument become.
struct RouteSpec {
  QString name;
  // QML file of the screen, under the QML modules' root ("Lumex/Auth/AuthPage.qml").
  QString screen;
  QVariantMap properties;
  // Full-screen dialog routes open in the overlay layer above the pages.
  bool overlay = false;
};

class AppRouter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
  Q_PROPERTY(QString topRoute READ topRoute NOTIFY stackChanged)
  Q_PROPERTY(lumex::RouteOverlayModel* overlays READ overlays CONSTANT)

 public:
  // One route on the stack. Pages and overlay routes share one order: a pop
  // closes whichever is on top.
  struct Entry {
    int id = 0;
    QString name;
    bool overlay = false;
    // The argument record it was pushed with, if any.
    QVariant args;
    // The screen the QML navigator made for it, once made.
    QPointer<QObject> item;
  };

  // Dialogs and sheets of the window, which listen to `notifier`, close when
  // it navigates.
  explicit AppRouter(UiNotifier* notifier, QObject* parent = nullptr);

  // The context's router; an engine whose context has none gets one of its
  // own, which C++ does not reach.
  static AppRouter* create(QQmlEngine* engine, QJSEngine*);
  // The router of the screens `object` belongs to, or nullptr.
  static AppRouter* of(const QObject* object);

  // The route generator: unknown names give the splash screen; a missing
  // argument gives the table's defaults; an argument of another record type
  // is a programming error, reported and treated as missing.
  static RouteSpec generate(const QString& name, const QVariant& args = {});

  // Each push answers the id of the route it opened.
  Q_INVOKABLE int pushNamed(const QString& name, const QVariant& args = {});
  // Pushes the route and finishes once it has been closed.
  QCoro::Task<> pushNamedAndWait(QString name, QVariant args = {});
  // Pushes a page that only its caller opens (not in the route table),
  // named `name` on the stack.
  int pushScreen(const QString& name, const QString& screen, const QVariantMap& properties = {});
  // The same, finishing once it has been closed.
  QCoro::Task<> pushScreenAndWait(QString name, QString screen, QVariantMap properties);
  // Pushes the route and removes every other one.
  Q_INVOKABLE void pushNamedAndRemoveAll(const QString& name, const QVariant& args = {});
  // Pops routes until the top is named `name` or is the first route, after
  // closing dialogs and sheets.
  void popUntil(const QString& name);
  Q_INVOKABLE void pop();

  // Finishes once the route `routeId` has left the stack (popped, or removed
  // by a push that removed every route).
  QCoro::Task<> waitClosed(int routeId);
  bool isOpen(int routeId) const;

  int depth() const { return int(_entries.size()); }
  QString topRoute() const { return _entries.isEmpty() ? QString() : _entries.last().name; }
  QStringList routeNames() const;
  const QList<Entry>& entries() const { return _entries; }
  RouteOverlayModel* overlays() { return &_overlays; }

  // The QML navigator tells which item shows the route `routeId`.
  Q_INVOKABLE void bindItem(int routeId, QObject* item);

  // Forgets the stack; the QML navigator is rebuilt by the next push.
  void reset();

 signals:
  void stackChanged();
  // For the QML page stack: `screen` is a URL of the page's QML file. Overlay
  // routes come and go through `overlays` instead.
  void pagePushed(int routeId, const QUrl& screen, const QVariantMap& properties);
  void pagesPopped(int count);
  void pagesCleared();
  // Dialogs and bottom sheets close on this.
  void popupsDismissed();

 private:
  int _push(const QString& name, const QVariant& args, bool replaceAll);
  int _pushSpec(const RouteSpec& spec, bool replaceAll);
  // Removes the top `count` routes.
  void _popTop(int count);

  QList<Entry> _entries;
  RouteOverlayModel _overlays;
  int _lastId = 0;
};

}  // namespace lumex
