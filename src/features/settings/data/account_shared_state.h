#pragma once
// What the parts of the account repository share: the scope the bound user's
// preferences are kept under, with the reads and writes of those keys, and
// the folders and clock. Each part keeps the rest of its state itself.

#include <QString>
#include <optional>

#include "platform/app_directories.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace lumex {

// Preference names; every key is "account." + scope + "." + name.
struct AccountPrefNames {
  static inline const QString displayName = QStringLiteral("account.display_name");
  static inline const QString email = QStringLiteral("account.email");
  static inline const QString avatar = QStringLiteral("account.avatar");
  static inline const QString phoneVisibility = QStringLiteral("account.phone_visibility");
  static inline const QString profilePhotos = QStringLiteral("account.profile_photos_json");
  static inline const QString profilePhotoRemoteRefs =
      QStringLiteral("account.profile_photo_remote_refs_json");
  static inline const QString themePalette = QStringLiteral("account.theme_palette");
  static inline const QString chatBackgroundPath = QStringLiteral("chat_background_path");
  static inline const QString chatBackgroundRef = QStringLiteral("account.chat_background_ref");
  static inline const QString devices = QStringLiteral("account.devices_json");
  static inline const QString blockedChats = QStringLiteral("account.blocked_chats_json");
  static inline const QString blockedPhones = QStringLiteral("account.blocked_phones_json");
  // The server's user id of each blocked phone, as "<phone> <user id>".
  static inline const QString blockedUsers = QStringLiteral("account.blocked_users_json");
  static inline const QString contacts = QStringLiteral("account.contacts_json");
};

class AccountSharedState {
 public:
  static inline const QString localScope = QStringLiteral("local");

  AccountSharedState(Preferences& preferences, AppDirectories directories, Clock& clock)
      : preferences(preferences), directories(std::move(directories)), clock(clock) {}
  AccountSharedState(const AccountSharedState&) = delete;
  AccountSharedState& operator=(const AccountSharedState&) = delete;

  // "account." + scope + "." + name.
  QString scopedPref(const QString& name) const;
  // The scoped value, else the unscoped one kept before accounts had scopes.
  std::optional<QString> readScopedOrLegacy(const QString& name) const;
  // Reads with the fallback and copies an unscoped value into the scope.
  std::optional<QString> readAndMigrate(const QString& name);
  void writeScoped(const QString& name, const QString& value) {
    preferences.setString(scopedPref(name), value);
  }
  void writeOrRemove(const QString& name, const std::optional<QString>& value);
  void removeScoped(const QString& name) { preferences.remove(scopedPref(name)); }

  Preferences& preferences;
  const AppDirectories directories;
  Clock& clock;
  QString scopeId = localScope;

 private:
  void _migrateLegacyPref(const QString& name, const std::optional<QString>& unscopedValue);
};

}  // namespace lumex
