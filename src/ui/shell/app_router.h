#pragma once
// The app's one navigator: named routes with their argument records, a page
// stack and an overlay layer for full-screen dialog routes. Screens and
// services without a screen of their own navigate through it; the root QML
// mirrors its stack.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

namespace lumex {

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

 public:
  static AppRouter& instance();
  static AppRouter* create(QQmlEngine*, QJSEngine*);

  // The route generator: unknown names give the splash screen; a missing
  // argument gives the table's defaults; an argument of another record type
  // is a programming error, reported and treated as missing.
  static RouteSpec generate(const QString& name, const QVariant& args = {});

  Q_INVOKABLE void pushNamed(const QString& name, const QVariant& args = {});
  // Pushes the route and finishes once it has been closed.
  QCoro::Task<> pushNamedAndWait(QString name, QVariant args = {});
  // Pushes a page that only its caller opens (not in the route table),
  // named `name` on the stack, and finishes once it has been closed.
  QCoro::Task<> pushScreenAndWait(QString name, QString screen, QVariantMap properties);
  // Pushes the route and removes every other one.
  Q_INVOKABLE void pushNamedAndRemoveAll(const QString& name, const QVariant& args = {});
  // Pops routes until the top is named `name` or is the first route, after
  // closing dialogs and sheets.
  void popUntil(const QString& name);
  Q_INVOKABLE void pop();

  int depth() const { return int(_names.size()); }
  QString topRoute() const { return _names.isEmpty() ? QString() : _names.last(); }
  QStringList routeNames() const { return _names; }

  // Forgets the stack; the QML navigator is rebuilt by the next push.
  void reset();

 signals:
  void stackChanged();
  // For the QML navigator: `screen` is a URL of the screen's QML file.
  void pushed(const QString& name, const QUrl& screen, const QVariantMap& properties, bool overlay,
              bool replaceAll);
  void popped(int count);
  // Dialogs and bottom sheets close on this.
  void popupsDismissed();

 private:
  explicit AppRouter(QObject* parent = nullptr);
  void _push(const QString& name, const QVariant& args, bool replaceAll);
  void _pushSpec(const RouteSpec& spec, bool replaceAll);
  // Resumes once the route at `depth` named `name` has left the stack.
  QCoro::Task<> _waitClosed(QString name, int depth);

  QStringList _names;
};

}  // namespace lumex
