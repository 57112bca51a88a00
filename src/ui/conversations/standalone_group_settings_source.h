#pragma once
// The group settings' source while no service registry is installed: no
// members, no contacts, and every change refused for want of a server.

#include "ui/conversations/group_settings_source.h"

namespace lumex {

class StandaloneGroupSettingsSource : public GroupSettingsSource {
 public:
  bool groupOnlyAdminsCanAdd(const QString&) const override { return false; }
  bool isGroupAdmin(const QString&) const override { return false; }
  QCoro::Task<QStringList> listGroupParticipants(QString chatId) override;
  QCoro::Task<> updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd,
                                    QString title) override;
  QCoro::Task<> addGroupParticipants(QString chatId, QStringList phones) override;
  QCoro::Task<> removeGroupParticipant(QString chatId, QString phone) override;
  QCoro::Task<> leaveGroup(QString chatId) override;

  QList<ContactEntry> contacts() const override { return {}; }
  std::optional<ContactEntry> findContactByPhone(const QString&) const override { return std::nullopt; }
  QCoro::Task<bool> inviteContactBySms(QString phone) override;
  QCoro::Task<bool> simulateContactJoinedFromInvite(QString phone) override;
  int refreshInstalledContacts() override { return 0; }

  QCoro::Task<std::optional<QString>> readLastPhone() override;
};

}  // namespace lumex
