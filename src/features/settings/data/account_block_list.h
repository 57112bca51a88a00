#pragma once
// The users this account has blocked: the blocked chats and phones kept
// here, the server's user id behind each blocked phone, and the server's
// block list.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"

namespace lumex {

class AccountContacts;
class AccountSharedState;
class KorvoApi;

class AccountBlockList {
 public:
  AccountBlockList(AccountSharedState& state, KorvoApi& korvoApi, const AccountContacts& contacts);

  const OrderedSet& blockedChatIds() const { return _blockedChatIds; }
  OrderedSet blockedContactPhones() const { return _blockedContactPhones; }
  // Whether the user of this id is blocked: the server named that user for a
  // blocked phone, or a saved contact of a blocked phone has that id.
  bool isUserBlocked(const QString& userId) const;

  void reset();
  void loadBlocked();

  QCoro::Task<> syncBlockedContactsFromServer();
  QCoro::Task<> blockContact(QString phone);
  QCoro::Task<> unblockContact(QString phone);

 private:
  // Takes the user ids of the blocked phones from the server's block list.
  void _noteBlockedUsers(const QList<Json>& blocked);
  void _persistBlocked();

  AccountSharedState& _s;
  KorvoApi& _korvoApi;
  const AccountContacts& _contacts;
  OrderedSet _blockedChatIds;
  OrderedSet _blockedContactPhones;
  // Blocked phone → the server's id of its user.
  OrderedMap<QString, QString> _blockedUserIdByPhone;
};

}  // namespace lumex
