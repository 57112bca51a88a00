/*
 * Keeps one user's chat maps and sets in memory and mirrors each of them to its own JSON value in
 * the preferences. A table built by `fieldsOf` ties each container to a key suffix, an encoder, a
 * decoder and a revision counter, and loading and saving are walks over that table. `bindToUser`
 * picks the scope that goes into the keys, and `load` must follow it before any save, since the
 * containers still hold the previous scope's data until then. Saving compares revisions to skip
 * unchanged fields.
 */
#include "features/chats/data/chat_metadata_store.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include "base/json/json.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

Json encodeList(const QStringList& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}

template <typename V, typename F>
Json encodeMap(const OrderedMap<QString, V>& map, F encodeValue) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key.toStdString()] = encodeValue(value);
  return out;
}

// Replaces `map` by the object's entries that `decodeValue` accepts; a value
// of another shape than an object leaves the map empty.
template <typename V, typename F>
void decodeMap(const Json& value, OrderedMap<QString, V>& map, F decodeValue) {
  // Cleared before the shape check, so entries of a previously loaded user never survive a missing
  // or malformed value.
  map.clear();
  if (!value.is_object()) return;
  for (const auto& [key, item] : value.items()) {
    // A rejected entry is dropped alone; the rest of the map still loads.
    std::optional<V> decoded = decodeValue(item);
    if (decoded) map.insert(QString::fromStdString(key), std::move(*decoded));
  }
}

// Follows `decodeMap` for arrays and skips items without text: ["a", "", "b"] yields a and b.
void decodeSet(const Json& value, OrderedSet& set) {
  set.clear();
  if (!value.is_array()) return;
  for (const auto& item : value) {
    const QString text = textForm(item);
    if (!text.isEmpty()) set.insert(text);
  }
}

// Unlike `decodeSet`, keeps empty texts, so the list has as many items as the array.
QStringList textForms(const Json& array) {
  QStringList out;
  for (const auto& item : array) out.append(textForm(item));
  return out;
}

std::optional<QString> asText(const Json& item) { return textForm(item); }
std::optional<QStringList> asList(const Json& item) {
  return item.is_array() ? std::optional<QStringList>(textForms(item)) : std::nullopt;
}
std::optional<bool> asFlag(const Json& item) { return isTrue(item); }
// Never rejects: an unreadable number keeps its entry with the value 0, whereas `asList` and
// `asTextMap` make `decodeMap` drop an entry of the wrong shape.
std::optional<qint64> asInteger(const Json& item) { return tolerantInteger(item).value_or(0); }
std::optional<OrderedMap<QString, QString>> asTextMap(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  OrderedMap<QString, QString> inner;
  decodeMap(item, inner, asText);
  return inner;
}

Json textJson(const QString& value) { return toJson(value); }
Json listJson(const QStringList& value) { return encodeList(value); }
Json flagJson(bool value) { return value; }
Json integerJson(qint64 value) { return value; }
Json textMapJson(const OrderedMap<QString, QString>& value) { return encodeMap(value, textJson); }

// Hides the container's type behind closures so that differently typed maps and sets fit in one
// table. The closures refer to the store's own members, so a Field must not outlive its store.
struct Field {
  const char* suffix;
  std::function<Json()> encode;
  std::function<void(const Json&)> decode;
  std::function<quint64()> revision;
};

template <typename V, typename E, typename D>
Field mapField(const char* suffix, OrderedMap<QString, V>& map, E encodeValue, D decodeValue) {
  return {suffix, [&map, encodeValue]() { return encodeMap(map, encodeValue); },
          [&map, decodeValue](const Json& value) { decodeMap(value, map, decodeValue); },
          [&map]() { return map.revision(); }};
}

Field setField(const char* suffix, OrderedSet& set) {
  return {suffix, [&set]() { return encodeList(set.toList()); },
          [&set](const Json& value) { decodeSet(value, set); }, [&set]() { return set.revision(); }};
}

}  // namespace

ChatMetadataStore::ChatMetadataStore(Preferences& preferences) : _preferences(preferences) {}

void ChatMetadataStore::bindToUser(const QString& userId) { scope = sanitizeUserIdForStorage(userId); }

// For example, "chat_meta.default.avatars" before a user is bound.
QString ChatMetadataStore::keyFor(const QString& suffix) const {
  return QStringLiteral("chat_meta.") + scope + QLatin1Char('.') + suffix;
}

