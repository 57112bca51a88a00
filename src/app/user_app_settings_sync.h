#pragma once
// Keeps the per-user app settings (theme palette, notification and call
// settings, chat background) in one document on the server. Both directions
// are best effort: every failure is dropped and local settings stay as they
// are.

#include <qcoro/qcorotask.h>

#include "base/json/json.h"

namespace lumex {

class AccountRepository;
class CallSettingsRepository;
class KorvoApi;
class PushSettingsRepository;

class UserAppSettingsSync {
 public:
  UserAppSettingsSync(KorvoApi& api, AccountRepository& account, PushSettingsRepository& pushSettings,
                      CallSettingsRepository& callSettings);

  QCoro::Task<> pushToServer();
  QCoro::Task<> pullFromServer();
  // The document `pushToServer` sends for the current settings.
  Json buildDocument() const;

 private:
  QCoro::Task<> _push();
  QCoro::Task<> _pull();

  KorvoApi& _api;
  AccountRepository& _account;
  PushSettingsRepository& _pushSettings;
  CallSettingsRepository& _callSettings;
};

}  // namespace lumex
