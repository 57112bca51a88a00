/*
 * Holds the single message banner and its tap action. show() replaces whatever is there, and the
 * timer, a tap or the last detach() all end in dismiss(), which stops the timer and drops the
 * action.
 */
#include "ui/notifications/in_app_message_banner_view_model.h"

#include "ui/kit/process_singleton.h"

namespace lumex {

InAppMessageBannerViewModel::InAppMessageBannerViewModel(QObject* parent) : QObject(parent) {
  _timer.setSingleShot(true);
  _timer.setInterval(visibleMs);
  connect(&_timer, &QTimer::timeout, this, &InAppMessageBannerViewModel::dismiss);
}

InAppMessageBannerViewModel& InAppMessageBannerViewModel::instance() {
  static auto* model = new InAppMessageBannerViewModel();  // lives for the process
  return *model;
}

InAppMessageBannerViewModel* InAppMessageBannerViewModel::create(QQmlEngine*, QJSEngine*) {
  return exposeProcessSingleton(instance());
}

void InAppMessageBannerViewModel::show(const QString& title, const QString& body,
                                       std::function<void()> onTap) {
  if (!attached()) return;
  _title = title;
  _body = body;
  _onTap = std::move(onTap);
  _shown = true;
  ++_serial;
  // Restarts a running timer, so a replacing banner gets its full time.
  _timer.start();
  emit changed();
}

void InAppMessageBannerViewModel::dismiss() {
  _timer.stop();
  _onTap = nullptr;
  if (!_shown) return;
  _shown = false;
  emit changed();
}

void InAppMessageBannerViewModel::tap() {
  if (!_shown) return;
  // Copied first because dismiss() clears it, and run last so that a banner shown by the action
  // itself is not dismissed.
  const std::function<void()> action = _onTap;
  dismiss();
  if (action) action();
}

void InAppMessageBannerViewModel::detach() {
  // Layers are counted: with two attached, the first detach keeps the banner. The count never
  // drops below zero.
  if (_layers > 0) --_layers;
  if (_layers == 0) dismiss();
}

}  // namespace lumex
