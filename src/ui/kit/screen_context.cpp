#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QQmlEngine>
#include <QThread>
#include <vector>

#include "ui/kit/kit_log.h"

namespace lumex {

namespace {

constexpr const char* kProperty = "_lumexScreenContext";

// The engines that have a context, in the order they got it. Touched only on
// the threads that run QML (the GUI thread in practice).
std::vector<QPointer<QQmlEngine>>& attachedEngines() {
  static auto* engines = new std::vector<QPointer<QQmlEngine>>();  // lives for the process
  return *engines;
}

}  // namespace

void ScreenContext::attach(QQmlEngine& engine, ScreenContext* context) {
  engine.setProperty(kProperty, QVariant::fromValue(static_cast<void*>(context)));
  auto& engines = attachedEngines();
  std::erase_if(engines, [&engine](const QPointer<QQmlEngine>& known) { return !known || known == &engine; });
  if (context) engines.emplace_back(&engine);
}

ScreenContext* ScreenContext::of(const QQmlEngine* engine) {
  if (!engine) return nullptr;
  return static_cast<ScreenContext*>(engine->property(kProperty).value<void*>());
}

ScreenContext* ScreenContext::of(const QObject* object) {
  if (QQmlEngine* engine = object ? qmlEngine(object) : nullptr) return of(engine);
  // QML gives an object its engine only after the constructor: the engine of
  // this thread that has a context answers, when there is exactly one. With
  // several the object's own cannot be told, and none answers rather than
  // another window's.
  QQmlEngine* only = nullptr;
  for (const QPointer<QQmlEngine>& engine : attachedEngines()) {
    if (!engine || engine->thread() != QThread::currentThread() || !of(engine.data())) continue;
    if (only) {
      qCWarning(lumexUiKitLog) << "a screen was made outside its engine while several engines have services:"
                               << (object ? object->metaObject()->className() : "?") << "gets none";
      return nullptr;
    }
    only = engine.data();
  }
  return only ? of(only) : nullptr;
}

}  // namespace lumex
