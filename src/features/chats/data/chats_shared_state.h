#pragma once
// What the parts of the chats repository share: the own id, the chat
// metadata with the chat kinds it tells, the per-chat flags the chat list
// shows, the chat on screen, and the token that ends the work of an account
// left behind. Each part keeps the rest of its state itself.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "base/containers/ordered_map.h"
#include "features/chats/data/chat_metadata_store.h"
#include "features/chats/data/local_chat_records.h"
#include "platform/lifetime.h"
#include "platform/preferences.h"

namespace lumex {

class ChatsSharedState : public QObject {
  Q_OBJECT

 public:
  // Stands in for the own user id while none is known.
  static inline const QString meId = QStringLiteral("me");
  static inline const QString systemSenderId = QStringLiteral("system");

  explicit ChatsSharedState(Preferences& preferences, QObject* parent = nullptr);

  // The cached own id, or "me" while none is known.
  QString ownId() const { return cachedUserId.value_or(meId); }
  bool isOwn(const QString& senderId) const { return senderId == ownId(); }

  bool isChannelChat(const QString& chatId) const;
  bool isGroupChat(const QString& chatId) const;
  bool usesSenderKeyE2ee(const QString& chatId) const;
  bool isDirectChat(const QString& chatId) const { return !isGroupChat(chatId) && !isChannelChat(chatId); }
  bool isBotChat(const QString& chatId) const { return meta.botChatIds.contains(chatId); }
  bool isChatHidden(const QString& chatId) const { return meta.hiddenChats.contains(chatId); }
  std::optional<QString> peerUserIdForChat(const QString& chatId) const;
  bool isGroupAdmin(const QString& chatId) const;
  bool canPostInChat(const QString& chatId) const { return !isChannelChat(chatId) || isGroupAdmin(chatId); }
  // Rows of others (not system) not deleted and newer than the chat's read mark.
  QList<LocalMessageRecord> unreadIncomingRows(const QString& chatId,
                                               const QList<LocalMessageRecord>& rows) const;

  void persistMeta() { meta.save(); }
  // A message that is gone takes its chat's pin along: the banner would go
  // on showing a text its author took back.
  void dropPinOf(const QString& chatId, const QString& messageId) {
    if (pinnedMessageIds.value(chatId) != messageId) return;
    pinnedMessageIds.remove(chatId);
    pinnedMessagePreviews.remove(chatId);
  }
  // The chat list should reload: read state or previews changed.
  void notifyChatListChanged() { emit chatListChanged(); }
  // A chat row's preview is written by several steps that each read the
  // store first and write later (a send, a received message, a deletion):
  // they finish in any order. Each takes a turn just before its read (the
  // store answers in the order it is asked); a write lands only when no step
  // that read later has written already, so an older view of the chat never
  // replaces a newer one. Call the claim right before asking for the write.
  quint64 takePreviewTurn() { return ++_previewTurns; }
  bool claimPreviewWrite(const QString& chatId, quint64 turn);
  // Forgets what is kept here of a chat that left this device: its flags and
  // its metadata entries (not the muted and hidden sets, not delivery
  // state). Saves nothing.
  void forgetChat(const QString& chatId);
  // Empties the flags kept in memory for the bound user.
  void clearChatFlags();

  // Work whose account was left throws here, after a wait and before it
  // writes anything.
  static void stopIfSwitched(const Lifetime::Guard& alive);
  // Lets the event loop run once.
  static QCoro::Task<> yield();

  ChatMetadataStore meta;
  std::optional<QString> cachedUserId;
  bool metaLoaded = false;
  // The bound user's stored metadata has been read (hidden, muted and
  // archived chats are known), though the local chats may still be loading.
  bool metaRead = false;
  QSet<QString> knownChannelIds;
  OrderedSet mutedChatIds;
  OrderedSet archivedChatIds;
  // In memory only, as the pinned messages below.
  QSet<QString> pinnedChatIds;
  QHash<QString, QString> pinnedMessageIds;
  QHash<QString, QString> pinnedMessagePreviews;
  QHash<QString, qint64> unreadCounts;
  // Per chat, the members' names as the server's chat list gives them, by
  // normalised phone: a member who is no contact of the user's still shows
  // by name. Filled again by every fetch of the list.
  QHash<QString, QHash<QString, QString>> memberNames;
  std::optional<QString> foregroundChatId;
  // Raised by an account switch and a wipe: a chat list read before it is
  // never saved as the new user's.
  quint64 accountGeneration = 0;
  // Detached work checks this after each wait: the repository may be gone,
  // or the account the work started under may have been left (the token is
  // replaced then).
  Lifetime lifetime;
  // Detached tasks still running (DetachedRun); shared, since they may end
  // after the repository.
  std::shared_ptr<int> detachedRuns = std::make_shared<int>(0);

 signals:
  void chatListChanged();

 private:
  quint64 _previewTurns = 0;
  QHash<QString, quint64> _previewWritten;
};

// The start of a message body kept as plain text on this device (a form of
// its own beside local copies and wire ciphertext).
inline const QString plainBodyPrefix = QStringLiteral("[plain]");

}  // namespace lumex