namespace {

// The fields in stored order; the silent-chat list is written right after
// "hidden_chats", the last of the chat sets.
constexpr size_t kHiddenChatsIndex = 12;

// A field's position also indexes `_savedRevisions`, and inserting one ahead of "hidden_chats"
// means raising `kHiddenChatsIndex`. The suffix is part of the stored key, so values saved under a
// renamed one are no longer found.
std::vector<Field> fieldsOf(ChatMetadataStore& s) {
  return {
      mapField("direct_by_phone", s.directByPhone, textJson, asText),
      mapField("group_participants", s.groupParticipants, listJson, asList),
      mapField("group_only_admins_add", s.groupOnlyAdminsAdd, flagJson, asFlag),
      mapField("group_creator", s.groupCreator, textJson, asText),
      mapField("chat_admin_user_ids", s.chatAdminUserIds, listJson, asList),
      mapField("member_user_id_by_phone", s.memberUserIdByPhone, textMapJson, asTextMap),
      mapField("avatars", s.avatars, textJson, asText),
      mapField("peer_user_id", s.peerUserId, textJson, asText),
      setField("bot_chat_ids", s.botChatIds),
      mapField("last_read_at", s.lastReadAt, integerJson, asInteger),
      setField("muted_chats", s.mutedChats),
      setField("archived_chats", s.archivedChats),
      setField("hidden_chats", s.hiddenChats),
      mapField("message_delivery_status", s.messageDeliveryStatus, textJson, asText),
      mapField("message_delivered_at", s.messageDeliveredAt, integerJson, asInteger),
      mapField("message_read_at", s.messageReadAt, integerJson, asInteger),
      mapField("last_messages_sync_at", s.lastMessagesSyncAt, integerJson, asInteger),
      mapField("preview_source_msg_id", s.previewSourceMsgId, textJson, asText),
      mapField("call_preview_at", s.callPreviewAt, integerJson, asInteger),
      mapField("call_preview_text", s.callPreviewText, textJson, asText),
  };
}

}  // namespace

void ChatMetadataStore::load() {
  const auto fields = fieldsOf(*this);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const QString key = keyFor(QString::fromLatin1(field.suffix));
    const QString stored = _preferences.getString(key).value_or(QString());
    // A missing key and an empty value are treated alike: the null JSON passed on empties the
    // container.
    if (stored.isEmpty()) {
      field.decode(Json());
    } else {
      const auto decoded = parseJsonText(stored);
      // Stops the walk, so later fields keep what they held before the call.
      if (!decoded) throw std::runtime_error("chat metadata " + key.toStdString() + " is not valid JSON");
      field.decode(*decoded);
    }
    // The archived chats, at index 11, are already decoded here, so the list reflects the scope
    // just loaded.
    if (i == kHiddenChatsIndex) writeSilentChatIds();
  }
}

void ChatMetadataStore::save() {
  const auto fields = fieldsOf(*this);
  // A field written under this scope and not changed since is not encoded
  // again (a page of a catch-up saves a chat's mark and preview; the other
  // fields may hold thousands of entries), unless its key went meanwhile.
  if (_savedScope != scope) {
    _savedScope = scope;
    _savedRevisions.clear();
  }
  // Adds empty slots after a scope change, and an empty slot never equals a revision, so every
  // field is then written.
  _savedRevisions.resize(fields.size(), std::nullopt);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const QString key = keyFor(QString::fromLatin1(field.suffix));
    const quint64 revision = field.revision();
    if (_savedRevisions[i] != revision || !_preferences.contains(key)) {
      // Forgotten before the write: if encoding or storing throws, the slot stays empty and the
      // next save tries this field again.
      _savedRevisions[i].reset();
      _preferences.setString(key, dumpJsonText(field.encode()));
      _savedRevisions[i] = revision;
    }
    if (i == kHiddenChatsIndex) writeSilentChatIds();
  }
}

void ChatMetadataStore::saveDeliveryState() {
  const auto fields = fieldsOf(*this);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const QLatin1String suffix(field.suffix);
    // Chosen by suffix, so reordering the table does not affect which fields are written. They are
    // written without comparing revisions.
    if (suffix == QLatin1String("message_delivery_status") ||
        suffix == QLatin1String("message_delivered_at") || suffix == QLatin1String("message_read_at")) {
      const quint64 revision = field.revision();
      _preferences.setString(keyFor(suffix), dumpJsonText(field.encode()));
      // Recorded only while the slots belong to the current scope; otherwise `save` could not tell
      // which scope a revision was written under.
      if (_savedScope == scope && i < _savedRevisions.size()) _savedRevisions[i] = revision;
    }
  }
}

void ChatMetadataStore::reset() {
  directByPhone.clear();
  groupParticipants.clear();
  groupOnlyAdminsAdd.clear();
  groupCreator.clear();
  chatAdminUserIds.clear();
  memberUserIdByPhone.clear();
  avatars.clear();
  peerUserId.clear();
  botChatIds.clear();
  lastReadAt.clear();
  mutedChats.clear();
  archivedChats.clear();
  hiddenChats.clear();
  messageDeliveryStatus.clear();
  messageDeliveredAt.clear();
  messageReadAt.clear();
  lastMessagesSyncAt.clear();
  previewSourceMsgId.clear();
  callPreviewAt.clear();
  callPreviewText.clear();
  // Stores the emptied containers over the old values, so a later `load` does not bring them back.
  save();
}

// Holds the archived chats only. The key carries no scope, so the list belongs to whichever user
// was loaded or saved last.
void ChatMetadataStore::writeSilentChatIds() {
  _preferences.setStringList(silentChatIdsKey, archivedChats.toList());
}

// Needs only the preferences, not a loaded store. An empty id, a missing list or a failing read
// all count as not silent.
bool ChatMetadataStore::isChatSilentForPush(const Preferences& preferences, const QString& chatId) {
  if (chatId.isEmpty()) return false;
  try {
    const auto silent = preferences.getStringList(silentChatIdsKey);
    return silent && silent->contains(chatId);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace lumex
