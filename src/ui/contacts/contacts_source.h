#pragma once
// What the contacts screen reads and changes: the account's saved contacts
// and where their book came from, the contact sync, the contact changes, the
// registration check, and opening a direct chat or a voice call with one.
// The service registry installs one over the account (AccountContactsSource);
// tests give their own.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <optional>

#include "features/settings/domain/contact_entry.h"

namespace lumex {

class ContactsSource {
 public:
  virtual ~ContactsSource() = default;

  // The saved contacts in stored order.
  virtual QList<ContactEntry> contacts() const = 0;
  // The device whose book the server gave at the last sync, or none.
  virtual std::optional<QString> contactBookSourceName() const = 0;
  // Not forced, it does nothing while the last merge is recent and the list
  // is not empty. The number of contacts added or changed.
  virtual QCoro::Task<int> syncContacts(bool force) = 0;
  // The ready error text, or none when added.
  virtual QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) = 0;
  virtual QCoro::Task<> removeContact(QString phone) = 0;
  // True when a contact not in the app is now marked as invited.
  virtual QCoro::Task<bool> inviteContact(QString phone) = 0;
  virtual QCoro::Task<bool> isLoggedIn() = 0;
  // Asks the server whether the saved contact's number is registered and
  // updates the contact; a failing check keeps the stored mark.
  virtual QCoro::Task<bool> checkContactRegistered(QString phone) = 0;
  // The id of the direct chat with that number. Throws when it cannot be
  // opened.
  virtual QCoro::Task<QString> openDirectChat(QString name, QString phone) = 0;
  // Opens or creates the direct chat and starts a voice call in it.
  virtual QCoro::Task<> startCall(QString name, QString phone) = 0;
};

}  // namespace lumex
