#pragma once
// What the new-chat screen reads and asks for: the account's contacts and
// their synchronisation, the contacts permission, the server's bots, and the
// chats repository's openings and creations. The service registry implements
// it over its services; tests give their own.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"
#include "features/settings/domain/contact_entry.h"

namespace lumex {

class NewChatSource {
 public:
  virtual ~NewChatSource() = default;

  // The account's contacts as stored, in their stored order.
  virtual QList<ContactEntry> contacts() const = 0;
  virtual QCoro::Task<bool> ensureContactsPermission() = 0;
  // Merges the phone book (here: the server's contact book) into the contacts.
  virtual QCoro::Task<> syncPhoneBookContacts(bool force) = 0;
  // Saves a contact by name and number into the account's own list (which
  // stands in for a phone book this desktop has none of): the ready error
  // text, or none when added.
  virtual QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) = 0;
  // Asks the server whether the saved contact's number uses the app and
  // marks the contact; a failing check keeps the stored mark.
  virtual QCoro::Task<bool> checkContactRegistered(QString phone) = 0;
  // The server's bots as it sends them.
  virtual QCoro::Task<QList<Json>> listBots() = 0;

  // Each answers the chat's id or throws an error whose text suits the user.
  virtual QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone) = 0;
  virtual QCoro::Task<QString> openOrCreateDirectChatByUserId(QString title, QString userId) = 0;
  virtual QCoro::Task<QString> createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones,
                                               QString title) = 0;
  virtual QCoro::Task<QString> createChannelChat(QString avatar, QString title) = 0;
};

}  // namespace lumex
