/*
 * Serves the message routes of a chat: sending, listing, rewriting, receipts, deleting and
 * reactions. Each handler first resolves the chat through memberChat for the signed-in user, and
 * those that act on one message then fetch it through existing, which hands back the stored record
 * itself. Input is checked before that record is touched, because a thrown HttpError does not undo
 * earlier writes. Changes made here are reported to the store with messageChanged first, and only
 * then do frames tell other devices. Listing and read receipts both count on the store holding a
 * chat's messages in ascending creation time.
 */
#include "testserver/message_routes.h"

#include <QRegularExpression>

namespace lumex::testserver {

namespace {
using S = ServerCore;
// Counted in UTF-16 units, as QString::size() does: 524288 pass, one more is answered with 413.
// Both sending and rewriting apply it.
constexpr int kMaxCiphertextChars = 512 * 1024;

// Reads an optional short text field. An absent one becomes the fallback, which is a fixed default
// when sending and the message's current value when rewriting. More than 4096 UTF-16 units is a
// 400 that names the field, not a silent cut.
QString wireField(const HttpRequest& request, std::string_view key, const QString& fallback) {
  const auto value = request.optionalString(key);
  if (value && value->size() > 4096)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", std::string(key)}});
  return value.value_or(fallback);
}

// An absent or empty parameter means no bound on that side. Text that does not parse is a 400, so
// a mistyped time does not quietly return the wrong range.
std::optional<qint64> timeQuery(const HttpRequest& request, const QString& name) {
  const auto text = request.queryValue(name);
  if (!text || text->isEmpty()) return std::nullopt;
  const auto micros = ServerStore::parseIso(*text);
  if (!micros) throw HttpError(400, QStringLiteral("bad_request"), {{"field", S::str(name)}});
  return micros;
}
}  // namespace

// The handlers capture this, so the object must live as long as the router can call them. The {}
// parts of a path arrive in request.args in order: 0 is the chat id, 1 the message id.
MessageRoutes::MessageRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("POST", "/v1/chats/{}/messages", in, [this](HttpRequest& q) { return post(q); });
  r.add("GET", "/v1/chats/{}/messages", in, [this](HttpRequest& q) { return list(q); });
  r.add("PATCH", "/v1/chats/{}/messages/{}", in, [this](HttpRequest& q) { return edit(q); });
  r.add("POST", "/v1/chats/{}/messages/{}/status", in, [this](HttpRequest& q) { return status(q); });
  r.add("DELETE", "/v1/chats/{}/messages/{}", in, [this](HttpRequest& q) { return remove(q); });
  r.add("PATCH", "/v1/chats/{}/messages/{}/reactions", in, [this](HttpRequest& q) { return react(q); });
}

// Splits a key id of the form member id, underscore, device id. Ids may contain underscores
// themselves, so it tries each member's id as the prefix instead of cutting at a separator: with
// member "u_1", "u_1_d_2" gives device "d_2". The device must exist and belong to that member, or
// the search goes on. Without a match the result is empty and *userId is left as it was.
QString MessageRoutes::distributionTarget(const ChatRecord& chat, const QString& keyId, QString* userId) {
  for (const QString& memberId : chat.memberUserIds) {
    if (!keyId.startsWith(memberId + QLatin1Char('_'))) continue;
    const QString deviceId = keyId.mid(memberId.size() + 1);
    const DeviceRecord* device = _core.store.device(deviceId);
    if (device && device->userId == memberId) {
      *userId = memberId;
      return deviceId;
    }
  }
  return {};
}

// Lets a bot in a direct chat send the same text back. The message is taken by value, so it stays
// valid while replies are added to the store. Replies are stored directly and not through post, so
// an echo does not set off another echo.
void MessageRoutes::echoFromBot(const ChatRecord& chat, MessageRecord m) {
  if (chat.type != QLatin1String("direct") || m.algorithm != QLatin1String("bot-plain-utf8-v1")) return;
  for (const QString& memberId : chat.memberUserIds) {
    const UserRecord* bot = _core.store.user(memberId);
    // Service bots do not echo, and a bot does not answer its own message.
    if (!bot || !bot->isBot || bot->isService || memberId == m.senderUserId) continue;
    MessageRecord reply;
    reply.id = ServerStore::newId(QStringLiteral("m_"));
    reply.chatId = chat.id;
    reply.senderUserId = bot->id;
    reply.ciphertext = m.ciphertext;
    reply.algorithm = m.algorithm;
    reply.keyId = QStringLiteral("bot");
    reply.iv = QStringLiteral("none");
    reply.messageType = QStringLiteral("text");
    reply.createdMicros = _core.store.stampMicros();
    _core.announceNewMessage(chat, _core.storeMessage(std::move(reply)));
  }
}

