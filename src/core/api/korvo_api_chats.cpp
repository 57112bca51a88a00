// The endpoints of chats, messages, sync, presence and files.
#include "core/api/korvo_api.h"
#include "core/api/url_encoding.h"
#include "core/time/date_texts.h"

namespace lumex {

namespace {

// Only the id goes through encodeIdSegment. Callers append suffixes such as "/history?mode=me"
// afterwards, so the slashes and the "?" in them keep their meaning in the URL.
QString chatPath(const QString& chatId) { return QStringLiteral("/v1/chats/") + encodeIdSegment(chatId); }

QString messagePath(const QString& chatId, const QString& messageId) {
  return chatPath(chatId) + QStringLiteral("/messages/") + encodeIdSegment(messageId);
}

// Title, avatar, membership and leaving go through this prefix. The messages and the history of a
// group still use chatPath with the same id.
QString groupPath(const QString& chatId) {
  return QStringLiteral("/v1/chats/groups/") + encodeIdSegment(chatId);
}

// Used where a key has to be in the body even without a value: an unset text goes out as null
// instead of being left out.
Json textOrNull(const std::optional<QString>& text) { return text ? toJson(*text) : Json(nullptr); }

// Starting from Json::array() makes an empty list go out as [], since a default-constructed Json
// would be null.
Json textList(const QStringList& texts) {
  Json list = Json::array();
  for (const QString& text : texts) list.push_back(toJson(text));
  return list;
}

}  // namespace

// ---- Chats ----

QCoro::Task<QList<Json>> KorvoApi::listChats() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/chats")), "chats");
}

// Asks the same endpoint as listChats but reads it strictly: one entry that is no chat makes
// ServerChatList::fromJson throw ApiTypeError for the whole answer. Use this one where a chat's
// absence from the list has consequences.
QCoro::Task<QList<Json>> KorvoApi::listChatsRequired() {
  const Json answer = co_await _api.getJson(QStringLiteral("/v1/chats"));
  co_return ServerChatList::fromJson(answer);
}

QCoro::Task<Json> KorvoApi::fetchChat(QString chatId) {
  co_return memberOrWhole(co_await _api.getJson(chatPath(chatId)), "chat");
}

// Shares its endpoint with createDirectChatByUserId. Only the key in the body, "phone" here and
// "userId" there, tells the two requests apart.
QCoro::Task<Json> KorvoApi::createDirectChat(QString phone) {
  const Json body{{"phone", toJson(phone)}};
  co_return memberOrWhole(co_await _post(QStringLiteral("/v1/chats/direct"), body), "chat");
}

QCoro::Task<Json> KorvoApi::createDirectChatByUserId(QString userId) {
  const Json body{{"userId", toJson(userId)}};
  co_return memberOrWhole(co_await _post(QStringLiteral("/v1/chats/direct"), body), "chat");
}

QCoro::Task<Json> KorvoApi::createGroupChat(std::optional<QString> title, QStringList memberPhones,
                                            std::optional<QString> addMembersPolicy) {
  const Json body{{"title", textOrNull(title)},
                  {"memberPhones", textList(memberPhones)},
                  {"addMembersPolicy", textOrNull(addMembersPolicy)}};
  co_return memberOrWhole(co_await _post(QStringLiteral("/v1/chats/groups"), body), "chat");
}

QCoro::Task<Json> KorvoApi::createChannelChat(std::optional<QString> title, QStringList memberPhones) {
  const Json body{{"title", textOrNull(title)}, {"memberPhones", textList(memberPhones)}};
  co_return memberOrWhole(co_await _post(QStringLiteral("/v1/chats/channels"), body), "chat");
}

// Both keys are sent on every call. Changing just the title to "X" therefore sends {"title": "X",
// "addMembersPolicy": null}, not a body without the policy.
QCoro::Task<Json> KorvoApi::updateGroupChat(QString chatId, std::optional<QString> title,
                                            std::optional<QString> addMembersPolicy) {
  const Json body{{"title", textOrNull(title)}, {"addMembersPolicy", textOrNull(addMembersPolicy)}};
  co_return memberOrWhole(co_await _api.patchJson(groupPath(chatId), body), "chat");
}

// Patches the same resource as updateGroupChat, but the body names the avatar alone, so title and
// policy are not sent as null along with it.
QCoro::Task<Json> KorvoApi::setGroupChatAvatar(QString chatId, QString avatarUrl) {
  const Json body{{"avatarUrl", toJson(avatarUrl)}};
  co_return memberOrWhole(co_await _api.patchJson(groupPath(chatId), body), "chat");
}

QCoro::Task<Json> KorvoApi::addGroupMember(QString chatId, QString phone) {
  const Json body{{"phone", toJson(phone)}};
  co_return memberOrWhole(co_await _post(groupPath(chatId) + QStringLiteral("/members"), body), "chat");
}

// Members are added by phone but removed by user id, and the id travels in the body, so it needs
// no path encoding.
QCoro::Task<> KorvoApi::kickGroupMember(QString chatId, QString userId) {
  const Json body{{"userId", toJson(userId)}};
  co_await _post(groupPath(chatId) + QStringLiteral("/kick"), body);
}

