/*
 * Keeps the blocked chats, the blocked phones and the user ids behind those phones, in memory and
 * in the scoped preferences, and reconciles the phones with the server. Phones are held in
 * normalized form, and an id is accepted only for a phone in the blocked set, so the set has to be
 * filled before the ids. Blocking and unblocking change and store the local state first; a server
 * call that fails afterwards is logged and does not undo it.
 */
#include "features/settings/data/account_block_list.h"

#include "core/api/korvo_api.h"
#include "core/phone/phone_number.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_contacts.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_stored_lists.h"
#include "platform/log.h"

namespace lumex {

AccountBlockList::AccountBlockList(AccountSharedState& state, KorvoApi& korvoApi,
                                   const AccountContacts& contacts)
    : _s(state), _korvoApi(korvoApi), _contacts(contacts) {}

void AccountBlockList::reset() {
  _blockedChatIds.clear();
  _blockedContactPhones.clear();
  _blockedUserIdByPhone.clear();
}

void AccountBlockList::loadBlocked() {
  // When the reader returns no list, the set keeps what it held; a list that was read replaces it
  // completely.
  if (const auto chats =
          readStoredTexts(_s.readAndMigrate(AccountPrefNames::blockedChats).value_or(QString()))) {
    _blockedChatIds.clear();
    for (const QString& id : *chats)
      if (!id.isEmpty()) _blockedChatIds.insert(id);
  }
  if (const auto phones =
          readStoredTexts(_s.readAndMigrate(AccountPrefNames::blockedPhones).value_or(QString()))) {
    _blockedContactPhones.clear();
    for (const QString& phone : *phones) {
      // Normalizing again on load keeps the keys comparable with later lookups, and blank results
      // never enter the set.
      const QString normal = normalizePhone(phone);
      if (!normal.isEmpty()) _blockedContactPhones.insert(normal);
    }
  }
  _blockedUserIdByPhone.clear();
  if (const auto users =
          readStoredTexts(_s.readAndMigrate(AccountPrefNames::blockedUsers).value_or(QString()))) {
    for (const QString& entry : *users) {
      // An entry is a phone, one space and a user id: "100 u7" splits at index 3 into "100" and
      // "u7". An entry with no space (-1) or a leading one (0) has no phone part and is skipped.
      const qsizetype space = entry.indexOf(QLatin1Char(' '));
      if (space <= 0) continue;
      const QString phone = normalizePhone(entry.left(space));
      const QString userId = entry.mid(space + 1).trimmed();
      // Checked against the phones loaded just above, so an id whose phone is no longer blocked is
      // dropped.
      if (_blockedContactPhones.contains(phone) && !userId.isEmpty())
        _blockedUserIdByPhone.insert(phone, userId);
    }
  }
}

void AccountBlockList::_persistBlocked() {
  _s.writeScoped(AccountPrefNames::blockedChats, writeStoredTexts(_blockedChatIds.toList()));
  _s.writeScoped(AccountPrefNames::blockedPhones, writeStoredTexts(_blockedContactPhones.toList()));
  QStringList users;
  // The separator must stay the one loadBlocked splits at.
  for (const auto& [phone, userId] : _blockedUserIdByPhone) users.append(phone + QLatin1Char(' ') + userId);
  _s.writeScoped(AccountPrefNames::blockedUsers, writeStoredTexts(users));
}

QCoro::Task<> AccountBlockList::syncBlockedContactsFromServer() {
  try {
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    // The new set is built aside and assigned only after the whole answer has been read, so a
    // failed request leaves the old one untouched. It replaces the local set and does not merge
    // with it.
    OrderedSet phones;
    for (const Json& object : blocked) {
      const auto phone = optionalText(object, "phone");
      if (!phone) continue;
      const QString normal = normalizePhone(*phone);
      if (!normal.isEmpty()) phones.insert(normal);
    }
    _blockedContactPhones = phones;
    _blockedUserIdByPhone.clear();
    // Must follow the assignment of the phones, because ids are matched against the new set.
    _noteBlockedUsers(blocked);
    _persistBlocked();
  } catch (const std::exception&) {
    // The local set stands until the next refresh.
    logCaught(lumexAccountLog(), "read the server's block list", std::current_exception());
  }
}

QCoro::Task<> AccountBlockList::blockContact(QString phone) {
  const QString normal = normalizePhone(phone);
  if (!normal.isEmpty()) _blockedContactPhones.insert(normal);
  // Stored before the first server call, so the block holds on this device even if the request
  // fails or the app ends meanwhile.
  _persistBlocked();
  try {
    co_await _korvoApi.blockUserByPhone(phone);
    // The server names the user behind the phone: that user's chats are
    // blocked here from now on.
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    // Only ids are taken from this answer. Unlike the full sync, the set of phones is not
    // replaced.
    _noteBlockedUsers(blocked);
    _persistBlocked();
  } catch (const std::exception&) {
    // Blocked here either way; the next refresh shows the server's list.
    logCaught(lumexAccountLog(), "block a contact on the server", std::current_exception());
  }
}

void AccountBlockList::_noteBlockedUsers(const QList<Json>& blocked) {
  for (const Json& object : blocked) {
    const QString phone = normalizePhone(textOr(object, "phone", QString()));
    const QString userId = textOr(object, "id", QString()).trimmed();
    // An object without a phone gives an empty text, which the set never holds, so it is skipped
    // here.
    if (_blockedContactPhones.contains(phone) && !userId.isEmpty())
      _blockedUserIdByPhone.insert(phone, userId);
  }
}

bool AccountBlockList::isUserBlocked(const QString& userId) const {
  if (userId.isEmpty()) return false;
  for (const auto& [phone, blockedId] : _blockedUserIdByPhone) {
    if (blockedId == userId) return true;
  }
  // Covers a blocked phone for which the server has named no user yet, for example after a failed
  // request: a saved contact with id "u7" and that phone still makes "u7" blocked.
  const QList<ContactEntry> contacts = _contacts.contacts();
  for (const ContactEntry& contact : contacts) {
    if (contact.userId == userId && _blockedContactPhones.contains(normalizePhone(contact.phone)))
      return true;
  }
  return false;
}

QCoro::Task<> AccountBlockList::unblockContact(QString phone) {
  const QString normal = normalizePhone(phone);
  _blockedContactPhones.remove(normal);
  // Removed together with the phone, so that no id outlives its blocked phone and keeps
  // isUserBlocked answering true.
  _blockedUserIdByPhone.remove(normal);
  _persistBlocked();
  try {
    // The server unblocks by user id, so its list is read to find the id that belongs to the
    // phone.
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    for (const Json& object : blocked) {
      if (normalizePhone(textOr(object, "phone", QString())) != normal) continue;
      const QString id = textOr(object, "id", QString());
      if (!id.isEmpty()) co_await _korvoApi.unblockUserById(id);
      break;
    }
  } catch (const std::exception&) {
    // Unblocked here either way.
    logCaught(lumexAccountLog(), "unblock a contact on the server", std::current_exception());
  }
}

}  // namespace lumex
