#pragma once
// The signed-in account as the shell sees it: palette, name and avatar for
// the rail, and sign-out. The service registry implements it and puts it in
// the screens' context (ui/kit/screen_context.h).

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <optional>

#include "core/ui/app_theme_palette.h"

namespace lumex {

class AccountSession : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual AppThemePalette palette() const = 0;
  virtual QString displayName() const = 0;
  // The avatar text of the signed-in user; empty when there is none.
  virtual QString avatarPreview() const = 0;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
  // Answers true when another saved account remains and is now active.
  virtual QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer) = 0;
  // Saves a shared contact; answers the ready error text, or none when added.
  virtual QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) = 0;
  // The id of the direct chat with that phone, opened on the server when new.
  // Throws when it cannot be opened.
  virtual QCoro::Task<QString> openDirectChatForContact(QString name, QString phone) = 0;
  // The local picture drawn behind every chat; empty for the default one.
  virtual QString chatBackgroundPath() const { return {}; }

 signals:
  void paletteChanged();
  void displayNameChanged();
  void avatarPreviewChanged();
  void chatBackgroundChanged();
  // Another account became the active one (switch, or sign-out with one left).
  void activeAccountChanged();
};

}  // namespace lumex