QCoro::Task<> KorvoApi::leaveGroup(QString chatId) {
  co_await _post(groupPath(chatId) + QStringLiteral("/leave"), Json::object());
}

// The mode is fixed to "me" and the result is the number under "cleared" in the answer.
QCoro::Task<qint64> KorvoApi::clearChatHistory(QString chatId) {
  co_return count(co_await _api.deleteJson(chatPath(chatId) + QStringLiteral("/history?mode=me")), "cleared");
}

// ---- Messages ----

QCoro::Task<std::optional<QString>> KorvoApi::sendMessage(QString chatId, QString ciphertext,
                                                          QString algorithm, QString keyId, QString iv,
                                                          QString messageId, QString messageType) {
  // The arguments are not used again here, so they are moved on. Only the id is kept from the
  // result; callers that need the server's time call postMessage directly.
  const SentMessageResult sent =
      co_await postMessage(std::move(chatId), std::move(ciphertext), std::move(algorithm), std::move(keyId),
                           std::move(iv), std::move(messageId), std::move(messageType));
  co_return sent.id;
}

QCoro::Task<SentMessageResult> KorvoApi::postMessage(QString chatId, QString ciphertext, QString algorithm,
                                                     QString keyId, QString iv, QString messageId,
                                                     QString messageType) {
  Json body{{"ciphertext", toJson(ciphertext)},
            {"algorithm", toJson(algorithm)},
            {"keyId", toJson(keyId)},
            {"iv", toJson(iv)},
            {"messageType", toJson(messageType)}};
  // A blank id is left out of the body, and any other is sent without its outer spaces: " m1 "
  // goes out as "m1", while "  " adds no "id" key.
  if (!messageId.trimmed().isEmpty()) body["id"] = toJson(messageId.trimmed());
  const Json answer = co_await _post(chatPath(chatId) + QStringLiteral("/messages"), body);
  SentMessageResult sent;
  const Json* message = member(answer, "message");
  // An answer without a message object is not treated as an error. The post has gone through by
  // then, so an empty result means that the id is unknown, not that sending failed.
  if (!message || !message->is_object()) co_return sent;
  sent.id = optionalText(*message, "id");
  // A "createdAt" that is missing or not a text leaves the time unset, while the id read above is
  // still returned.
  if (const Json* created = member(*message, "createdAt"); created && created->is_string())
    sent.createdAtMillis = parseUtcIsoMillis(stringValue(*created));
  co_return sent;
}

// Each filter is added independently of the others, and nothing here checks whether a combination
// makes sense. An empty "before" or "since" counts as not given, but a limit of 0 is still sent,
// because only its presence is tested.
QCoro::Task<QList<Json>> KorvoApi::getMessages(QString chatId, std::optional<QString> before, QStringList ids,
                                               std::optional<int> limit, std::optional<QString> since) {
  QueryParameters query;
  if (limit) query.append({QStringLiteral("limit"), QString::number(*limit)});
  if (before && !before->isEmpty()) query.append({QStringLiteral("before"), *before});
  if (since && !since->isEmpty()) query.append({QStringLiteral("since"), *since});
  // All ids share one parameter: "a" and "b" become the single value "a,b".
  if (!ids.isEmpty()) query.append({QStringLiteral("ids"), ids.join(QLatin1Char(','))});
  const QString path = chatPath(chatId) + QStringLiteral("/messages");
  // Kept apart: GCC 12 mishandles co_await inside a conditional expression.
  Json answer;
  if (query.isEmpty()) {
    answer = co_await _api.getJson(path);
  } else {
    answer = co_await _api.getJson(path, query);
  }
  co_return listOfObjects(std::move(answer), "messages");
}

QCoro::Task<> KorvoApi::updateMessage(QString chatId, QString messageId, QString ciphertext,
                                      QString algorithm, QString keyId, QString iv,
                                      std::optional<qint64> baseRevision) {
  Json body{{"ciphertext", toJson(ciphertext)},
            {"algorithm", toJson(algorithm)},
            {"keyId", toJson(keyId)},
            {"iv", toJson(iv)}};
  // Presence decides, not the value, so a base revision of 0 is sent too. Without one the key is
  // missing from the body.
  if (baseRevision) body["baseRevision"] = *baseRevision;
  co_await _api.patchJson(messagePath(chatId, messageId), body);
}

QCoro::Task<> KorvoApi::updateMessageStatus(QString chatId, QString messageId, QString status,
                                            std::optional<QString> accessToken) {
  Json body{{"status", toJson(status)}};
  const QString path = messagePath(chatId, messageId) + QStringLiteral("/status");
  // Reports come in runs (one per merged message) and may arrive twice.
  co_await _api.postJsonOnLine(path, std::move(body), std::move(accessToken));
}

