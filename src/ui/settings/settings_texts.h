#pragma once
// The settings screens' composed texts, kept apart so each rule is tested
// on its own.

#include <QString>
#include <optional>

#include "features/settings/domain/device_session.h"
#include "ui/settings/settings_source.h"

namespace lumex {

class ApiException;

struct SettingsTexts {
  // "Имя · почта", the name left out when blank, "Почта не указана" without an address.
  static QString profileSubtitle(const QString& displayName, const QString& email);
  // "Windows · 05.03. 14:07": the stored time's own fields, no year.
  static QString deviceSubtitle(const DeviceSession& device);
  // The question before signing out `count` other devices.
  static QString signOutOthersQuestion(int count);
  static QString recoveryDone(const RecoveryCounts& counts);
  // The format check of an address typed for an e-mail change; none when it
  // may be sent.
  static std::optional<QString> emailFormatError(const QString& trimmed);
  // The text under the e-mail field for a refused change.
  static QString emailChangeError(const ApiException& error);
  // Whether the server said the address already is the account's.
  static bool isSameEmailError(const ApiException& error);
};

}  // namespace lumex
