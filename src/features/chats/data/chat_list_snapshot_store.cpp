/*
 * Turns a list of chat summaries into a JSON array, seals it with AES-GCM and keeps it as Base64
 * text in the preferences, then undoes the same steps on reading. Saving, loading and clearing all
 * take their entry names from the current scope, so bindToUser has to come before any of them that
 * is meant for a particular user. A load looks for the plain entry first; if there is one, its
 * rows are decoded, passed through the save path and returned, and the sealed entry is not opened.
 * Unreadable rows are dropped one by one, and a list with no rows left counts as no list.
 */
#include "features/chats/data/chat_list_snapshot_store.h"

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/stored_json.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

// The field names have to match those in summaryFrom: a name changed on one side only makes that
// field read as its default, with no error.
Json summaryJson(const ChatSummary& chat) {
  Json row = Json::object();
  row["id"] = toJson(chat.id);
  row["title"] = toJson(chat.title);
  row["avatar"] = toJson(chat.avatar);
  row["isGroup"] = chat.isGroup;
  row["isChannel"] = chat.isChannel;
  row["isBot"] = chat.isBot;
  row["lastMessagePreview"] = optionalTextJson(chat.lastMessagePreview);
  // A chat without a time is stored as null, not as 0, which would read back as a date in 1970.
  row["updatedAtMillis"] = chat.updatedAt ? Json(chat.updatedAt->toMSecsSinceEpoch()) : Json(nullptr);
  row["unreadCount"] = chat.unreadCount;
  row["isPinned"] = chat.isPinned;
  row["isMuted"] = chat.isMuted;
  row["pinnedMessagePreview"] = optionalTextJson(chat.pinnedMessagePreview);
  row["isArchived"] = chat.isArchived;
  return row;
}

// Only the id is required. A row without one is refused, because a chat that cannot be addressed
// is of no use in the list; the other fields fall back to a default or stay unset.
std::optional<ChatSummary> summaryFrom(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto id = optionalText(row, "id");
  if (!id || id->isEmpty()) return std::nullopt;
  ChatSummary chat;
  chat.id = *id;
  chat.title = textOr(row, "title", QStringLiteral("Чат"));
  chat.avatar = textOr(row, "avatar", QStringLiteral("💬"));
  chat.isGroup = isTrue(row, "isGroup");
  chat.isChannel = isTrue(row, "isChannel");
  chat.isBot = isTrue(row, "isBot");
  chat.lastMessagePreview = optionalText(row, "lastMessagePreview");
  if (const auto millis = integerValue(row, "updatedAtMillis")) chat.updatedAt = localTimeFromMillis(*millis);
  chat.unreadCount = integerValue(row, "unreadCount").value_or(0);
  chat.isPinned = isTrue(row, "isPinned");
  chat.isMuted = isTrue(row, "isMuted");
  chat.pinnedMessagePreview = optionalText(row, "pinnedMessagePreview");
  chat.isArchived = isTrue(row, "isArchived");
  return chat;
}

std::optional<QList<ChatSummary>> decodeList(const QString& stored) {
  if (stored.isEmpty()) return std::nullopt;
  const auto decoded = parseJsonText(stored);
  if (!decoded || !decoded->is_array()) return std::nullopt;
  QList<ChatSummary> chats;
  for (const auto& row : *decoded) {
    if (auto chat = summaryFrom(row)) chats.append(std::move(*chat));
  }
  // An empty array therefore reads as nothing stored, which lets the caller go on to its next
  // source instead of showing an empty list.
  if (chats.isEmpty()) return std::nullopt;
  return chats;
}

}  // namespace

ChatListSnapshotStore::ChatListSnapshotStore(Preferences& preferences, const QString& scope)
    : _preferences(preferences), _scope(scope) {}

// The name is bound into the seal as well as used for the lookup, so changing this text or the
// scope makes lists sealed earlier unopenable, even if their value is moved to the new name.
QString ChatListSnapshotStore::key() const {
  return QStringLiteral("chat_list_snapshot.") + _scope + QStringLiteral(".v2");
}

QString ChatListSnapshotStore::plainKey() const {
  return QStringLiteral("chat_list_snapshot.") + _scope + QStringLiteral(".v1");
}

// Only the names change. The entries of the scope used before stay where they are.
void ChatListSnapshotStore::bindToUser(const QString& userId) { _scope = sanitizeUserIdForStorage(userId); }

void ChatListSnapshotStore::save(const QList<ChatSummary>& chats, const QByteArray& sealingKey) {
  Json rows = Json::array();
  for (const auto& chat : chats) rows.push_back(summaryJson(chat));
  // A fresh nonce for each save: the same key seals every list of a user, and AES-GCM loses its
  // protection when a nonce repeats under one key.
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const QString name = key();
  // Sealing and writing come before the plain entry is removed, so an exception here leaves that
  // entry for a later load.
  const AesGcmSealed sealed = AesGcm::seal(sealingKey, nonce, dumpJsonText(rows).toUtf8(), name.toUtf8());
  _preferences.setString(name, b64Encode(nonce + sealed.ciphertext + sealed.tag));
  // Nothing of the list stays readable beside it.
  _preferences.remove(plainKey());
}

std::optional<QList<ChatSummary>> ChatListSnapshotStore::load(const QByteArray& sealingKey) {
  std::optional<QString> sealed;
  std::optional<QString> plain;
  try {
    sealed = _preferences.getString(key());
    plain = _preferences.getString(plainKey());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The plain entry wins over a sealed one: when it decodes, save replaces the sealed list with
  // it; when it does not, it is removed and this load returns none.
  if (plain) {
    // Written by an earlier version: kept sealed from now on.
    const std::optional<QList<ChatSummary>> chats = decodeList(*plain);
    try {
      if (chats) {
        save(*chats, sealingKey);
      } else {
        _preferences.remove(plainKey());
      }
    } catch (const std::exception&) {
      // Tried again at the next start; the list still shows now.
    }
    return chats;
  }
  if (!sealed || sealed->isEmpty()) return std::nullopt;
  try {
    const QByteArray bytes = b64Decode(QStringView(*sealed));
    // Without this check the body length below could be negative. With a 12-byte nonce and a
    // 16-byte tag, for example, 100 stored bytes leave 72 of ciphertext.
    if (bytes.size() < AesGcm::nonceSize + AesGcm::tagSize) return std::nullopt;
    const qsizetype body = bytes.size() - AesGcm::nonceSize - AesGcm::tagSize;
    const QByteArray json = AesGcm::open(sealingKey, QByteArrayView(bytes).first(AesGcm::nonceSize),
                                         QByteArrayView(bytes).sliced(AesGcm::nonceSize, body),
                                         QByteArrayView(bytes).last(AesGcm::tagSize), key().toUtf8());
    return decodeList(QString::fromUtf8(json));
  } catch (const std::exception&) {
    // Damaged, or sealed under another key: the list is built afresh.
    return std::nullopt;
  }
}

// Removes the entries of the current scope only, so it has to run before the store is bound to
// another user.
void ChatListSnapshotStore::clear() {
  _preferences.remove(key());
  _preferences.remove(plainKey());
}

}  // namespace lumex
