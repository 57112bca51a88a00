#pragma once
// Per-user chat state beyond the stored rows, kept in the preferences as one
// compact JSON value per field under "chat_meta.<scope>.<suffix>".

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "base/containers/ordered_map.h"
#include "platform/preferences.h"

namespace lumex {

class ChatMetadataStore {
 public:
  explicit ChatMetadataStore(Preferences& preferences);

  // The sanitised user id of the bound user; "default" until bound.
  QString scope = QStringLiteral("default");
  OrderedMap<QString, QString> directByPhone;
  OrderedMap<QString, QStringList> groupParticipants;
  OrderedMap<QString, bool> groupOnlyAdminsAdd;
  OrderedMap<QString, QString> groupCreator;
  OrderedMap<QString, QStringList> chatAdminUserIds;
  OrderedMap<QString, OrderedMap<QString, QString>> memberUserIdByPhone;
  OrderedMap<QString, QString> avatars;
  OrderedMap<QString, QString> peerUserId;
  OrderedSet botChatIds;
  OrderedMap<QString, qint64> lastReadAt;
  OrderedSet mutedChats;
  OrderedSet archivedChats;
  OrderedSet hiddenChats;
  OrderedMap<QString, QString> messageDeliveryStatus;
  OrderedMap<QString, qint64> messageDeliveredAt;
  OrderedMap<QString, qint64> messageReadAt;
  OrderedMap<QString, qint64> lastMessagesSyncAt;
  OrderedMap<QString, QString> previewSourceMsgId;
  // The chat's newest call as its preview would show it: its time and text.
  OrderedMap<QString, qint64> callPreviewAt;
  OrderedMap<QString, QString> callPreviewText;

  // Sets the scope to the sanitised id; loads nothing.
  void bindToUser(const QString& userId);
  // Reads every key of the scope and rewrites "push.silent_chat_ids". A value
  // that is not JSON throws std::runtime_error; fields read before it keep
  // their new values.
  void load();
  // Writes every field and "push.silent_chat_ids"; a failing write throws and
  // leaves the later keys as they were. A field this store wrote already, and
  // that has not changed since, is left as it is while its key is there.
  void save();
  // Writes only the three delivery fields (status, delivered and read times):
  // a status change touches nothing else.
  void saveDeliveryState();
  // Empties every map and set (the scope stays) and saves.
  void reset();

  // The preference key of a field for the current scope.
  QString keyFor(const QString& suffix) const;

  static bool isChatSilentForPush(const Preferences& preferences, const QString& chatId);
  static inline const QString silentChatIdsKey = QStringLiteral("push.silent_chat_ids");

 private:
  void writeSilentChatIds();
  Preferences& _preferences;
  // Each field's revision as last written under `_savedScope`, by the order
  // of the fields.
  QString _savedScope;
  std::vector<std::optional<quint64>> _savedRevisions;
};

}  // namespace lumex
