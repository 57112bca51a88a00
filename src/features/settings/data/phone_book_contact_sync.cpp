/*
 * Brings the stored contacts in line with the server through a chain of sources. A device phone
 * book is used when it has rows, then the book held by the server, and as the last resort a check
 * of each stored number. The first two end in the same merge and finishing step, which starts the
 * throttle period; the last does not. Adding a contact by hand saves it locally first and then
 * sends the stored numbers.
 */
#include "features/settings/data/phone_book_contact_sync.h"

#include "features/settings/account_log.h"
#include "platform/device_contacts_reader.h"
#include "platform/log.h"

namespace lumex {

PhoneBookContactSync::PhoneBookContactSync(AccountRepository& account, AuthSessionRepository& sessions,
                                           KorvoApi& korvoApi, Clock& clock)
    : _account(account), _sessions(sessions), _korvoApi(korvoApi), _clock(clock) {}

QCoro::Task<int> PhoneBookContactSync::sync(bool force) {
  const bool loggedIn = co_await _sessions.isLoggedIn();
  if (!loggedIn) co_return _account.refreshInstalledContacts();
  // Skipping needs a recent merge and a non-empty contact list. With a merge at 1,000,000 ms, a
  // call at 1,599,999 returns 0 and one at 1,600,000 goes on; an empty list or `force` goes on at
  // once.
  if (!force && _lastMergeAtMillis && _clock.nowMillis() - *_lastMergeAtMillis < throttleMillis &&
      !_account.contacts().isEmpty())
    co_return 0;

  const QList<PhoneBookEntry> book = co_await DeviceContactsReader::readAll();
  if (!book.isEmpty()) {
    QStringList phones;
    for (const PhoneBookEntry& row : book) phones.append(row.phone);
    // This lookup stands outside the try block because the merge needs its answer: a failure
    // reaches the caller before any contact is changed.
    const QList<Json> matches = co_await _korvoApi.lookupRegisteredContacts(phones);
    try {
      co_await _korvoApi.importContacts(phones);
    } catch (const std::exception&) {
      // The server's copy of the book is a convenience; the merge stands.
      logCaught(lumexAccountLog(), "send the phone book to the server", std::current_exception());
    }
    const int changes = co_await _account.mergePhoneBookSync(matches, book);
    co_await _finishMerge();
    co_return changes;
  }

  // Three outcomes meet here: none after an exception, -1 for an empty server book, and 0 or more
  // for a finished merge. Zero changes is a success and must not lead to the fallback.
  std::optional<int> merged;
  try {
    merged = co_await _syncFromServerContactBook();
  } catch (const std::exception&) {
    // Every stored contact is checked one by one instead.
    logCaught(lumexAccountLog(), "read the server's contact book", std::current_exception());
    _account.setContactBookSourceName(std::nullopt);
  }
  if (merged && *merged >= 0) co_return *merged;
  co_return co_await _checkEveryContact();
}

QCoro::Task<std::optional<QString>> PhoneBookContactSync::addContact(QString name, QString phone) {
  const std::optional<QString> refusal = co_await _account.addContact(name, phone);
  if (refusal) co_return refusal;
  QStringList phones;
  // The whole stored list is sent, not just the new number, and it is collected before the next
  // suspension.
  for (const ContactEntry& contact : _account.contacts()) phones.append(contact.phone);
  const bool loggedIn = co_await _sessions.isLoggedIn();
  if (!loggedIn) co_return std::nullopt;
  try {
    co_await _korvoApi.importContacts(phones);
  } catch (const std::exception&) {
    // The next contact sync sends the numbers again.
    logCaught(lumexAccountLog(), "send a new contact to the server", std::current_exception());
  }
  co_return std::nullopt;
}

QCoro::Task<int> PhoneBookContactSync::_checkEveryContact() {
  KorvoApi& api = _korvoApi;
  AccountRepository::RegistrationCheck check = [&api](QString phone) { return api.isUserRegistered(phone); };
  AccountRepository::ContactImport import = [&api](QStringList phones) { return api.importContacts(phones); };
  co_return co_await _account.refreshInstalledContactsFromApi(check, import);
}

// -1 when the server's book has no rows.
QCoro::Task<int> PhoneBookContactSync::_syncFromServerContactBook() {
  const ContactBookSnapshot snapshot = co_await _korvoApi.fetchContactBook();
  if (snapshot.source == ContactBookSource::firstDevice) {
    const QString device = snapshot.sourceDeviceName.value_or(QString()).trimmed();
    _account.setContactBookSourceName(device.isEmpty() ? QStringLiteral("телефон") : device);
  } else {
    _account.setContactBookSourceName(std::nullopt);
  }
  if (snapshot.contacts.isEmpty()) co_return -1;
  // `book` receives every row and `matches` just those in the app: three rows with one registered
  // person give three entries and one match.
  QList<Json> matches;
  QList<PhoneBookEntry> book;
  for (const ContactBookRemoteEntry& row : snapshot.contacts) {
    if (row.isInApp) {
      Json match = Json::object();
      match["phone"] = toJson(row.phone);
      match["id"] = row.userId ? toJson(*row.userId) : Json();
      const QString displayName = row.displayName.value_or(QString());
      // An empty display name falls back to the name in the book, so "" with the row name "Anna"
      // gives "Anna".
      match["displayName"] = toJson(displayName.isEmpty() ? row.name : displayName);
      match["avatarUrl"] = row.avatarUrl ? toJson(*row.avatarUrl) : Json();
      matches.append(match);
    }
    book.append(PhoneBookEntry{row.name, row.phone});
  }
  const int changes = co_await _account.mergePhoneBookSync(matches, book);
  co_await _finishMerge();
  co_return changes;
}

QCoro::Task<> PhoneBookContactSync::_finishMerge() {
  if (syncDirectChatAvatarsFromContacts) {
    // The copy lives in the coroutine frame, so the callable stays alive while suspended even if
    // the member is replaced.
    const auto hook = syncDirectChatAvatarsFromContacts;
    co_await hook();
  }
  // Stamped after the hook, so a hook that throws leaves the previous time and the next sync is
  // not held back by this merge.
  _lastMergeAtMillis = _clock.nowMillis();
}

}  // namespace lumex
