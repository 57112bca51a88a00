/*
 * Queues snack bar texts and finds the notifier that belongs to an engine or object. The first
 * entry is the one on show; dismissCurrent() removes it, which brings up the next.
 */
#include "ui/kit/ui_notifier.h"

#include <algorithm>

#include "ui/kit/kit_log.h"
#include "ui/kit/screen_context.h"

namespace lumex {

UiNotifier::UiNotifier(QObject* parent) : QObject(parent) {}

UiNotifier* UiNotifier::create(QQmlEngine* engine, QJSEngine*) {
  ScreenContext* screens = ScreenContext::of(engine);
  if (screens && screens->notifier) {
    // Without this the QML engine would own the object that create() returns and could delete it.
    QJSEngine::setObjectOwnership(screens->notifier, QJSEngine::CppOwnership);
    return screens->notifier;
  }
  qCWarning(lumexUiKitLog) << "an engine without a notifier in its screens' context gets one of its own";
  return new UiNotifier(engine);
}

UiNotifier* UiNotifier::of(const QObject* object) {
  ScreenContext* screens = ScreenContext::of(object);
  return screens ? screens->notifier : nullptr;
}

void UiNotifier::showSnackBarFor(const QObject* object, const QString& text) {
  if (UiNotifier* notifier = of(object)) notifier->showSnackBar(text);
}

void UiNotifier::showSnackBar(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  // A flood of the same text shows once.
  if (_queue.size() > 0 && _queue.last() == text) return;
  // Only the last entry is compared, so A, B, A queues all three.
  _queue.append(text);
  // A text added behind the shown one leaves current() as it was.
  if (_queue.size() == 1) emit currentChanged();
}

void UiNotifier::setBottomInset(qreal inset) {
  inset = std::max<qreal>(0, inset);
  // qFuzzyCompare does not work against 0, hence the shift by 1.
  if (qFuzzyCompare(inset + 1, _bottomInset + 1)) return;
  _bottomInset = inset;
  emit bottomInsetChanged();
}

void UiNotifier::dismissCurrent() {
  if (_queue.isEmpty()) return;
  _queue.removeFirst();
  emit currentChanged();
}

}  // namespace lumex
