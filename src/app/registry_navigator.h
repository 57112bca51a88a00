#pragma once
// What the registry needs of the screens: the global navigator, the chat
// opener, the call screen, and the login-code and new-device dialogs. The app
// shell implements it over its router; tests record what was asked.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex {

struct CallScreenRequest {
  QString peerName;
  bool isOutgoing = false;
  CallPhase phase = CallPhase::idle;
  bool video = false;
};

class RegistryNavigator {
 public:
  virtual ~RegistryNavigator() = default;

  // The navigator exists (after the first frame).
  virtual bool hasNavigator() const = 0;
  // A screen is mounted that dialogs and snack bars can appear over.
  virtual bool hasMountedScreen() const = 0;
  virtual void replaceAll(const QString& route) = 0;
  virtual void openChat(const QString& chatId, bool focusComposer, const QString& title) = 0;
  // Pushes "/call"; `onClosed` runs once when that route is popped.
  virtual void openCallScreen(const CallScreenRequest& request, std::function<void()> onClosed) = 0;
  // True when the dialog was shown or one for that code is already open.
  virtual QCoro::Task<bool> showLoginCodeDialog(QString text, QString code) = 0;
  // The dialog calls `onResult` with its outcome text and, when the user
  // revokes, awaits `revoke` first. True when shown or already open.
  virtual QCoro::Task<bool> showDeviceLoginDialog(QString text, QString deviceId,
                                                  std::function<void(QString)> onResult,
                                                  std::function<QCoro::Task<bool>()> revoke) = 0;
  virtual void showSnackBar(const QString& message) = 0;
  // Information dialog of the update prompt: false at once when none can be
  // shown; otherwise `onShown` runs once it is on screen and the answer,
  // true, comes when it is closed.
  virtual QCoro::Task<bool> showInfoDialog(QString title, QString body, QString button,
                                           std::function<void()> onShown) = 0;
  // The banner of a new message over whatever screen is in front.
  virtual void showMessageBanner(const QString& title, const QString& body, std::function<void()> onTap) = 0;
  // The alert sound of a banner; finishes when it was played or failed.
  virtual QCoro::Task<> playMessageSound() = 0;
};

}  // namespace lumex
