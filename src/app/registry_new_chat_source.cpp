/*
 * Answers the new-chat screen by forwarding each request to the account repository, the server
 * API, the phone book sync or the chat groups, looked up in the registry at the time of the call.
 * It keeps no state of its own and catches nothing, so an exception thrown further down reaches
 * the awaiting screen.
 */
#include "app/registry_new_chat_source.h"

#include "app/app_services.h"
#include "core/api/korvo_api.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/phone_book_contact_sync.h"
#include "platform/device_contacts_reader.h"

namespace lumex {

QList<ContactEntry> RegistryNewChatSource::contacts() const {
  return _services.accountRepository().contacts();
}

QCoro::Task<bool> RegistryNewChatSource::ensureContactsPermission() {
  // The one request here that goes to the platform directly and not through the registry.
  const bool granted = co_await DeviceContactsReader::ensurePermission();
  co_return granted;
}

QCoro::Task<> RegistryNewChatSource::syncPhoneBookContacts(bool force) {
  co_await _services.syncPhoneBookContacts(force);
}

QCoro::Task<std::optional<QString>> RegistryNewChatSource::addContact(QString name, QString phone) {
  // The optional text is passed on unchanged: nullopt stands for no refusal.
  const std::optional<QString> refusal = co_await _services.phoneBookContactSync().addContact(name, phone);
  co_return refusal;
}

QCoro::Task<bool> RegistryNewChatSource::checkContactRegistered(QString phone) {
  KorvoApi& api = _services.korvoApi();
  // The repository is handed its two server requests as functions. Both refer to the registry's
  // API object and stay in this coroutine's frame until the await below has finished, so they
  // remain valid while it is suspended.
  const AccountRepository::UserLookup lookup = [&api](QString number) {
    return api.fetchUserByPhone(number);
  };
  const AccountRepository::RegistrationCheck check = [&api](QString number) {
    return api.isUserRegistered(number);
  };
  const bool registered =
      co_await _services.accountRepository().checkContactRegisteredFromApi(lookup, check, phone);
  co_return registered;
}

QCoro::Task<QList<Json>> RegistryNewChatSource::listBots() {
  QList<Json> bots = co_await _services.korvoApi().listBots();
  co_return bots;
}

QCoro::Task<QString> RegistryNewChatSource::openOrCreateDirectChat(QString title, QString phone) {
  const QString chatId = co_await _services.chatsRepository().groups().openOrCreateDirectChat(title, phone);
  co_return chatId;
}

QCoro::Task<QString> RegistryNewChatSource::openOrCreateDirectChatByUserId(QString title, QString userId) {
  const QString chatId =
      co_await _services.chatsRepository().groups().openOrCreateDirectChatByUserId(title, userId);
  co_return chatId;
}

QCoro::Task<QString> RegistryNewChatSource::createGroupChat(QString avatar, bool onlyAdminsAdd,
                                                            QStringList phones, QString title) {
  const QString chatId =
      co_await _services.chatsRepository().groups().createGroupChat(avatar, onlyAdminsAdd, phones, title);
  co_return chatId;
}

// The avatar comes before the title, while the direct chat openings take the title first. Both are
// strings, so swapped arguments would still compile.
QCoro::Task<QString> RegistryNewChatSource::createChannelChat(QString avatar, QString title) {
  const QString chatId = co_await _services.chatsRepository().groups().createChannelChat(avatar, title);
  co_return chatId;
}

}  // namespace lumex
