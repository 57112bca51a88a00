/*
 * Serves the HTTP routes for direct chats, groups, channels and the list of bots. The constructor
 * binds paths to handlers, which first find the chat through the core with the caller's id, so
 * that membership is settled before anything is read or changed. Handlers that change a chat
 * validate the request, edit the record in the shared store and then send "state" events to the
 * members. Refusals are thrown as HttpError from any depth, which is why the checks come before
 * the first write: a throw must not leave a chat half changed.
 */
#include "testserver/chat_routes.h"

namespace lumex::testserver {

namespace {
using S = ServerCore;

// Returns an empty string only when the title is absent and not required; a title that is sent but
// blank is refused. This lets update read "empty" as "leave it alone". The limit of 128 applies
// after trimming, so "  Team  " is stored as "Team" and counts as 4.
QString groupTitle(const HttpRequest& request, bool required) {
  const auto title = request.optionalString("title");
  if (!title) {
    if (required) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "title"}});
    return {};
  }
  const QString trimmed = title->trimmed();
  if (trimmed.isEmpty() || trimmed.size() > 128) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "title"}});
  }
  return trimmed;
}

// An absent policy comes back as nullopt and the caller picks the meaning: createGroupLike falls
// back to "admins", update keeps the current value.
std::optional<QString> addPolicy(const HttpRequest& request) {
  const auto policy = request.optionalString("addMembersPolicy");
  if (policy && *policy != QLatin1String("admins") && *policy != QLatin1String("all")) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "addMembersPolicy"}});
  }
  return policy;
}
}  // namespace

// The handlers capture this, so the object has to outlive the router's use of them. Groups and
// channels share one creation handler that differs only in the type passed, and the "groups" paths
// below also accept a channel's id, since groupLike turns away only direct chats.
ChatRoutes::ChatRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("GET", "/v1/chats", in, [this](HttpRequest& q) { return list(q); });
  r.add("GET", "/v1/chats/{}", in, [this](HttpRequest& q) { return get(q); });
  r.add("GET", "/v1/chats/{}/avatar", in, [this](HttpRequest& q) { return avatar(q); });
  r.add("POST", "/v1/chats/direct", in, [this](HttpRequest& q) { return openDirect(q); });
  r.add("POST", "/v1/chats/groups", in,
        [this](HttpRequest& q) { return createGroupLike(q, QStringLiteral("group")); });
  r.add("POST", "/v1/chats/channels", in,
        [this](HttpRequest& q) { return createGroupLike(q, QStringLiteral("channel")); });
  r.add("PATCH", "/v1/chats/groups/{}", in, [this](HttpRequest& q) { return update(q); });
  r.add("POST", "/v1/chats/groups/{}/members", in, [this](HttpRequest& q) { return addMember(q); });
  r.add("POST", "/v1/chats/groups/{}/kick", in, [this](HttpRequest& q) { return kick(q); });
  r.add("POST", "/v1/chats/groups/{}/leave", in, [this](HttpRequest& q) { return leave(q); });
  r.add("DELETE", "/v1/chats/{}/history", in, [this](HttpRequest& q) { return clearHistory(q); });
  r.add("GET", "/v1/bots", in, [this](HttpRequest& q) { return bots(q); });
  // Creates the echo bot at construction as well, so it is there before the first request.
  afterReset();
}

void ChatRoutes::afterReset() {
  _core.store.createBot(QString::fromLatin1(kEchoBotId), QStringLiteral("Echo"), QStringLiteral("echo_bot"));
}

HttpResponse ChatRoutes::list(HttpRequest& request) {
  Json chats = Json::array();
  for (const ChatRecord* chat : _core.chatsOf(request.userId)) chats.push_back(_core.chatJson(*chat));
  return HttpResponse::json(Json{{"chats", chats}});
}

HttpResponse ChatRoutes::get(HttpRequest& request) {
  return chatAnswer(_core.memberChat(request.args.value(0), request.userId));
}

