/*
 * Ties the GroupSettingsSource interface to three repositories held by reference and adds one
 * object of its own, the change notices. The plain methods answer at once, while the QCoro tasks
 * may suspend and have to be awaited for their result.
 */
#pragma once
// The group settings screen's source over the chats repository, the
// account's contacts and the stored sessions.

#include "ui/conversations/group_settings_source.h"

namespace lumex {

class AccountRepository;
class AuthSessionRepository;
class ChatsRepository;

class ChatsRepositoryGroupSettingsSource : public GroupSettingsSource {
 public:
  ChatsRepositoryGroupSettingsSource(ChatsRepository& chats, AccountRepository& account,
                                     AuthSessionRepository& sessions);

  // Points into this object, so a caller must neither delete it nor keep it longer than the
  // source. Repeated calls return the same object, which all users of one source therefore share.
  GroupChangeNotices* changeNotices() override { return &_notices; }
  QCoro::Task<std::optional<QString>> storedChatTitle(QString chatId) override;
  bool groupOnlyAdminsCanAdd(const QString& chatId) const override;
  bool isGroupAdmin(const QString& chatId) const override;
  QCoro::Task<QStringList> listGroupParticipants(QString chatId) override;
  QCoro::Task<> updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd,
                                    QString title) override;
  QCoro::Task<> addGroupParticipants(QString chatId, QStringList phones) override;
  QCoro::Task<> removeGroupParticipant(QString chatId, QString phone) override;
  QCoro::Task<> leaveGroup(QString chatId) override;

  QList<ContactEntry> contacts() const override;
  std::optional<ContactEntry> findContactByPhone(const QString& phone) const override;
  std::optional<QString> memberName(const QString& chatId, const QString& phone) const override;
  QCoro::Task<bool> inviteContactBySms(QString phone) override;
  QCoro::Task<bool> simulateContactJoinedFromInvite(QString phone) override;
  int refreshInstalledContacts() override;

  QCoro::Task<std::optional<QString>> readLastPhone() override;

 private:
  // None of the three repositories is owned; each must outlive this source and the tasks it has
  // started.
  ChatsRepository& _chats;
  AccountRepository& _account;
  AuthSessionRepository& _sessions;
  // Held by value, so it is created and destroyed together with the source.
  GroupChangeNotices _notices;
};

}  // namespace lumex