HttpResponse MessageRoutes::post(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  if (chat.type == QLatin1String("channel") && !chat.adminUserIds.contains(request.userId)) {
    // Channel members read; only its admins post.
    throw HttpError(403, QStringLiteral("not_chat_admin"));
  }
  const QString ciphertext = request.requiredString("ciphertext");
  if (ciphertext.size() > kMaxCiphertextChars) throw HttpError(413, QStringLiteral("payload_too_large"));
  // An id of blanks only is trimmed to empty and so counts as absent; the server then makes one.
  QString id = wireField(request, "id", {}).trimmed();
  static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9_.:-]{1,128}$"));
  // "." and ".." would name the chat or its parent once put in a path.
  if (!id.isEmpty() &&
      (!safeId.match(id).hasMatch() || id == QLatin1String(".") || id == QLatin1String(".."))) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "id"}});
  }
  if (!id.isEmpty()) {
    // The lookup comes before anything is stored or announced, so a retry causes neither a second
    // frame nor a second bot echo. Whatever ciphertext the retry carries is ignored in favour of
    // the stored one. The same id from another sender is a conflict.
    if (const MessageRecord* known = _core.store.message(chat.id, id)) {
      // A retry after a lost answer gets the stored message back.
      if (known->senderUserId != request.userId) throw HttpError(409, QStringLiteral("message_id_taken"));
      return HttpResponse::json(Json{{"message", _core.messageJson(*known, request.userId)}});
    }
  } else {
    id = ServerStore::newId(QStringLiteral("m_"));
  }
  MessageRecord m;
  m.id = id;
  m.chatId = chat.id;
  m.senderUserId = request.userId;
  m.senderDeviceId = request.deviceId;
  m.ciphertext = ciphertext;
  m.algorithm = wireField(request, "algorithm", QStringLiteral("local-aes-gcm-v1"));
  m.keyId = wireField(request, "keyId", QStringLiteral("local"));
  m.iv = wireField(request, "iv", QStringLiteral("local"));
  m.messageType = wireField(request, "messageType", QStringLiteral("text"));
  // A key distribution message is meant for one device, which is worked out from its key id. If no
  // member's device matches, it is refused here, before it is stored without a target.
  if (m.messageType == QLatin1String("key_distribution")) {
    m.targetDeviceId = distributionTarget(chat, m.keyId, &m.targetUserId);
    if (m.targetDeviceId.isEmpty()) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "keyId"}});
  }
  m.createdMicros = _core.store.stampMicros();
  // Stored before any frame announces it.
  const MessageRecord& stored = _core.storeMessage(std::move(m));
  // Built before the announcement and the bot echo, so the sender's answer shows the message as it
  // was stored.
  const Json answer{{"message", _core.messageJson(stored, request.userId)}};
  _core.announceNewMessage(chat, stored);
  echoFromBot(chat, stored);
  return HttpResponse::json(answer);
}

// Returns messages of a chat in ascending order, picked by time range, by ids or both. Messages
// that messageVisibleTo rejects are left out without an error, as are unknown ids.
HttpResponse MessageRoutes::list(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  const auto since = timeQuery(request, QStringLiteral("since"));
  const auto before = timeQuery(request, QStringLiteral("before"));
  // Catching up from a known time gets a larger default page than opening a chat. An explicit
  // limit replaces either default and is capped: 1000 becomes 500, while 0 is refused.
  int limit = since ? 200 : 50;
  if (const auto text = request.queryValue(QStringLiteral("limit"))) {
    const auto parsed = parseWholeNumber(*text);
    if (!parsed || *parsed < 1) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "limit"}});
    limit = static_cast<int>(std::min<qint64>(*parsed, 500));
  }
  // A set, so an id named twice is returned once.
  QSet<QString> ids;
  const auto idsText = request.queryValue(QStringLiteral("ids"));
  if (idsText) {
    for (const QString& id : idsText->split(QLatin1Char(','), Qt::SkipEmptyParts)) ids.insert(id.trimmed());
  }
  std::vector<const MessageRecord*> picked;
  // The lower bound is inclusive and the upper one exclusive: since 100 and before 200 keep 100 to
  // 199. Passing the oldest time of one page as before therefore fetches older messages without
  // repeating that one.
  const auto wanted = [&](const MessageRecord& m) {
    return _core.messageVisibleTo(m, request.userId, request.deviceId) &&
           (!since || m.createdMicros >= *since) && (!before || m.createdMicros < *before);
  };
  // Tests whether the parameter was given, not whether it named anything: "ids=," yields an empty
  // list, not the whole chat.
  if (idsText) {
    // By id through the index, in the chat's order.
    for (const QString& id : ids) {
      const MessageRecord* m = _core.store.message(chat.id, id);
      if (m && wanted(*m)) picked.push_back(m);
    }
    // The set has no order of its own, so the picked messages must be sorted here. The other
    // branch takes over the store's order.
    std::sort(picked.begin(), picked.end(), [](const MessageRecord* a, const MessageRecord* b) {
      return a->createdMicros < b->createdMicros;
    });
  } else {
    for (const MessageRecord& m : _core.store.messages[chat.id]) {
      if (wanted(m)) picked.push_back(&m);
    }
  }
  // Oldest first after `since`; otherwise the newest `limit`, still ascending.
  if (static_cast<int>(picked.size()) > limit) {
    // With 70 matches and a limit of 50, since alone keeps the first 50, so a client can continue
    // from the last one it got. With before, or with neither bound, the first 20 are dropped.
    // Giving both bounds also keeps the newest.
    if (since && !before) {
      picked.resize(limit);
    } else {
      picked.erase(picked.begin(), picked.end() - limit);
    }
  }
  Json messages = Json::array();
  for (const MessageRecord* m : picked) messages.push_back(_core.messageJson(*m, request.userId));
  return HttpResponse::json(Json{{"messages", messages}});
}

