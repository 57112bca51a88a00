/*
 * Keeps the contact list and a set of phones known to be registered in the app, treating the
 * normalized phone as a contact's identity. Server matches, registration checks and the stored
 * list feed the set, which in turn marks newly added contacts and stands in when a check fails
 * during a refresh. Methods that wait for the server look a contact up again afterwards, because
 * the list may have changed in the meantime. Storing writes the whole list at once.
 */
#include "features/settings/data/account_contacts.h"

#include "core/phone/phone_number.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_stored_lists.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Treats an empty text like a missing one, so an empty avatar or id from the server does not
// overwrite a known value.
std::optional<QString> nonEmptyText(const Json& object, std::string_view key) {
  const auto text = optionalText(object, key);
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// The display form of a match's avatar, or none.
std::optional<QString> avatarFromApiMatch(const Json& match) {
  const auto avatar = nonEmptyText(match, "avatarUrl");
  if (!avatar) return std::nullopt;
  const auto resolved = resolveAvatarDisplayUrl(avatar, nonEmptyText(match, "id"));
  // The raw text is kept when it cannot be resolved, so the avatar is not lost.
  return resolved ? resolved : avatar;
}

}  // namespace

AccountContacts::AccountContacts(AccountSharedState& state) : _s(state) {}

void AccountContacts::reset() {
  _contacts.clear();
  _installedPhones.clear();
  _contactBookSourceName.reset();
}

void AccountContacts::_persistContacts() {
  _s.writeScoped(AccountPrefNames::contacts, writeStoredContacts(_contacts));
}

// Both sides are normalized, so a phone is found in whatever spelling it was saved or asked for.
// The index is valid only until the list changes, and so must not be kept across a co_await.
int AccountContacts::_indexOfContact(const QString& phone) const {
  const QString normal = normalizePhone(phone);
  for (int i = 0; i < _contacts.size(); ++i)
    if (normalizePhone(_contacts[i].phone) == normal) return i;
  return -1;
}

QCoro::Task<> AccountContacts::loadContacts() {
  try {
    const auto stored = _s.readAndMigrate(AccountPrefNames::contacts);
    // Nothing stored means an account without contacts, so the list is emptied. A text that cannot
    // be parsed is a different case: the return below leaves the list as it was.
    if (!stored || stored->isEmpty()) {
      _contacts.clear();
      _installedPhones.clear();
      co_return;
    }
    const auto contacts = readStoredContacts(*stored);
    if (!contacts) co_return;
    _contacts = *contacts;
    for (const ContactEntry& contact : std::as_const(_contacts))
      if (contact.isInApp) _installedPhones.insert(contact.phone);
  } catch (const std::exception&) {
    // A stored list that cannot be read leaves the contacts as they were.
    logCaught(lumexAccountLog(), "read the stored contacts", std::current_exception());
  }
}

// Merges in three steps: indexes the server matches by phone, lays the phone book over the saved
// contacts, then adds the matches that are still absent. The result counts new contacts and those
// whose name or registered state changed; a new avatar or user id alone is stored but not counted.
QCoro::Task<int> AccountContacts::mergePhoneBookSync(QList<Json> matches, QList<PhoneBookEntry> book) {
  OrderedMap<QString, Json> matchByPhone;
  for (const Json& match : matches) {
    const auto phoneText = optionalText(match, "phone");
    const QString phone = normalizePhone(phoneText.value_or(QString()));
    if (phone.isEmpty()) continue;
    matchByPhone.insert(phone, match);
    _installedPhones.insert(phone);
  }

  OrderedMap<QString, ContactEntry> byPhone;
  for (const ContactEntry& contact : std::as_const(_contacts))
    byPhone.insert(normalizePhone(contact.phone), contact);

  int changes = 0;
  for (const PhoneBookEntry& row : book) {
    const QString phone = normalizePhone(row.phone);
    // Rows without a valid number are left out altogether, since the phone is the key of the
    // merge.
    if (!isValidPhone(phone)) continue;
    const Json* match = matchByPhone.find(phone);
    QString name = row.name.trimmed();
    // The name comes from the phone book, then from the server, then from the number itself. A
    // blank row matched to "Anna" is saved as "Anna"; without a match it shows the phone.
    if (name.isEmpty() && match) name = textOr(*match, "displayName", QString());
    if (name.isEmpty()) name = phone;
    const auto avatar = match ? avatarFromApiMatch(*match) : std::nullopt;
    const auto userId = match ? nonEmptyText(*match, "id") : std::nullopt;

    const ContactEntry* existing = byPhone.find(phone);
    if (!existing) {
      ContactEntry contact;
      contact.name = name;
      contact.phone = phone;
      contact.isInApp = match != nullptr;
      contact.avatarUrl = avatar;
      contact.userId = userId;
      byPhone.insert(phone, contact);
      ++changes;
      continue;
    }
    ContactEntry updated = *existing;
    // A name already saved wins over the phone book: "Mum" stays "Mum" when the book says
    // "Mother".
    if (existing->name.trimmed().isEmpty()) updated.name = name;
    // A missing match does not turn the registered mark off; this merge only ever sets it. A
    // registered contact no longer needs the note of a sent invitation.
    if (match) {
      updated.isInApp = true;
      updated.inviteSentBySms = false;
    }
    if (avatar) updated.avatarUrl = avatar;
    if (userId) updated.userId = userId;
    // Compared before the insert below, because `existing` points at the entry that the insert
    // replaces.
    if (updated.isInApp != existing->isInApp || updated.name != existing->name) ++changes;
    byPhone.insert(phone, updated);
  }

  for (const auto& [phone, match] : matchByPhone) {
    // Contacts handled in the pass over the phone book are already in the map, so no match is
    // added twice.
    if (byPhone.contains(phone)) continue;
    ContactEntry contact;
    const auto displayName = nonEmptyText(match, "displayName");
    contact.name = displayName.value_or(phone);
    contact.phone = phone;
    contact.isInApp = true;
    contact.avatarUrl = avatarFromApiMatch(match);
    contact.userId = nonEmptyText(match, "id");
    byPhone.insert(phone, contact);
    ++changes;
  }

  QList<ContactEntry> merged;
  for (const auto& [phone, contact] : byPhone) merged.append(contact);
  // There is no co_await between reading the list and replacing it, so no other coroutine's change
  // on this thread can be lost here.
  _contacts = merged;
  _persistContacts();
  co_return changes;
}