// Sends one status for many messages in a single run. Outcomes come back as a list of exception
// pointers, so the caller has to go through the list to learn about individual failures.
QCoro::Task<std::vector<std::exception_ptr>> KorvoApi::updateMessagesStatus(
    QList<QPair<QString, QString>> messages, QString status, std::optional<QString> accessToken) {
  Json body{{"status", toJson(status)}};
  QStringList paths;
  paths.reserve(messages.size());
  // The paths keep the order of the given messages, and a message listed twice gets two paths.
  // They all share the one body built above.
  for (const auto& [chatId, messageId] : messages)
    paths.append(messagePath(chatId, messageId) + QStringLiteral("/status"));
  std::vector<std::exception_ptr> outcomes =
      co_await _api.postJsonRunOnLine(std::move(paths), std::move(body), std::move(accessToken));
  co_return outcomes;
}

// The query is glued to the path by hand here, so the mode has to be encoded: an "&" in it would
// otherwise begin another parameter.
QCoro::Task<> KorvoApi::deleteMessage(QString chatId, QString messageId, QString mode) {
  co_await _api.deleteJson(messagePath(chatId, messageId) + QStringLiteral("?mode=") +
                           encodeQueryComponent(mode));
}

QCoro::Task<Json> KorvoApi::toggleMessageReaction(QString chatId, QString messageId, QString emoji) {
  const Json body{{"emoji", toJson(emoji)}};
  const Json answer =
      co_await _api.patchJson(messagePath(chatId, messageId) + QStringLiteral("/reactions"), body);
  // The result is built afresh as an object that maps each reaction key to a list of user ids. It
  // stays an empty object when the answer has no usable "reactions".
  Json reactions = Json::object();
  const Json* given = member(answer, "reactions");
  if (!given || !given->is_object()) co_return reactions;
  for (const auto& [key, users] : given->items()) {
    // A key whose value is not a list is dropped without failing the rest: {"a": ["u1"], "b": 3}
    // gives {"a": ["u1"]}. An empty list is kept.
    if (!users.is_array()) continue;
    Json ids = Json::array();
    // Each user is turned into text first, so callers can compare the ids as texts whatever JSON
    // type the server used.
    for (const Json& user : users) ids.push_back(toJson(textForm(user)));
    reactions[key] = std::move(ids);
  }
  co_return reactions;
}

// ---- Sync and presence ----

QCoro::Task<QList<Json>> KorvoApi::syncPull(QString cursor) {
  const QString path = QStringLiteral("/v1/chats/sync/pull");
  // The cursor is a query value like any other, so "+" or "&" in it survive.
  const QueryParameters query{{QStringLiteral("since"), cursor}};
  Json answer;
  // An empty cursor sends no "since" at all, rather than a "since" with an empty value.
  if (cursor.isEmpty()) {
    answer = co_await _api.getJson(path);
  } else {
    answer = co_await _api.getJson(path, query);
  }
  co_return listOfObjects(std::move(answer), "items");
}

// The payload is wrapped unread under the fixed kind "state", so its shape is up to the caller.
QCoro::Task<> KorvoApi::syncPush(Json payload) {
  const Json body{{"kind", "state"}, {"payload", std::move(payload)}};
  co_await _post(QStringLiteral("/v1/chats/sync/push"), body);
}

QCoro::Task<> KorvoApi::reportTyping(QString chatId, bool isTyping) {
  // The timeout of 3000 ms, or three seconds, goes along with both the start and the end of
  // typing.
  const Json body{{"chatId", toJson(chatId)}, {"isTyping", isTyping}, {"timeoutMs", 3000}};
  co_await _post(QStringLiteral("/v1/presence/typing"), body);
}

QCoro::Task<> KorvoApi::setOnlinePresence(bool isOnline) {
  const Json body{{"isOnline", isOnline}};
  co_await _post(QStringLiteral("/v1/presence/online"), body);
}

// Returns the answer as it came, so the caller has to check its members itself.
QCoro::Task<Json> KorvoApi::fetchUserPresence(QString userId) {
  co_return co_await _api.getJson(QStringLiteral("/v1/presence/users/") + encodeIdSegment(userId));
}

// ---- Files ----

QCoro::Task<PresignUploadResult> KorvoApi::presignUpload(QString chatId, QString fileType, QString mimeType,
                                                         QString purpose, qint64 sizeBytes) {
  Json body = Json::object();
  // The chat id is sent only for the exact, case-sensitive purpose "chat". For any other purpose
  // the argument is ignored.
  if (purpose == QLatin1String("chat")) body["chatId"] = toJson(chatId);
  body["purpose"] = toJson(purpose);
  body["fileType"] = toJson(fileType);
  body["sizeBytes"] = sizeBytes;
  body["mimeType"] = toJson(mimeType);
  body["albumCount"] = 1;
  // Throws ApiTypeError if "upload" has the wrong type. If it is missing, the result has an empty
  // URL, which the caller must check before uploading.
  co_return PresignUploadResult::fromJson(co_await _post(QStringLiteral("/v1/files/presign-upload"), body));
}

QCoro::Task<PresignDownloadResult> KorvoApi::presignDownload(QString fileId) {
  const Json body{{"fileId", toJson(fileId)}};
  co_return PresignDownloadResult::fromJson(
      co_await _post(QStringLiteral("/v1/files/presign-download"), body));
}

}  // namespace lumex
