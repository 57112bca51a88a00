/*
 * Serves the group settings screen from three places: chats and groups from ChatsRepository,
 * contacts and invites from AccountRepository, and the last phone from AuthSessionRepository. Only
 * storedChatTitle has logic of its own, as it searches two lists; the other methods pass their
 * arguments on and return what comes back. Nothing is cached here, so a repeated call asks the
 * repository again.
 */
#include "app/chats_repository_group_settings_source.h"

#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

ChatsRepositoryGroupSettingsSource::ChatsRepositoryGroupSettingsSource(ChatsRepository& chats,
                                                                       AccountRepository& account,
                                                                       AuthSessionRepository& sessions)
    : _chats(chats), _account(account), _sessions(sessions) {}

// Searches the listed chats first and asks for the archived ones only when the id is not among
// them. A chat with an empty title still gives a set optional; nullopt means that neither list has
// the id.
QCoro::Task<std::optional<QString>> ChatsRepositoryGroupSettingsSource::storedChatTitle(QString chatId) {
  // Passes false for enrichDetails, as only the id and the title are read here.
  const QList<ChatSummary> listed = co_await _chats.listChats(false);
  for (const ChatSummary& chat : listed) {
    if (chat.id == chatId) co_return std::optional<QString>(chat.title);
  }
  // Reads _chats again after a suspension, so this source must still exist when the first list
  // arrives.
  const QList<ChatSummary> archived = co_await _chats.listArchivedChats();
  for (const ChatSummary& chat : archived) {
    if (chat.id == chatId) co_return std::optional<QString>(chat.title);
  }
  co_return std::nullopt;
}

bool ChatsRepositoryGroupSettingsSource::groupOnlyAdminsCanAdd(const QString& chatId) const {
  return _chats.groups().groupOnlyAdminsCanAdd(chatId);
}

bool ChatsRepositoryGroupSettingsSource::isGroupAdmin(const QString& chatId) const {
  return _chats.isGroupAdmin(chatId);
}

QCoro::Task<QStringList> ChatsRepositoryGroupSettingsSource::listGroupParticipants(QString chatId) {
  const QStringList phones = co_await _chats.groups().listGroupParticipants(chatId);
  co_return phones;
}

// The avatar, chatId and title are all QString, so two swapped arguments would still compile; keep
// the order the same as in the groups call.
QCoro::Task<> ChatsRepositoryGroupSettingsSource::updateGroupSettings(QString avatar, QString chatId,
                                                                      bool onlyAdminsAdd, QString title) {
  co_await _chats.groups().updateGroupSettings(avatar, chatId, onlyAdminsAdd, title);
}

QCoro::Task<> ChatsRepositoryGroupSettingsSource::addGroupParticipants(QString chatId, QStringList phones) {
  co_await _chats.groups().addGroupParticipants(chatId, phones);
}

// Takes a single phone where addGroupParticipants takes a list, so removing three members means
// three calls.
QCoro::Task<> ChatsRepositoryGroupSettingsSource::removeGroupParticipant(QString chatId, QString phone) {
  co_await _chats.groups().removeGroupParticipant(chatId, phone);
}

QCoro::Task<> ChatsRepositoryGroupSettingsSource::leaveGroup(QString chatId) {
  co_await _chats.groups().leaveGroup(chatId);
}

QList<ContactEntry> ChatsRepositoryGroupSettingsSource::contacts() const { return _account.contacts(); }

std::optional<ContactEntry> ChatsRepositoryGroupSettingsSource::findContactByPhone(
    const QString& phone) const {
  return _account.findContactByPhone(phone);
}

std::optional<QString> ChatsRepositoryGroupSettingsSource::memberName(const QString& chatId,
                                                                      const QString& phone) const {
  return _chats.groupMemberName(chatId, phone);
}

// A false result is an ordinary return value; an exception from the account repository instead
// reaches whoever awaits the task.
QCoro::Task<bool> ChatsRepositoryGroupSettingsSource::inviteContactBySms(QString phone) {
  const bool sent = co_await _account.inviteContactBySms(phone);
  co_return sent;
}

QCoro::Task<bool> ChatsRepositoryGroupSettingsSource::simulateContactJoinedFromInvite(QString phone) {
  const bool joined = co_await _account.simulateContactJoinedFromInvite(phone);
  co_return joined;
}

int ChatsRepositoryGroupSettingsSource::refreshInstalledContacts() {
  return _account.refreshInstalledContacts();
}

QCoro::Task<std::optional<QString>> ChatsRepositoryGroupSettingsSource::readLastPhone() {
  const std::optional<QString> phone = co_await _sessions.readLastPhone();
  co_return phone;
}

}  // namespace lumex