QCoro::Task<int> AccountContacts::refreshInstalledContactsFromApi(RegistrationCheck check,
                                                                  ContactImport import) {
  int changes = 0;
  // One line for the whole run: offline, every check fails alike.
  std::exception_ptr firstFailure;
  int failedChecks = 0;
  // The loop runs over a copy because each check suspends, and the list could change under a
  // direct iteration.
  const QList<ContactEntry> contacts = _contacts;
  for (const ContactEntry& contact : contacts) {
    bool registered = false;
    try {
      registered = co_await check(contact.phone);
    } catch (const std::exception&) {
      // The last known state stands.
      if (!firstFailure) firstFailure = std::current_exception();
      ++failedChecks;
      registered = _installedPhones.contains(contact.phone);
    }
    if (registered) _installedPhones.insert(contact.phone);
    if (registered == contact.isInApp) continue;
    // The contact may have been removed or moved during the check. A removed one is skipped and
    // not brought back.
    const int index = _indexOfContact(contact.phone);
    if (index < 0) continue;
    // Becoming registered clears the note of a sent invitation; in the other direction no new
    // value is passed for it.
    const auto invited = registered ? std::optional<bool>(false) : std::nullopt;
    _contacts[index] = _contacts[index].copyWith(std::nullopt, registered, invited);
    ++changes;
  }
  if (firstFailure) {
    // With 50 contacts and no connection this gives one summary, "50 of 50", and the details of
    // the first failure only.
    qCWarning(lumexAccountLog) << "registration checks failed for" << failedChecks << "of" << contacts.size()
                               << "contacts";
    logCaught(lumexAccountLog(), "check a contact's registration", firstFailure);
  }
  if (changes > 0) _persistContacts();
  // Sends the phones of the list as it is now, registered or not, and does so even when no check
  // changed anything.
  if (!_contacts.isEmpty()) {
    QStringList phones;
    for (const ContactEntry& contact : std::as_const(_contacts)) phones.append(contact.phone);
    try {
      co_await import(phones);
    } catch (const std::exception&) {
      // The server's copy of the book is a convenience; the check stands.
      logCaught(lumexAccountLog(), "send the contacts to the server", std::current_exception());
    }
  }
  co_return changes;
}

// Brings the marks in line with the known phones without asking the server. The changes are made
// in memory and counted; nothing is stored here.
int AccountContacts::refreshInstalledContacts() {
  int changes = 0;
  for (ContactEntry& contact : _contacts) {
    const bool registered = _installedPhones.contains(contact.phone);
    if (registered == contact.isInApp) continue;
    const auto invited = registered ? std::optional<bool>(false) : std::nullopt;
    contact = contact.copyWith(std::nullopt, registered, invited);
    ++changes;
  }
  return changes;
}

