/*
 * Serves the contacts screen by forwarding each request to the account repository, the session
 * store, the server API or a hook. The repositories and the API are held by reference and must
 * outlive this object. A missing hook is handled by case: a sync reports 0, adding a contact falls
 * back to the repository, and opening a chat or starting a call fails.
 */
#include "ui/contacts/account_contacts_source.h"

#include <stdexcept>

#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

AccountContactsSource::AccountContactsSource(AccountRepository& account, AuthSessionRepository& sessions,
                                             KorvoApi& korvoApi, Hooks hooks)
    : _account(account), _sessions(sessions), _korvoApi(korvoApi), _hooks(std::move(hooks)) {}

QList<ContactEntry> AccountContactsSource::contacts() const { return _account.contacts(); }

std::optional<QString> AccountContactsSource::contactBookSourceName() const {
  return _account.contactBookSourceName();
}

QCoro::Task<int> AccountContactsSource::syncContacts(bool force) {
  if (!_hooks.syncContacts) co_return 0;
  // The copy lives in the coroutine's frame, so the callable and its captures last through the
  // wait even if this object is gone by then.
  const std::function<QCoro::Task<int>(bool)> sync = _hooks.syncContacts;
  const int changed = co_await sync(force);
  co_return changed;
}

QCoro::Task<std::optional<QString>> AccountContactsSource::addContact(QString name, QString phone) {
  // Not a coroutine itself: the chosen task is handed straight to the caller.
  if (!_hooks.addContact) return _account.addContact(std::move(name), std::move(phone));
  return _hooks.addContact(std::move(name), std::move(phone));
}

QCoro::Task<> AccountContactsSource::removeContact(QString phone) {
  return _account.removeContact(std::move(phone));
}

QCoro::Task<bool> AccountContactsSource::inviteContact(QString phone) {
  return _account.inviteContactBySms(std::move(phone));
}

QCoro::Task<bool> AccountContactsSource::isLoggedIn() { return _sessions.isLoggedIn(); }

QCoro::Task<bool> AccountContactsSource::checkContactRegistered(QString phone) {
  KorvoApi& api = _korvoApi;
  // Both callables capture the API and not `this`, and stay in this frame until the awaited check
  // ends.
  const AccountRepository::UserLookup lookup = [&api](QString number) {
    return api.fetchUserByPhone(number);
  };
  const AccountRepository::RegistrationCheck check = [&api](QString number) {
    return api.isUserRegistered(number);
  };
  const bool registered = co_await _account.checkContactRegisteredFromApi(lookup, check, phone);
  co_return registered;
}

QCoro::Task<QString> AccountContactsSource::openDirectChat(QString name, QString phone) {
  // Thrown inside a coroutine, so the caller meets it when awaiting the task, not at the call.
  if (!_hooks.openDirectChat) throw std::runtime_error("no chat opener");
  const std::function<QCoro::Task<QString>(QString, QString)> open = _hooks.openDirectChat;
  const QString chatId = co_await open(name, phone);
  co_return chatId;
}

QCoro::Task<> AccountContactsSource::startCall(QString name, QString phone) {
  // Unlike a missing sync hook, this is an error, so the caller cannot take it for a started call.
  if (!_hooks.startCall) throw std::runtime_error("no call service");
  const std::function<QCoro::Task<>(QString, QString)> start = _hooks.startCall;
  co_await start(name, phone);
}

}  // namespace lumex
