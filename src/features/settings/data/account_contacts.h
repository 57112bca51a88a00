/*
 * Holds a contact list, a set of installed phones and an optional source name in memory, next to a
 * reference to the shared account state. The server calls that refreshing and checking need are
 * not members: the caller passes them in as coroutine callbacks each time. The methods returning a
 * QCoro::Task may suspend, so a caller should not assume the list is the same before and after
 * awaiting one.
 */
#pragma once
// The user's contacts: the stored list, merging a phone book with the
// server's matches, registration checks and look-ups by phone.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "features/settings/domain/contact_entry.h"
#include "platform/device_contacts_reader.h"

namespace lumex {

class AccountSharedState;

class AccountContacts {
 public:
  using RegistrationCheck = std::function<QCoro::Task<bool>(QString)>;
  using ContactImport = std::function<QCoro::Task<>(QStringList)>;
  using UserLookup = std::function<QCoro::Task<Json>(QString)>;

  explicit AccountContacts(AccountSharedState& state);

  // Returns an implicitly shared copy, so a caller may iterate it across a co_await while the
  // member changes.
  QList<ContactEntry> contacts() const { return _contacts; }
  // A reference into this object, which follows later changes; copy the set to keep a stable view.
  const OrderedSet& installedPhones() const { return _installedPhones; }
  const std::optional<QString>& contactBookSourceName() const { return _contactBookSourceName; }
  void setContactBookSourceName(std::optional<QString> name) { _contactBookSourceName = std::move(name); }

  void reset();
  QCoro::Task<> loadContacts();
  QCoro::Task<int> mergePhoneBookSync(QList<Json> matches, QList<PhoneBookEntry> book);
  QCoro::Task<int> refreshInstalledContactsFromApi(RegistrationCheck check, ContactImport import);
  int refreshInstalledContacts();
  QCoro::Task<bool> checkContactRegisteredFromApi(UserLookup lookup, RegistrationCheck check, QString phone);
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone);
  QCoro::Task<> removeContact(QString phone);
  QCoro::Task<bool> inviteContactBySms(QString phone);
  QCoro::Task<bool> simulateContactJoinedFromInvite(QString phone);
  QCoro::Task<> updateContactAvatar(QString phone, QString avatar);
  std::optional<ContactEntry> findContactByPhone(const QString& phone) const;
  std::optional<QString> avatarUrlForPhone(const QString& phone) const;
  QString displayNameForPhone(const QString& phone) const;

 private:
  int _indexOfContact(const QString& phone) const;
  void _persistContacts();

  // Kept by reference, so the shared state has to outlive this object.
  AccountSharedState& _s;
  QList<ContactEntry> _contacts;
  OrderedSet _installedPhones;
  std::optional<QString> _contactBookSourceName;
};

}  // namespace lumex
