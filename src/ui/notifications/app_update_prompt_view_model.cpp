/*
 * Runs the update dialog as one awaitable call: show() fills in the content, opens the dialog and
 * resumes when it has closed, while markShown() runs the caller's callback in between.
 */
#include "ui/notifications/app_update_prompt_view_model.h"

#include "ui/kit/process_singleton.h"

namespace lumex {

AppUpdatePromptViewModel& AppUpdatePromptViewModel::instance() {
  static auto* model = new AppUpdatePromptViewModel();  // lives for the process
  return *model;
}

AppUpdatePromptViewModel* AppUpdatePromptViewModel::create(QQmlEngine*, QJSEngine*) {
  return exposeProcessSingleton(instance());
}

QCoro::Task<bool> AppUpdatePromptViewModel::show(QString title, QString body, QString button,
                                                 std::function<void()> onShown) {
  if (!attached() || isOpen()) co_return false;
  _title = title;
  _body = body;
  _button = button;
  _onShown = std::move(onShown);
  emit contentChanged();
  setOpen();
  co_await waitClosed();
  // Drops a callback that was not used because the dialog closed before markShown().
  _onShown = nullptr;
  co_return true;
}

void AppUpdatePromptViewModel::markShown() {
  const std::function<void()> onShown = _onShown;
  // Cleared before the call, so a repeated report does not run it again.
  _onShown = nullptr;
  if (onShown) onShown();
}

}  // namespace lumex