// A message that does not exist and one this user or device may not see give the same 404, so the
// answer does not tell them apart. The result refers to the stored record: callers change it in
// place and then call messageChanged.
MessageRecord& MessageRoutes::existing(const HttpRequest& request, const ChatRecord& chat) {
  MessageRecord* m = _core.store.message(chat.id, request.args.value(1));
  if (!m || !_core.messageVisibleTo(*m, request.userId, request.deviceId))
    throw HttpError(404, QStringLiteral("message_not_found"));
  return *m;
}

HttpResponse MessageRoutes::edit(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  MessageRecord& m = existing(request, chat);
  // Any member may re-encrypt a message (poll votes, reactions without the
  // reactions route); who wrote the current ciphertext is kept so readers
  // open it as that member's.
  if (m.deletedForAllMicros) throw HttpError(409, QStringLiteral("message_deleted"));
  const QString ciphertext = request.requiredString("ciphertext");
  if (ciphertext.size() > kMaxCiphertextChars) throw HttpError(413, QStringLiteral("payload_too_large"));
  // Read into locals first: any of these calls, or the revision check below, can throw, and the
  // record must not be left half rewritten.
  const QString algorithm = wireField(request, "algorithm", m.algorithm);
  const QString keyId = wireField(request, "keyId", m.keyId);
  const QString iv = wireField(request, "iv", m.iv);
  // A writer that names the revision it read rewrote that copy: when another
  // rewrite came first, it hears so and applies its change to the newer one.
  // Without it the rewrite replaces whatever is there, as before.
  if (const Json* base = member(request.json(), "baseRevision"); base && !base->is_null()) {
    const std::optional<qint64> read = integerValue(*base);
    if (!read) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "baseRevision"}});
    if (*read != m.revision)
      throw HttpError(409, QStringLiteral("message_changed"), {{"revision", m.revision}});
  }
  m.ciphertext = ciphertext;
  m.algorithm = algorithm;
  m.keyId = keyId;
  m.iv = iv;
  // The sender and creation time stay untouched, so the message keeps its author and its place in
  // the chat.
  m.updatedByUserId = request.userId;
  m.updatedByDeviceId = request.deviceId;
  ++m.revision;
  _core.store.messageChanged(m);
  // The frame names the message but does not carry the new ciphertext.
  _core.announceToMembers(
      chat, QStringLiteral("state"),
      Json{{"event", "message_updated"}, {"chatId", S::str(chat.id)}, {"messageId", S::str(m.id)}},
      request.deviceId, true);
  return HttpResponse::json(Json{{"message", _core.messageJson(m, request.userId)}});
}

