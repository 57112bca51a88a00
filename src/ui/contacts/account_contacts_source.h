#pragma once
// The contacts screen's source over the account repository, the stored
// session and the server's user lookups; the sync, the chat opening and the
// call come from the registry as hooks.

#include <functional>

#include "ui/contacts/contacts_source.h"

namespace lumex {

class AccountRepository;
class AuthSessionRepository;
class KorvoApi;

class AccountContactsSource : public ContactsSource {
 public:
  struct Hooks {
    std::function<QCoro::Task<int>(bool)> syncContacts;
    // Saves the contact and tells the server; without it, only saves.
    std::function<QCoro::Task<std::optional<QString>>(QString, QString)> addContact;
    std::function<QCoro::Task<QString>(QString, QString)> openDirectChat;
    std::function<QCoro::Task<>(QString, QString)> startCall;
  };

  AccountContactsSource(AccountRepository& account, AuthSessionRepository& sessions, KorvoApi& korvoApi,
                        Hooks hooks);

  QList<ContactEntry> contacts() const override;
  std::optional<QString> contactBookSourceName() const override;
  QCoro::Task<int> syncContacts(bool force) override;
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override;
  QCoro::Task<> removeContact(QString phone) override;
  QCoro::Task<bool> inviteContact(QString phone) override;
  QCoro::Task<bool> isLoggedIn() override;
  QCoro::Task<bool> checkContactRegistered(QString phone) override;
  QCoro::Task<QString> openDirectChat(QString name, QString phone) override;
  QCoro::Task<> startCall(QString name, QString phone) override;

 private:
  AccountRepository& _account;
  AuthSessionRepository& _sessions;
  KorvoApi& _korvoApi;
  Hooks _hooks;
};

}  // namespace lumex