// Answers whether the phone is registered and updates its contact. A phone outside the contacts
// gives false without a request, and a failed check gives the contact's saved state.
QCoro::Task<bool> AccountContacts::checkContactRegisteredFromApi(UserLookup lookup, RegistrationCheck check,
                                                                 QString phone) {
  const QString normal = normalizePhone(phone);
  if (_indexOfContact(normal) < 0) co_return false;
  bool registered = false;
  try {
    registered = co_await check(normal);
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "check a contact's registration", std::current_exception());
    const int index = _indexOfContact(normal);
    co_return index >= 0 && _contacts[index].isInApp;
  }
  if (registered) _installedPhones.insert(normal);
  // The position is looked up again after each wait, since an earlier index could point at another
  // contact or past the end. If the contact has gone, the answer is still returned but nothing is
  // saved.
  int index = _indexOfContact(normal);
  if (index < 0) co_return registered;
  std::optional<QString> userId = _contacts[index].userId;
  // The second request is made only for a registered contact that still has no user id.
  if (registered && (!userId || userId->isEmpty())) {
    try {
      const Json user = co_await lookup(normal);
      userId = optionalText(user, "id");
    } catch (const std::exception&) {
      // The old user id stays.
      logCaught(lumexAccountLog(), "look a contact's user up", std::current_exception());
    }
  }
  index = _indexOfContact(normal);
  if (index < 0) co_return registered;
  const ContactEntry current = _contacts[index];
  ContactEntry updated = current;
  updated.isInApp = registered;
  if (registered) updated.inviteSentBySms = false;
  // An answer without an id leaves none here, and the stored value is not touched.
  if (userId) updated.userId = userId;
  if (updated.isInApp == current.isInApp && updated.userId == current.userId) co_return registered;
  _contacts[index] = updated;
  _persistContacts();
  co_return registered;
}

// Returns the message to show to the user, or none when the contact was added. The list is changed
// only after every check has passed.
QCoro::Task<std::optional<QString>> AccountContacts::addContact(QString name, QString phone) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) co_return QStringLiteral("Введите имя");
  if (!isValidPhone(phone)) co_return QStringLiteral("Некорректный номер телефона");
  const QString normal = normalizePhone(phone);
  if (_indexOfContact(normal) >= 0) co_return QStringLiteral("Контакт с таким номером уже есть");
  ContactEntry contact;
  contact.name = trimmed;
  contact.phone = normal;
  // A phone already known to be registered is marked at once, without a request.
  contact.isInApp = _installedPhones.contains(normal);
  _contacts.append(contact);
  _persistContacts();
  co_return std::nullopt;
}

QCoro::Task<> AccountContacts::removeContact(QString phone) {
  const QString normal = normalizePhone(phone);
  // The phone stays in the set of registered ones, so adding the contact again restores its mark.
  _contacts.removeIf(
      [&normal](const ContactEntry& contact) { return normalizePhone(contact.phone) == normal; });
  _persistContacts();
  co_return;
}

// Only records that an invitation was sent; no SMS leaves from here. False means that the contact
// is unknown or already registered.
QCoro::Task<bool> AccountContacts::inviteContactBySms(QString phone) {
  const int index = _indexOfContact(phone);
  if (index < 0 || _contacts[index].isInApp) co_return false;
  _contacts[index] = _contacts[index].copyWith(std::nullopt, std::nullopt, true);
  _persistContacts();
  co_return true;
}

QCoro::Task<bool> AccountContacts::simulateContactJoinedFromInvite(QString phone) {
  const int index = _indexOfContact(phone);
  if (index < 0 || _contacts[index].isInApp) co_return false;
  // The set is updated along with the contact; otherwise refreshInstalledContacts would take the
  // mark away again.
  _installedPhones.insert(normalizePhone(phone));
  _contacts[index] = _contacts[index].copyWith(std::nullopt, true, false);
  _persistContacts();
  co_return true;
}

QCoro::Task<> AccountContacts::updateContactAvatar(QString phone, QString avatar) {
  const QString normal = normalizePhone(phone);
  if (normal.isEmpty() || avatar.isEmpty()) co_return;
  const int index = _indexOfContact(normal);
  // An unchanged avatar ends here, which saves rewriting the whole stored list.
  if (index < 0 || _contacts[index].avatarUrl == avatar) co_return;
  _contacts[index].avatarUrl = avatar;
  _persistContacts();
}

std::optional<ContactEntry> AccountContacts::findContactByPhone(const QString& phone) const {
  const int index = _indexOfContact(phone);
  if (index < 0) return std::nullopt;
  // Returns a copy, so later changes to the list do not reach the caller.
  return _contacts[index];
}

std::optional<QString> AccountContacts::avatarUrlForPhone(const QString& phone) const {
  const auto contact = findContactByPhone(phone);
  if (!contact || !contact->avatarUrl || contact->avatarUrl->isEmpty()) return std::nullopt;
  const auto resolved = resolveAvatarDisplayUrl(contact->avatarUrl, contact->userId);
  // Falls back to the stored text when no display form can be made.
  return resolved ? resolved : contact->avatarUrl;
}

QString AccountContacts::displayNameForPhone(const QString& phone) const {
  const auto contact = findContactByPhone(phone);
  // A number that is not in the contacts is returned exactly as it was passed in, not normalized.
  return contact ? contact->name : phone;
}

}  // namespace lumex