HttpResponse ChatRoutes::avatar(HttpRequest& request) {
  // Members only, as the chat itself.
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  static const QString prefix = QStringLiteral("fileId:");
  // No photo, an unknown file and a file whose upload has not finished get the same 404. For
  // "fileId:abc" the lookup below uses "abc".
  if (!chat.avatarUrl.startsWith(prefix)) throw HttpError(404, QStringLiteral("avatar_not_found"));
  auto it = _core.store.files.find(chat.avatarUrl.mid(prefix.size()));
  if (it == _core.store.files.end() || !it->second.uploaded)
    throw HttpError(404, QStringLiteral("avatar_not_found"));
  return HttpResponse::file(_core.storedFilePath(it->second), it->second.storedContentType.toUtf8());
}

// Opens the direct chat between the caller and a bot or a person, or returns the one that exists.
// A userId takes precedence: when it is present, the phone is not read. The block check precedes
// the search, so a block also refuses a chat that was opened earlier.
HttpResponse ChatRoutes::openDirect(HttpRequest& request) {
  UserRecord& me = _core.caller(request);
  const UserRecord* peer = nullptr;
  if (const auto userId = request.optionalString("userId")) {
    // People are reached by phone, so their privacy settings apply; an id
    // opens only a bot.
    peer = _core.store.user(*userId);
    // A person's id and a service account's id get the same answer as an unknown one.
    if (!peer || !peer->isBot || peer->isService) throw HttpError(404, QStringLiteral("bot_not_found"));
  } else {
    const QString phone = request.requiredString("phone").trimmed();
    peer = _core.store.userByPhone(phone);
    if (!peer || !_core.phoneVisibleTo(*peer, me.id))
      throw HttpError(404, QStringLiteral("user_by_phone_not_found"));
  }
  if (peer->id == me.id) throw HttpError(400, QStringLiteral("cannot_create_direct_with_self"));
  if (_core.blockedBetween(me.id, peer->id))
    throw HttpError(403, QStringLiteral("cannot_open_chat_due_to_block"));
  // The smaller id goes first, so both sides build the same key: "a" opening "b" and "b" opening
  // "a" both give "a:b". Without that order a pair could end up with two chats.
  const QString key =
      me.id < peer->id ? me.id + QLatin1Char(':') + peer->id : peer->id + QLatin1Char(':') + me.id;
  for (auto& [id, chat] : _core.store.chats) {
    // Returning the existing chat sends no event, as nothing changed for the members.
    if (chat.type == QLatin1String("direct") && chat.directKey == key) return chatAnswer(chat);
  }
  ChatRecord chat;
  chat.id = ServerStore::newId(QStringLiteral("direct_"));
  chat.type = QStringLiteral("direct");
  chat.createdByUserId = me.id;
  chat.memberUserIds = {me.id, peer->id};
  chat.directKey = key;
  chat.createdMicros = _core.store.stampMicros();
  _core.store.touch("chats", chat.id);
  // The emplace moves chat away, so its id is used before this line and stored is used after it.
  const ChatRecord& stored = _core.store.chats.emplace(chat.id, std::move(chat)).first->second;
  stateEvent(stored, QStringLiteral("direct_chat_opened"));
  return chatAnswer(stored);
}

// Creates a group or a channel with the caller as creator, first member and admin. Phones are
// resolved before the chat is stored, so a single unknown or blocked number fails the request and
// leaves nothing behind. An absent or null memberPhones gives a chat with the caller alone.
HttpResponse ChatRoutes::createGroupLike(HttpRequest& request, const QString& type) {
  UserRecord& me = _core.caller(request);
  ChatRecord chat;
  chat.title = groupTitle(request, true);
  chat.addMembersPolicy = addPolicy(request).value_or(QStringLiteral("admins"));
  const Json* phones = member(request.json(), "memberPhones");
  if (phones && !phones->is_array() && !phones->is_null()) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "memberPhones"}});
  }
  chat.memberUserIds << me.id;
  if (phones && phones->is_array()) {
    for (const Json& phone : *phones) {
      if (!phone.is_string())
        throw HttpError(400, QStringLiteral("bad_request"), {{"field", "memberPhones"}});
      const QString id = memberByPhone(stringValue(phone).trimmed(), me.id);
      // Numbers that lead to the same user add that user once, and the caller is not added a
      // second time.
      if (!chat.memberUserIds.contains(id)) chat.memberUserIds << id;
    }
  }
  chat.id = ServerStore::newId(type + QLatin1Char('_'));
  chat.type = type;
  chat.createdByUserId = me.id;
  chat.adminUserIds.insert(me.id);
  chat.createdMicros = _core.store.stampMicros();
  _core.store.touch("chats", chat.id);
  const ChatRecord& stored = _core.store.chats.emplace(chat.id, std::move(chat)).first->second;
  stateEvent(stored, type == QLatin1String("group") ? QStringLiteral("group_created")
                                                    : QStringLiteral("channel_created"));
  return chatAnswer(stored);
}

