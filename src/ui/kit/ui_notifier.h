#pragma once
// Snack bars that screens and services without a screen show: a queue the
// root window's snack-bar host shows one at a time, 4 s each. One per
// window: the screens' context of its engine holds it.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace lumex {

class UiNotifier : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString current READ current NOTIFY currentChanged)
  Q_PROPERTY(int durationMs READ durationMs CONSTANT)
  // How far above its usual place the bar floats: a full-window screen with
  // controls along its bottom (the call screen) keeps them clear of it.
  Q_PROPERTY(qreal bottomInset READ bottomInset WRITE setBottomInset NOTIFY bottomInsetChanged)

 public:
  // No default argument: QML would make a default-constructible singleton
  // itself instead of asking create() for the context's.
  explicit UiNotifier(QObject* parent);

  // The context's notifier; an engine whose context has none gets one of its
  // own, which C++ does not reach.
  static UiNotifier* create(QQmlEngine* engine, QJSEngine*);
  // The notifier of the screens `object` belongs to, or nullptr.
  static UiNotifier* of(const QObject* object);
  // Shows `text` in the window of the screens `object` belongs to.
  static void showSnackBarFor(const QObject* object, const QString& text);

  QString current() const { return _queue.isEmpty() ? QString() : _queue.first(); }
  static int durationMs() { return 4000; }
  qreal bottomInset() const { return _bottomInset; }
  void setBottomInset(qreal inset);

  Q_INVOKABLE void showSnackBar(const QString& text);
  // The host calls this when the shown one times out or is swiped away.
  Q_INVOKABLE void dismissCurrent();

 signals:
  void currentChanged();
  void bottomInsetChanged();
  // Dialogs and bottom sheets close on this; the router sends it when it
  // navigates.
  void popupsDismissed();

 private:
  QStringList _queue;
  qreal _bottomInset = 0;
};

}  // namespace lumex
