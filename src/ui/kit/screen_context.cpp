#include "ui/kit/screen_context.h"

#include <QQmlEngine>

namespace lumex {

namespace {

constexpr const char* kProperty = "_lumexScreenContext";

ScreenContext* attachedTo(const QObject& holder) {
  return static_cast<ScreenContext*>(holder.property(kProperty).value<void*>());
}

}  // namespace

void ScreenContext::attach(QObject& holder, ScreenContext* context) {
  holder.setProperty(kProperty, context ? QVariant::fromValue(static_cast<void*>(context)) : QVariant());
}

ScreenContext* ScreenContext::of(const QQmlEngine* engine) { return engine ? attachedTo(*engine) : nullptr; }

ScreenContext* ScreenContext::of(const QObject* object) {
  // The object's own engine first, then its parents': an object made in C++
  // by a screen, or a page's part, belongs to the screen that holds it.
  for (const QObject* at = object; at; at = at->parent()) {
    if (ScreenContext* attached = attachedTo(*at)) return attached;
    if (QQmlEngine* engine = qmlEngine(at)) return of(engine);
  }
  return nullptr;
}

}  // namespace lumex
