#include "ui/kit/ui_notifier.h"

#include <algorithm>

#include "ui/kit/process_singleton.h"

namespace lumex {

UiNotifier::UiNotifier(QObject* parent) : QObject(parent) {}

UiNotifier& UiNotifier::instance() {
  static auto* notifier = new UiNotifier();  // lives for the process
  return *notifier;
}

UiNotifier* UiNotifier::create(QQmlEngine*, QJSEngine*) { return exposeProcessSingleton(instance()); }

void UiNotifier::showSnackBar(const QString& text) {
  if (text.trimmed().isEmpty()) return;
  // A flood of the same text shows once.
  if (_queue.size() > 0 && _queue.last() == text) return;
  _queue.append(text);
  if (_queue.size() == 1) emit currentChanged();
}

void UiNotifier::setBottomInset(qreal inset) {
  inset = std::max<qreal>(0, inset);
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
