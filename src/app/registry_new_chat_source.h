#pragma once
// The new-chat screen's source over the service registry: the account's
// contacts and their synchronisation, the server's bots and the chats
// repository's openings and creations.

#include "ui/conversations/new_chat_source.h"

namespace lumex {

class AppServices;

class RegistryNewChatSource : public NewChatSource {
 public:
  explicit RegistryNewChatSource(AppServices& services) : _services(services) {}

  QList<ContactEntry> contacts() const override;
  QCoro::Task<bool> ensureContactsPermission() override;
  QCoro::Task<> syncPhoneBookContacts(bool force) override;
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override;
  QCoro::Task<bool> checkContactRegistered(QString phone) override;
  QCoro::Task<QList<Json>> listBots() override;
  QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone) override;
  QCoro::Task<QString> openOrCreateDirectChatByUserId(QString title, QString userId) override;
  QCoro::Task<QString> createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones,
                                       QString title) override;
  QCoro::Task<QString> createChannelChat(QString avatar, QString title) override;

 private:
  AppServices& _services;
};

}  // namespace lumex
