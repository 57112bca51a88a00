#pragma once
// The user's notification settings: what is announced, with which sound and
// how much of a message a notification shows. Stored per user in the
// preferences, with a global copy of the three on/off flags, and exchanged
// with the server as the "push" member of the app settings.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class Preferences;

enum class PushPreviewPolicy { hidden, senderOnly, full };

QString pushPreviewPolicyName(PushPreviewPolicy policy);
// The policy of a name; none for any other text.
std::optional<PushPreviewPolicy> pushPreviewPolicyFromName(const QString& name);

class PushSettingsRepository {
 public:
  static inline const QString activeFlagsKey = QStringLiteral("push.active_flags_json");

  explicit PushSettingsRepository(Preferences& preferences);

  // Bound by the registry when it sets up settings sync.
  std::function<QCoro::Task<>()> onAppSettingsChanged;
  std::function<QCoro::Task<>()> refreshNotificationPlatformSetup;

  const QString& scope() const { return _scope; }
  PushPreviewPolicy previewPolicy() const { return _previewPolicy; }
  bool allowInOverview() const { return _allowInOverview; }
  bool plaintextAllowed() const { return _plaintextAllowed; }
  bool notifyMessages() const { return _notifyMessages; }
  bool notifyCalls() const { return _notifyCalls; }
  bool notifySounds() const { return _notifySounds; }
  const QStringList& quickActions() const { return _quickActions; }

  // Another user: defaults, then that user's stored settings.
  void bindToUser(const QString& userId);
  void load();
  // Writes the per-user form and the global flags; unless `localOnly`, runs
  // the settings hook; then the platform hook.
  QCoro::Task<> save(bool localOnly = false);
  QCoro::Task<> setPreviewPolicy(PushPreviewPolicy policy);
  QCoro::Task<> setPlaintextAllowed(bool value);
  QCoro::Task<> setNotifyMessages(bool value);
  QCoro::Task<> setNotifyCalls(bool value);
  QCoro::Task<> setNotifySounds(bool value);

  Json toRemoteJson() const;
  // A server value: read, saved locally only; anything but an object is ignored.
  QCoro::Task<> applyRemoteAppSettings(Json settings);

  // Whether the settings held now may be sent to the server: they came from
  // it, the server had none, or the user changed them. Until then a sync
  // would overwrite what another device stored with defaults or an old copy.
  bool knownToServer() const { return _knownToServer; }
  void markKnownToServer() { _knownToServer = true; }

  // One global flag without an instance; every failure answers true.
  static bool readNotifyMessagesEnabled(const Preferences& preferences);
  static bool readNotifyCallsEnabled(const Preferences& preferences);

 private:
  QString _settingsKey() const;
  void _resetDefaults();
  void _applyRemoteMap(const Json& map);
  void _writeActiveFlags();
  QCoro::Task<> _changedByUser();

  Preferences& _preferences;
  QString _scope = QStringLiteral("local");
  PushPreviewPolicy _previewPolicy = PushPreviewPolicy::senderOnly;
  bool _allowInOverview = true;
  bool _plaintextAllowed = false;
  bool _notifyMessages = true;
  bool _notifyCalls = true;
  bool _notifySounds = true;
  QStringList _quickActions;
  bool _knownToServer = false;
};

}  // namespace lumex
