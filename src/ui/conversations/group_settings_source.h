#pragma once
// What the group settings screen reads and changes: the group's members,
// roles and add policy through the chats repository, the account's contacts
// with their SMS invitations, and the phone the user signed in with. The
// service registry implements it over the repositories
// (ChatsRepositoryGroupSettingsSource); tests may give their own.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/settings/domain/contact_entry.h"

namespace lumex {

// Tells an open settings screen that what the server says of a chat
// changed here (its title, members or policy).
class GroupChangeNotices : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  // An empty id: any chat may have changed.
  void chatChanged(const QString& chatId);
};

class GroupSettingsSource {
 public:
  virtual ~GroupSettingsSource() = default;

  // None when this source tells of no changes.
  virtual GroupChangeNotices* changeNotices() { return nullptr; }
  // The chat's title as stored now; none when the chat is not stored.
  virtual QCoro::Task<std::optional<QString>> storedChatTitle(QString chatId) {
    Q_UNUSED(chatId);
    co_return std::nullopt;
  }

  // Both answer at once from the chat's stored metadata.
  virtual bool groupOnlyAdminsCanAdd(const QString& chatId) const = 0;
  virtual bool isGroupAdmin(const QString& chatId) const = 0;
  // The members' phones in normal form, sorted.
  virtual QCoro::Task<QStringList> listGroupParticipants(QString chatId) = 0;
  virtual QCoro::Task<> updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd,
                                            QString title) = 0;
  // Throws with a text for people when the user may not add members.
  virtual QCoro::Task<> addGroupParticipants(QString chatId, QStringList phones) = 0;
  virtual QCoro::Task<> removeGroupParticipant(QString chatId, QString phone) = 0;
  // Removes the chat here once the server agreed.
  virtual QCoro::Task<> leaveGroup(QString chatId) = 0;

  virtual QList<ContactEntry> contacts() const = 0;
  virtual std::optional<ContactEntry> findContactByPhone(const QString& phone) const = 0;
  // The name the server gives a member; none when it gave none.
  virtual std::optional<QString> memberName(const QString& chatId, const QString& phone) const {
    Q_UNUSED(chatId);
    Q_UNUSED(phone);
    return std::nullopt;
  }
  virtual QCoro::Task<bool> inviteContactBySms(QString phone) = 0;
  // Marks an invited contact as using the app.
  virtual QCoro::Task<bool> simulateContactJoinedFromInvite(QString phone) = 0;
  virtual int refreshInstalledContacts() = 0;

  // The phone the user last signed in with, as typed.
  virtual QCoro::Task<std::optional<QString>> readLastPhone() = 0;
};

}  // namespace lumex