// Marks messages from others as read by this reader, up to and including the named one. With
// messages at 10, 20 and 30, reading the one at 20 marks 10 and 20.
void MessageRoutes::markRead(const ChatRecord& chat, const MessageRecord& upTo, const QString& readerId) {
  const qint64 now = _core.store.nowMicros();
  // Read is cumulative: everything up to the named message, from others.
  for (MessageRecord& m : _core.store.messages[chat.id]) {
    // Stopping here is right only because the messages are in ascending time; out of order,
    // earlier ones further on would be missed.
    if (m.createdMicros > upTo.createdMicros) break;
    if (m.senderUserId == readerId || m.messageType == QLatin1String("key_distribution")) continue;
    const bool already =
        std::any_of(m.readBy.begin(), m.readBy.end(), [&](const auto& e) { return e.first == readerId; });
    // A repeated receipt keeps the first read time and sends no new frame.
    if (already) continue;
    m.readBy.append(qMakePair(readerId, now));
    // Read implies delivered, so a client that skips the delivered receipt still ends up in both
    // lists.
    if (!m.deliveredToUserIds.contains(readerId)) m.deliveredToUserIds << readerId;
    _core.store.messageChanged(m);
    _core.syncFrame(m.senderUserId, QStringLiteral("state"),
                    Json{{"event", "message_status_changed"},
                         {"chatId", S::str(chat.id)},
                         {"messageId", S::str(m.id)},
                         {"status", "read"}});
  }
}

HttpResponse MessageRoutes::status(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  MessageRecord& m = existing(request, chat);
  const QString status = request.requiredString("status");
  if (status != QLatin1String("delivered") && status != QLatin1String("read")) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "status"}});
  }
  // A sender's receipt for their own message is accepted but changes nothing.
  if (m.senderUserId == request.userId) return HttpResponse::json(Json{{"ok", true}});
  if (status == QLatin1String("read")) {
    // Read covers earlier messages too, while delivered below touches only the named one. A
    // repeated delivered, or one that comes after read, changes nothing and sends no frame.
    markRead(chat, m, request.userId);
  } else if (!m.deliveredToUserIds.contains(request.userId)) {
    m.deliveredToUserIds << request.userId;
    _core.store.messageChanged(m);
    _core.syncFrame(m.senderUserId, QStringLiteral("state"),
                    Json{{"event", "message_status_changed"},
                         {"chatId", S::str(chat.id)},
                         {"messageId", S::str(m.id)},
                         {"status", "delivered"}});
  }
  return HttpResponse::json(Json{{"ok", true}});
}

// The mode parameter must be given: "me" hides the message for this user alone and is open to any
// member who can see it, "all" is reserved for the sender. Anything else is a 400, so a missing
// mode does not delete by default.
HttpResponse MessageRoutes::remove(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  MessageRecord& m = existing(request, chat);
  const QString mode = request.queryValue(QStringLiteral("mode")).value_or(QString());
  if (mode == QLatin1String("me")) {
    m.deletedForUserIds.insert(request.userId);
    _core.store.messageChanged(m);
    return HttpResponse::json(Json{{"ok", true}});
  }
  if (mode != QLatin1String("all")) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "mode"}});
  if (m.senderUserId != request.userId) throw HttpError(403, QStringLiteral("not_message_sender"));
  _core.deleteForAll(chat, m, request.deviceId);
  return HttpResponse::json(Json{{"ok", true}});
}

// Toggles the user's reaction: the same emoji sent twice adds it and takes it away again. The
// revision is not raised, so a rewrite based on the current revision still goes through after a
// reaction.
HttpResponse MessageRoutes::react(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  MessageRecord& m = existing(request, chat);
  const QString emoji = request.requiredString("emoji");
  // The limit is in UTF-16 units, not visible characters; one emoji often takes two, and joined
  // ones take more.
  if (emoji.isEmpty() || emoji.size() > 16)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "emoji"}});
  if (m.deletedForAllMicros) throw HttpError(409, QStringLiteral("message_deleted"));
  const std::string key = S::str(emoji);
  Json users = m.reactions.contains(key) ? m.reactions[key] : Json::array();
  const std::string me = S::str(request.userId);
  auto found = std::find(users.begin(), users.end(), Json(me));
  if (found != users.end()) {
    users.erase(found);
  } else {
    users.push_back(me);
  }
  // An emoji nobody uses any more loses its key, so no empty lists stay behind. If only u1 and u2
  // reacted, u1 leaving keeps the key with u2, and u2 leaving removes it.
  if (users.empty()) {
    m.reactions.erase(key);
  } else {
    m.reactions[key] = users;
  }
  _core.store.messageChanged(m);
  Json payload = Json::object();
  payload["event"] = "message_updated";
  payload["chatId"] = S::str(chat.id);
  payload["messageId"] = S::str(m.id);
  // The frame carries the full reaction map, not just the change, so a receiver can replace what
  // it has.
  payload["reactions"] = m.reactions;
  _core.announceToMembers(chat, QStringLiteral("state"), payload, request.deviceId, true);
  return HttpResponse::json(Json{{"reactions", m.reactions}});
}

}  // namespace lumex::testserver
