#pragma once
// What an open chat thread reads and is told: the latest page, pages before
// a time, messages by id, the unread ids, the server sync of one chat, the
// chat's kind and peer presence, its call entries, and the change notices it
// merges. The service registry implements it over the chats repository and
// the sync engine (ChatsRepositoryThreadSource); tests may give their own.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/settings/domain/contact_entry.h"

namespace lumex {

class ChatThreadSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The current user id, or "me" while none is known.
  virtual QString ownId() const = 0;
  // Without a server there is no sync and no server paging.
  virtual bool hasServer() const = 0;

  virtual bool isGroupChat(const QString& chatId) const = 0;
  virtual bool isChannelChat(const QString& chatId) const = 0;
  virtual bool isBotChat(const QString& chatId) const = 0;
  virtual bool isBlocked(const QString& chatId) const = 0;
  virtual bool canPostInChat(const QString& chatId) const = 0;
  virtual QString chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                             bool isGroup) const = 0;
  // The chat's title as stored now (the server's changes land there), or
  // none when the chat is not stored.
  virtual QCoro::Task<std::optional<QString>> storedChatTitle(QString chatId) {
    Q_UNUSED(chatId);
    co_return std::nullopt;
  }
  virtual bool isOnline(const QString& chatId) const = 0;
  virtual bool isTyping(const QString& chatId) const = 0;
  virtual std::optional<QDateTime> lastSeen(const QString& chatId) const = 0;
  // The members of a group or channel as this device knows them; 0 when unknown.
  virtual int memberCount(const QString& chatId) const {
    Q_UNUSED(chatId);
    return 0;
  }

  // The 50 newest stored messages and the own ones still being sent, oldest first.
  virtual QCoro::Task<QList<ChatMessage>> listMessages(QString chatId) = 0;
  virtual QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString chatId, QStringList messageIds) = 0;
  // At most 50 stored ids created strictly before `before`, oldest first.
  virtual QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before) = 0;
  virtual QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString chatId) = 0;
  virtual QCoro::Task<> markChatAsRead(QString chatId) = 0;
  // The chat on screen, or none when it closes.
  virtual void setForegroundChat(std::optional<QString> chatId) = 0;
  virtual QCoro::Task<bool> needsRemoteMessageSync(QString chatId) = 0;
  // The ids the server returned; empty when nothing came or the fetch failed.
  virtual QCoro::Task<QStringList> syncChatMessages(QString chatId) = 0;
  // At most 50 server messages older than `before`, merged; their ids.
  virtual QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before) = 0;
  virtual QCoro::Task<std::optional<QString>> pinnedMessageText(QString chatId) = 0;
  // The chat's call log as messages of kind call.
  virtual QList<ChatMessage> callEntries(const QString& chatId) = 0;
  // Failures are absorbed.
  virtual QCoro::Task<> refreshPeerPresence(QString chatId) = 0;
  // The text a failed send shows.
  virtual QString sendErrorText(std::exception_ptr error) const = 0;

  // The header's actions.
  // The other person of a direct chat, when known.
  virtual std::optional<QString> peerUserIdForChat(const QString& chatId) const = 0;
  // The account's saved contacts.
  virtual QList<ContactEntry> savedContacts() const = 0;
  // Removes the chat's messages on this device only.
  virtual QCoro::Task<> clearChatHistory(QString chatId) = 0;
  // Starts an outgoing call, which opens the call screen; throws with the
  // reason when it cannot start.
  virtual QCoro::Task<> startCall(QString chatId, QString peerName, bool video) = 0;

  // The message sheet's actions.
  // Re-sends the message's content into the target chat, marked forwarded;
  // false when there was nothing to send.
  virtual QCoro::Task<bool> forwardChatMessage(QString sourceChatId, ChatMessage message,
                                               QString targetChatId) = 0;
  // False when refused (not own, past 48 hours, or the server said no).
  virtual QCoro::Task<bool> deleteMessageForAll(QString chatId, QString messageId) = 0;
  virtual QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId) = 0;
  // Throws when neither the reaction call nor the changed message reached the server.
  virtual QCoro::Task<> toggleMessageReaction(QString chatId, QString emoji, QString messageId) = 0;
  // A blank preview pins nothing.
  virtual void pinChatMessage(const QString& chatId, const QString& messageId, const QString& preview) = 0;
  virtual void unpinChatMessage(const QString& chatId) = 0;
  virtual std::optional<QString> pinnedMessageId(const QString& chatId) const = 0;
  // Sends the chat's unsent messages again; a failure comes back on
  // `outboundSendFailed`.
  virtual QCoro::Task<> retryUnsent(QString chatId) = 0;
  // Gives up an unsent message: it leaves the chat.
  virtual QCoro::Task<> cancelUnsent(QString chatId, QString messageId) = 0;

 signals:
  void messagesDecrypted(const lumex::DecryptedChatMessages& batch);
  void peerTypingChanged(const QString& chatId);
  void outboundSendFailed(std::exception_ptr error);
  void chatMessageSync(const lumex::ChatMessageSyncEvent& event);
  // A chat whose state changed, or none when any chat may have changed.
  void chatSynced(const std::optional<QString>& chatId);
  // A peer's presence changed; the chat id as the event names it.
  void peerPresenceChanged(const QString& chatId);
  // A scheduled item of this chat went out.
  void scheduledSent(const QString& chatId);
  // The account whose chats these are was left (a switch, a sign-out): an
  // open thread's chat is not the next account's.
  void accountLeft();
};

}  // namespace lumex