// Resolves a phone to a user id on behalf of the adder, or throws. The refused phone goes back in
// the error, so that a client sending a list can tell which entry failed.
QString ChatRoutes::memberByPhone(const QString& phone, const QString& adderId) {
  // A hidden phone answers as an unknown one: the answer would name the user.
  const UserRecord* found = _core.userByPhoneFor(phone, adderId);
  if (!found) throw HttpError(404, QStringLiteral("user_by_phone_not_found"), {{"phone", S::str(phone)}});
  if (_core.blockedBetween(adderId, found->id)) {
    throw HttpError(403, QStringLiteral("cannot_add_due_to_block"), {{"phone", S::str(phone)}});
  }
  return found->id;
}

// Finds the chat named in the path for a member and refuses direct chats, whose pair of members is
// fixed by directKey.
ChatRecord& ChatRoutes::groupLike(const HttpRequest& request) {
  ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  if (chat.type == QLatin1String("direct")) throw HttpError(400, QStringLiteral("not_a_group"));
  return chat;
}

void ChatRoutes::requireAdmin(const ChatRecord& chat, const QString& userId) {
  if (!chat.adminUserIds.contains(userId)) throw HttpError(403, QStringLiteral("not_chat_admin"));
}

// Sends one event to those who are members at the time of the call. The order in the handlers
// follows from this: addMember adds first so the newcomer hears of it, while kick and leave remove
// first and then notify the removed user separately. Keys in extra are copied last and would
// replace "event" or "chatId" if they had the same name.
void ChatRoutes::stateEvent(const ChatRecord& chat, const QString& event, const Json& extra) {
  Json payload = Json::object();
  payload["event"] = S::str(event);
  payload["chatId"] = S::str(chat.id);
  for (auto it = extra.begin(); it != extra.end(); ++it) payload[it.key()] = it.value();
  for (const QString& memberId : chat.memberUserIds)
    _core.syncEvent(memberId, QStringLiteral("state"), payload);
}

// Changes title, add policy and photo in one request. The values are all read and checked before
// the first assignment, so a bad photo does not leave a new title behind.
HttpResponse ChatRoutes::update(HttpRequest& request) {
  ChatRecord& chat = groupLike(request);
  requireAdmin(chat, request.userId);
  // Null or absent members leave the value as it is.
  const QString title = groupTitle(request, false);
  const auto policy = addPolicy(request);
  // The photo: "fileId:" and an uploaded file's id, or "" for none.
  const auto avatar = request.optionalString("avatarUrl");
  // An empty string skips this check, since it is the way to remove the photo.
  if (avatar && !avatar->isEmpty() &&
      (!avatar->startsWith(QLatin1String("fileId:")) || avatar->size() > 256)) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "avatarUrl"}});
  }
  // Only a file of the admin's own: another's would be served to members.
  if (avatar) _core.requireOwnPhotoFile(*avatar, request.userId, QStringLiteral("avatarUrl"));
  if (!title.isEmpty()) chat.title = title;
  if (policy) chat.addMembersPolicy = *policy;
  if (avatar) chat.avatarUrl = *avatar;
  stateEvent(chat, QStringLiteral("group_updated"));
  return chatAnswer(chat);
}

