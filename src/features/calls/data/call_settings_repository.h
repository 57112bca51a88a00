#pragma once
// The user's two call privacy switches, stored per user in the preferences
// and exchanged with the server as the "calls" member of the app settings,
// and the check whether an incoming call from a user may ring.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class AccountRepository;
class KorvoApi;
class Preferences;

class CallSettingsRepository {
 public:
  CallSettingsRepository(Preferences& preferences, KorvoApi& api, AccountRepository& account);

  // Bound by the registry when it sets up settings sync.
  std::function<QCoro::Task<>()> onAppSettingsChanged;

  const QString& scope() const { return _scope; }
  bool blockUnknownCallers() const { return _blockUnknownCallers; }
  bool blockCallsNotInContacts() const { return _blockCallsNotInContacts; }

  // Another user: both switches off, the caller cache emptied, then that
  // user's stored settings.
  void bindToUser(const QString& userId);
  void load();
  // Writes the stored form; unless `localOnly`, runs the settings hook.
  QCoro::Task<> save(bool localOnly = false);
  QCoro::Task<> setBlockUnknownCallers(bool value);
  QCoro::Task<> setBlockCallsNotInContacts(bool value);

  Json toRemoteJson() const;
  // A server value: applied and saved locally only; anything but an object
  // is ignored.
  QCoro::Task<> applyRemoteAppSettings(Json settings);

  // Whether the switches held now may be sent to the server (see
  // PushSettingsRepository::knownToServer).
  bool knownToServer() const { return _knownToServer; }
  void markKnownToServer() { _knownToServer = true; }

  QCoro::Task<bool> isIncomingCallAllowed(QString callerUserId);

 private:
  QString _settingsKey() const;
  void _applyMap(const Json& map);
  QCoro::Task<std::optional<QString>> _resolveCallerPhone(QString callerUserId);

  Preferences& _preferences;
  KorvoApi& _api;
  AccountRepository& _account;
  QString _scope = QStringLiteral("local");
  bool _blockUnknownCallers = false;
  bool _blockCallsNotInContacts = false;
  bool _knownToServer = false;
  QHash<QString, QString> _callerPhones;
};

}  // namespace lumex
