#pragma once
// QML singletons that are the process-wide C++ instance, so services and
// screens see the same object; the engine must never delete it.

#include <QJSEngine>

namespace lumex {

template <typename T>
T* exposeProcessSingleton(T& instance) {
  QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
  return &instance;
}

}  // namespace lumex
