#include "ui/kit/screen_context.h"

#include <QPointer>
#include <QQmlEngine>
#include <QThread>

namespace lumex {

namespace {

constexpr const char* kProperty = "_lumexScreenContext";

// The engine a context was attached to last, per thread that has one. QML
// runs on the GUI thread, so there is but one in practice.
QPointer<QQmlEngine>& newestEngine() {
  static auto* engine = new QPointer<QQmlEngine>();  // lives for the process
  return *engine;
}

}  // namespace

void ScreenContext::attach(QQmlEngine& engine, ScreenContext* context) {
  engine.setProperty(kProperty, QVariant::fromValue(static_cast<void*>(context)));
  if (context) newestEngine() = &engine;
}

ScreenContext* ScreenContext::of(const QQmlEngine* engine) {
  if (!engine) return nullptr;
  return static_cast<ScreenContext*>(engine->property(kProperty).value<void*>());
}

ScreenContext* ScreenContext::of(const QObject* object) {
  if (QQmlEngine* engine = object ? qmlEngine(object) : nullptr) return of(engine);
  QQmlEngine* newest = newestEngine().data();
  if (!newest || newest->thread() != QThread::currentThread()) return nullptr;
  return of(newest);
}

}  // namespace lumex
