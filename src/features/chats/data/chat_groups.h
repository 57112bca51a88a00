#pragma once
// Opening direct chats, creating groups and channels, members, roles,
// settings and the local notices about them. The server is asked first; the
// local rows and metadata follow its answer.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_sync_event.h"
#include "platform/clock.h"

namespace lumex {

class AccountRepository;
class AuthSessionRepository;
class ChatDirectory;
class ChatListState;
class ChatPreviews;
class ChatSender;
class ChatsSharedState;
class KorvoApi;
class LocalChatsDatabase;
class MediaUploadService;
class RemoteCloudDatabase;

class ChatGroups {
 public:
  ChatGroups(ChatsSharedState& state, ChatDirectory& directory, ChatSender& sender, ChatPreviews& previews,
             ChatListState& listState, RemoteCloudDatabase& cloud, AccountRepository& account,
             AuthSessionRepository& auth, LocalChatsDatabase& localDb, KorvoApi& api,
             MediaUploadService* uploads, Clock& clock);

  QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone);
  QCoro::Task<QString> openOrCreateDirectChatByUserId(QString title, QString userId);
  QCoro::Task<QString> createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones, QString title);
  QCoro::Task<QString> createChannelChat(QString avatar, QString title);
  QCoro::Task<> addGroupParticipants(QString chatId, QStringList phones);
  QCoro::Task<> removeGroupParticipant(QString chatId, QString phone);
  QCoro::Task<> leaveGroup(QString chatId);
  // Signed in, the server's refusal reaches the caller and changes nothing.
  QCoro::Task<> updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd, QString title);
  QCoro::Task<QStringList> listGroupParticipants(QString chatId);
  bool groupOnlyAdminsCanAdd(const QString& chatId) const;
  bool canManageGroupMembers(const QString& chatId) const;
  QCoro::Task<> addSystemEvent(QString chatId, QString text);

  // What a member sees of a change another member made on the server: the
  // chat's row and metadata follow the server's record, and the local
  // notices of the membership and policy changes it holds are added. A
  // change this device is making itself adds no notice here: its own
  // operation does. Answers whether the chat's row or metadata changed.
  QCoro::Task<bool> applyGroupChangeFromServer(QString chatId, GroupServerChange change);
  // The server removed this account from the chat: it leaves this device,
  // without being hidden, so that being added back brings it again.
  QCoro::Task<> applyRemovedFromGroup(QString chatId);

 private:
  // Counts this device's own changes of a chat in flight.
  class EditInFlight;
  void _unhideChat(const QString& chatId);
  QCoro::Task<> _refreshGroupChatFromApi(QString chatId);
  QCoro::Task<std::optional<QString>> _userIdForGroupMemberPhone(QString chatId, QString phone);
  QString _groupLikeKindLabel(const QString& chatId) const;
  QCoro::Task<LocalChatRecord> _writeOpenedDirectRow(QString chatId, QString title,
                                                     std::optional<LocalChatRecord> existing);
  QCoro::Task<> _announceDirectChatOpened(QString chatId);
  QCoro::Task<> _pullChatListQuietly();
  QCoro::Task<> _shareAvatar(QString chatId, QString avatar);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatSender& _sender;
  ChatPreviews& _previews;
  ChatListState& _state;
  RemoteCloudDatabase& _cloud;
  AccountRepository& _account;
  AuthSessionRepository& _auth;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
  MediaUploadService* _uploads;
  Clock& _clock;
  // Shared with each edit under way, which may still be suspended when this
  // goes.
  std::shared_ptr<QHash<QString, int>> _editsInFlight = std::make_shared<QHash<QString, int>>();
};

}  // namespace lumex