HttpResponse ChatRoutes::addMember(HttpRequest& request) {
  ChatRecord& chat = groupLike(request);
  // The "all" policy opens adding to ordinary members in groups only; a channel asks for an admin
  // whatever its policy says.
  if (chat.addMembersPolicy != QLatin1String("all") || chat.type == QLatin1String("channel")) {
    requireAdmin(chat, request.userId);
  }
  const QString id = memberByPhone(request.requiredString("phone").trimmed(), request.userId);
  // Adding someone who is already a member succeeds without an event, so a repeated request does
  // no harm.
  if (!chat.memberUserIds.contains(id)) {
    chat.memberUserIds << id;
    stateEvent(chat, QStringLiteral("group_member_joined"), {{"userId", S::str(id)}});
  }
  return chatAnswer(chat);
}

// Removes a member on an admin's request. The creator cannot be removed, not even by another
// admin, and admins have to use leave for themselves.
HttpResponse ChatRoutes::kick(HttpRequest& request) {
  ChatRecord& chat = groupLike(request);
  requireAdmin(chat, request.userId);
  const QString target = request.requiredString("userId");
  if (target == request.userId) throw HttpError(400, QStringLiteral("cannot_kick_self"));
  if (!chat.memberUserIds.contains(target)) throw HttpError(404, QStringLiteral("member_not_found"));
  if (target == chat.createdByUserId) throw HttpError(403, QStringLiteral("cannot_kick_creator"));
  chat.memberUserIds.removeAll(target);
  // Admin rights go along with membership; left in place, they would be back as soon as the user
  // was added again.
  chat.adminUserIds.remove(target);
  stateEvent(chat, QStringLiteral("group_member_kicked"), {{"userId", S::str(target)}});
  // The target is no longer in the member list that stateEvent walks, so it needs an event of its
  // own.
  _core.syncEvent(
      target, QStringLiteral("state"),
      Json{{"event", "kicked_from_group"}, {"chatId", S::str(chat.id)}, {"userId", S::str(target)}});
  return HttpResponse::json(Json{{"ok", true}});
}

// Needs no admin rights, and the creator may leave too. The member list is changed before the
// event, so stateEvent reaches those who stay.
HttpResponse ChatRoutes::leave(HttpRequest& request) {
  ChatRecord& chat = groupLike(request);
  chat.memberUserIds.removeAll(request.userId);
  chat.adminUserIds.remove(request.userId);
  const Json extra{{"userId", S::str(request.userId)}};
  stateEvent(chat, QStringLiteral("group_member_left"), extra);
  // The leaver's other devices drop the chat too.
  Json payload{
      {"event", "group_member_left"}, {"chatId", S::str(chat.id)}, {"userId", S::str(request.userId)}};
  _core.syncEvent(request.userId, QStringLiteral("state"), payload, request.deviceId);
  return HttpResponse::json(Json{{"ok", true}});
}

// Clears the chat for the caller alone: messages are marked hidden for that user and stay as they
// are for the others. The mode has to be spelled out as "me", and leaving it out is a 400.
HttpResponse ChatRoutes::clearHistory(HttpRequest& request) {
  const ChatRecord& chat = _core.memberChat(request.args.value(0), request.userId);
  if (request.queryValue(QStringLiteral("mode")).value_or(QString()) != QLatin1String("me")) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "mode"}});
  }
  int cleared = 0;
  for (MessageRecord& message : _core.store.messages[chat.id]) {
    // Messages already hidden are skipped, so they are neither reported as changed nor counted;
    // with 5 messages of which 2 were hidden, the answer is 3, and a repeat gives 0.
    if (!message.hiddenForUserIds.contains(request.userId)) {
      message.hiddenForUserIds.insert(request.userId);
      _core.store.messageChanged(message);
      ++cleared;
    }
  }
  _core.syncFrame(request.userId, QStringLiteral("state"),
                  Json{{"event", "chat_cleared"}, {"chatId", S::str(chat.id)}}, request.deviceId);
  return HttpResponse::json(Json{{"cleared", cleared}});
}

HttpResponse ChatRoutes::bots(HttpRequest&) {
  Json list = Json::array();
  for (const auto& [id, user] : _core.store.users) {
    // The same condition as in openDirect, so a bot listed here can be opened by its id.
    if (user.isBot && !user.isService) {
      list.push_back({{"id", S::str(id)},
                      {"displayName", S::str(user.displayName)},
                      {"username", S::str(user.username)}});
    }
  }
  return HttpResponse::json(Json{{"bots", list}});
}

}  // namespace lumex::testserver
