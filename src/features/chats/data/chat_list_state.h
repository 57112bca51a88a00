#pragma once
// Per-chat list state: mute, pin, archive, delete, and forgetting a chat
// that left this device.

#include <qcoro/qcorotask.h>

#include <QString>

namespace lumex {

class AuthSessionRepository;
class ChatDirectory;
class ChatInbound;
class ChatsSharedState;
class KorvoApi;
class LocalChatsDatabase;

class ChatListState {
 public:
  ChatListState(ChatsSharedState& state, ChatDirectory& directory, ChatInbound& inbound,
                AuthSessionRepository& auth, LocalChatsDatabase& localDb, KorvoApi& api);

  QCoro::Task<> muteChat(QString chatId);
  QCoro::Task<> toggleMuted(QString chatId);
  void togglePinned(const QString& chatId);
  QCoro::Task<> toggleArchived(QString chatId);
  QCoro::Task<> deleteChat(QString chatId);
  // The local half of deleting: the chat, its messages and state go from
  // this device and it is hidden; the server is not told.
  QCoro::Task<> removeChatLocally(QString chatId);
  // Forgets a chat that left this device: its memory state and its metadata
  // entries (not the muted and hidden sets, not delivery state). Saves nothing.
  void forgetLocalChatState(const QString& chatId);

 private:
  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatInbound& _inbound;
  AuthSessionRepository& _auth;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
};

}  // namespace lumex
