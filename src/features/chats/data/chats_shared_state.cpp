/*
 * Tells what kind a chat is, who may act in it and which of its rows are unread, by combining the
 * chat id's prefix with stored metadata. The kind checks build on each other: channel is decided
 * first, group excludes channels, and direct is whatever remains. The rest arbitrates competing
 * preview writes, drops per-chat state and stops work begun under an account that was left.
 */
#include "features/chats/data/chats_shared_state.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

#include "features/chats/data/local_chats_database.h"

namespace lumex {

ChatsSharedState::ChatsSharedState(Preferences& preferences, QObject* parent)
    : QObject(parent), meta(preferences) {}

bool ChatsSharedState::isChannelChat(const QString& chatId) const {
  return chatId.startsWith(QLatin1String("channel_")) || knownChannelIds.contains(chatId);
}

bool ChatsSharedState::isGroupChat(const QString& chatId) const {
  // An id that matches both tests counts as a channel, so the two kinds never overlap.
  if (isChannelChat(chatId)) return false;
  return chatId.startsWith(QLatin1String("group_")) || meta.groupParticipants.contains(chatId);
}

bool ChatsSharedState::usesSenderKeyE2ee(const QString& chatId) const {
  return isGroupChat(chatId) || isChannelChat(chatId);
}

std::optional<QString> ChatsSharedState::peerUserIdForChat(const QString& chatId) const {
  if (!isDirectChat(chatId)) return std::nullopt;
  const QString* peer = meta.peerUserId.find(chatId);
  // An empty stored peer id counts as none, so callers never get an empty string.
  if (!peer || peer->isEmpty()) return std::nullopt;
  return *peer;
}

bool ChatsSharedState::isGroupAdmin(const QString& chatId) const {
  const QString me = ownId();
  const QStringList* admins = meta.chatAdminUserIds.find(chatId);
  if (admins && admins->contains(me)) return true;
  // The creator counts as an admin even when the stored admin list lacks them.
  const QString* creator = meta.groupCreator.find(chatId);
  return creator && *creator == me;
}

QList<LocalMessageRecord> ChatsSharedState::unreadIncomingRows(const QString& chatId,
                                                               const QList<LocalMessageRecord>& rows) const {
  const qint64 lastRead = meta.lastReadAt.valueOr(chatId, 0);
  const QString me = ownId();
  QList<LocalMessageRecord> out;
  for (const LocalMessageRecord& row : rows) {
    if (row.senderId == me || row.senderId == systemSenderId) continue;
    if (row.isDeletedForMe || row.isDeletedForAll) continue;
    // Strictly newer: with a read mark of 1000, a row at 1000 is read and one at 1001 is unread.
    // Without a mark the limit is 0.
    if (row.createdAtMillis > lastRead) out.append(row);
  }
  return out;
}

bool ChatsSharedState::claimPreviewWrite(const QString& chatId, quint64 turn) {
  // A chat's first claim finds 0 here, and turns start at 1, so it passes. If turn 2 has written,
  // turn 1 is refused; in the order 1, 2 both land.
  quint64& written = _previewWritten[chatId];
  if (turn < written) return false;
  written = turn;
  return true;
}

void ChatsSharedState::forgetChat(const QString& chatId) {
  pinnedChatIds.remove(chatId);
  mutedChatIds.remove(chatId);
  archivedChatIds.remove(chatId);
  pinnedMessageIds.remove(chatId);
  pinnedMessagePreviews.remove(chatId);
  unreadCounts.remove(chatId);
  knownChannelIds.remove(chatId);
  memberNames.remove(chatId);

  meta.archivedChats.remove(chatId);
  meta.avatars.remove(chatId);
  meta.groupParticipants.remove(chatId);
  meta.groupOnlyAdminsAdd.remove(chatId);
  meta.groupCreator.remove(chatId);
  meta.chatAdminUserIds.remove(chatId);
  meta.memberUserIdByPhone.remove(chatId);
  meta.peerUserId.remove(chatId);
  meta.botChatIds.remove(chatId);
  meta.lastReadAt.remove(chatId);
  meta.lastMessagesSyncAt.remove(chatId);
  meta.previewSourceMsgId.remove(chatId);
  meta.callPreviewAt.remove(chatId);
  meta.callPreviewText.remove(chatId);
  QStringList phones;
  // This map is keyed by phone, so the chat is searched by value. Keys are collected first,
  // because removing inside the loop would change the map being walked.
  for (const auto& [phone, directChatId] : meta.directByPhone) {
    if (directChatId == chatId) phones.append(phone);
  }
  for (const QString& phone : phones) meta.directByPhone.remove(phone);
}

void ChatsSharedState::clearChatFlags() {
  pinnedChatIds.clear();
  mutedChatIds.clear();
  archivedChatIds.clear();
  pinnedMessageIds.clear();
  memberNames.clear();
}

void ChatsSharedState::stopIfSwitched(const Lifetime::Guard& alive) {
  if (!alive) throw AccountSwitchedError();
}

// Other work may run before this resumes, so callers must check their guard again afterwards.
QCoro::Task<> ChatsSharedState::yield() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

}  // namespace lumex
