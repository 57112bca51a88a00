#include "testserver/server_core.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "testserver/account_routes.h"
#include "testserver/auth_routes.h"
#include "testserver/call_routes.h"
#include "testserver/chat_routes.h"
#include "testserver/device_routes.h"
#include "testserver/file_routes.h"
#include "testserver/message_routes.h"
#include "testserver/prekey_routes.h"
#include "testserver/story_routes.h"
#include "testserver/sync_routes.h"
#include "testserver/test_control_routes.h"

namespace lumex::testserver {

ServerCore::ServerCore(TestServerOptions opts)
    : options(std::move(opts)),
      clock(options.clock ? *options.clock : Clock::system()),
      store(clock),
      hub(store) {
  hub.onConnectionChanged = [this](const QString& userId, const QString& deviceId, bool connected) {
    for (auto& group : _groups) group->deviceConnectionChanged(userId, deviceId, connected);
    UserRecord* user = store.user(userId);
    if (!user) return;
    if (connected) {
      user->online = true;
    } else if (!hub.userConnected(userId)) {
      user->online = false;
      user->lastSeenMicros = store.nowMicros();
    }
    broadcastPresence(userId);
  };
  addGroup(std::make_unique<AuthRoutes>(*this));
  addGroup(std::make_unique<AccountRoutes>(*this));
  addGroup(std::make_unique<DeviceRoutes>(*this));
  addGroup(std::make_unique<ChatRoutes>(*this));
  addGroup(std::make_unique<MessageRoutes>(*this));
  addGroup(std::make_unique<SyncRoutes>(*this));
  addGroup(std::make_unique<FileRoutes>(*this));
  addGroup(std::make_unique<PreKeyRoutes>(*this));
  addGroup(std::make_unique<StoryRoutes>(*this));
  addGroup(std::make_unique<CallRoutes>(*this));
  if (options.enableControl) addGroup(std::make_unique<TestControlRoutes>(*this));
}

ServerCore::~ServerCore() {
  hub.onConnectionChanged = nullptr;
  hub.onFrame = nullptr;
}

void ServerCore::reset() {
  hub.closeAll();
  faults.clear();
  for (const auto& [id, file] : store.files) {
    if (!file.storageName.isEmpty()) QFile::remove(storedFilePath(file));
  }
  store.clear();
  for (auto& group : _groups) group->afterReset();
  if (database) database->wipe();
  persist(true);
  if (onReset) onReset();
}

void ServerCore::afterLoad() {
  for (auto& group : _groups) group->afterLoad();
  persist(true);
}

void ServerCore::housekeeping() {
  for (auto& group : _groups) group->beforeRequest();
  // Also a net under a change that was not marked: every record is compared.
  persist(true);
}

void ServerCore::persist(bool everything) {
  if (!database) {
    store.dirty.clear();
    store.changedMessages.clear();
    store.appendedMessageChats.clear();
    store.appendedSyncUsers.clear();
    return;
  }
  if (!database->save(store, everything)) {
    qWarning("lumex-testserver: could not write the data folder; the change stays in memory and is retried");
  }
}

Outcome ServerCore::receive(HttpRequest& request) {
  // Written together with the request's own changes.
  for (auto& group : _groups) group->beforeRequest();
  Outcome outcome;
  const bool control = request.path.startsWith(QLatin1String("/__test/"));
  if (!control) {
    if (auto fault = faults.take(request.method, request.path)) {
      outcome.silent = fault->silent;
      outcome.heldForRelease = fault->held;
      outcome.delayMs = fault->delayMs;
      if (fault->status) {
        outcome.response.status = *fault->status;
        outcome.response.body = fault->body;
        outcome.response.contentType = fault->contentType;
        if (fault->held) outcome.releaseAnswer = outcome.response;
      } else if (fault->rewrite) {
        outcome.response = handle(request);
        if (std::optional<Json> answer = parseJson(outcome.response.body)) {
          fault->rewrite(*answer);
          outcome.response.body = dumpJsonBytes(*answer);
        }
      } else {
        outcome.handleAfterDelay = true;
      }
      return outcome;
    }
  }
  outcome.response = handle(request);
  return outcome;
}

namespace {
bool isUploadPath(const HttpRequest& request) {
  return request.segments.size() == 2 && request.segments[0] == QLatin1String("local-upload");
}

// "application/json", with parameters such as a charset allowed.
bool isJsonType(const QByteArray& contentType) {
  return contentType.split(';').value(0).trimmed().compare("application/json", Qt::CaseInsensitive) == 0;
}
}  // namespace

void ServerCore::requireOwnPhotoFile(const QString& value, const QString& userId,
                                     const QString& field) const {
  static const QString prefix = QStringLiteral("fileId:");
  if (!value.startsWith(prefix)) return;
  const auto file = store.files.find(value.mid(prefix.size()));
  if (file == store.files.end() || !file->second.uploaded || file->second.ownerUserId != userId)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", field.toStdString()}});
}

QString ServerCore::storedFilePath(const FileRecord& file) const {
  return QDir(filesDir).filePath(file.storageName);
}

DeviceRecord& ServerCore::bearerDevice(const HttpRequest& request) {
  DeviceRecord* device = store.deviceByToken(request.bearerToken());
  if (!device) throw HttpError(401, QStringLiteral("unauthorized"));
  if (device->revoked) throw HttpError(401, QStringLiteral("device_revoked"));
  if (!device->active() || !store.user(device->userId)) throw HttpError(401, QStringLiteral("unauthorized"));
  return *device;
}

Admission ServerCore::admit(const HttpRequest& head, qint64 contentLength) {
  Admission out;
  const bool upload = head.method == "PUT" && isUploadPath(head);
  try {
    const bool writes = head.method == "POST" || head.method == "PUT" || head.method == "PATCH";
    // Forms and plain-text posts are what other sites' pages can send
    // without asking first; this API takes JSON only.
    if (writes && !upload && !isJsonType(head.header("Content-Type"))) {
      throw HttpError(415, QStringLiteral("unsupported_media_type"));
    }
    if (!upload) {
      if (contentLength > options.maxJsonBodyBytes) {
        throw HttpError(413, QStringLiteral("payload_too_large"), {{"maxBytes", options.maxJsonBodyBytes}});
      }
      return out;
    }
    out.bodyToFile = true;
    qint64 cap = options.maxUploadBytes;
    if (!faults.matches(head.method, head.path)) {
      const DeviceRecord& device = bearerDevice(head);
      auto file = store.files.find(store.uploadTokens.value(ServerStore::secretKey(head.segments[1])));
      if (file == store.files.end()) throw HttpError(404, QStringLiteral("upload_not_found"));
      if (file->second.ownerUserId != device.userId) throw HttpError(403, QStringLiteral("forbidden"));
      cap = file->second.sizeBytes;
    }
    if (contentLength > cap) throw HttpError(413, QStringLiteral("payload_too_large"), {{"maxBytes", cap}});
  } catch (const HttpError& error) {
    out.refusal = HttpResponse::json(error.body(), error.status());
    recordRequest(head, out.refusal->status);
  }
  return out;
}

std::optional<HttpResponse> ServerCore::refuseUpgrade(const HttpRequest& head) {
  try {
    bearerDevice(head);
  } catch (const HttpError& error) {
    recordRequest(head, error.status());
    return HttpResponse::json(error.body(), error.status());
  }
  return std::nullopt;
}

void ServerCore::recordRequest(const HttpRequest& request, int status) {
  store.requestLog.push_back(RequestLogEntry{QString::fromLatin1(request.method), request.path, status,
                                             request.userId, request.deviceId, store.nowMicros()});
  while (store.requestLog.size() > 2000) store.requestLog.pop_front();
}

HttpResponse ServerCore::handle(HttpRequest& request) {
  HttpResponse response;
  try {
    if (request.bodyFile.isEmpty() && request.body.size() > options.maxJsonBodyBytes) {
      throw HttpError(413, QStringLiteral("payload_too_large"), {{"maxBytes", options.maxJsonBodyBytes}});
    }
    for (const QString& segment : request.segments) {
      // No id may be "." or "..": such a path names another resource.
      if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
        throw HttpError(400, QStringLiteral("bad_request"), {{"field", "path"}});
      }
    }
    auto match = router.match(request.method, request.segments);
    if (!match) {
      throw HttpError(router.pathKnown(request.segments) ? 405 : 404,
                      router.pathKnown(request.segments) ? QStringLiteral("method_not_allowed")
                                                         : QStringLiteral("not_found"));
    }
    request.args = match->args;
    if (match->access == Access::signedIn) {
      const DeviceRecord& device = bearerDevice(request);
      request.userId = device.userId;
      request.deviceId = device.id;
    }
    response = (*match->handler)(request);
  } catch (const HttpError& error) {
    response = HttpResponse::json(error.body(), error.status());
  } catch (const Json::exception&) {
    response = HttpResponse::error(400, QStringLiteral("bad_request"));
  } catch (const std::exception&) {
    response = HttpResponse::error(500, QStringLiteral("internal_error"));
  }
  recordRequest(request, response.status);
  persist();
  return response;
}

void ServerCore::endSession(const QString& deviceId, bool revoked) {
  DeviceRecord* device = store.device(deviceId);
  if (!device || !device->active()) return;
  if (revoked) {
    device->revoked = true;
  } else {
    device->loggedOut = true;
  }
  device->hasPushToken = false;
  store.bundles.erase(deviceId);
  store.touch("prekeys", deviceId);
  for (auto it = store.alertTokens.begin(); it != store.alertTokens.end();) {
    if (it.value() != deviceId) {
      ++it;
      continue;
    }
    store.touch("alert_tokens", it.key());
    it = store.alertTokens.erase(it);
  }
  const QString userId = device->userId;
  Json frame = Json::object();
  frame["type"] = "security";
  frame["event"] = "device_revoked";
  frame["deviceId"] = str(deviceId);
  // The revoked device hears it first, then its socket is closed.
  hub.sendToUser(userId, frame, revoked ? QString() : deviceId);
  hub.closeDevice(deviceId, revoked ? QStringLiteral("device_revoked") : QStringLiteral("logged_out"));
}

void ServerCore::revokeDevice(const QString& deviceId) { endSession(deviceId, true); }

void ServerCore::logoutDevice(const QString& deviceId) { endSession(deviceId, false); }

void ServerCore::syncEvent(const QString& userId, const QString& kind, const Json& payload,
                           const QString& exceptDeviceId) {
  store.appendSync(userId, kind, payload);
  syncFrame(userId, kind, payload, exceptDeviceId);
}

void ServerCore::syncFrame(const QString& userId, const QString& kind, const Json& payload,
                           const QString& exceptDeviceId) {
  hub.sendToUser(userId, RealtimeHub::syncFrame(kind, payload), exceptDeviceId);
}

UserRecord& ServerCore::caller(const HttpRequest& request) { return requireUser(request.userId); }

UserRecord& ServerCore::requireUser(const QString& userId) {
  UserRecord* user = store.user(userId);
  if (!user) throw HttpError(404, QStringLiteral("user_not_found"));
  return *user;
}

ChatRecord& ServerCore::memberChat(const QString& chatId, const QString& userId) {
  ChatRecord* chat = store.chat(chatId);
  if (!chat) throw HttpError(404, QStringLiteral("chat_not_found"));
  if (!chat->memberUserIds.contains(userId)) throw HttpError(403, QStringLiteral("not_chat_member"));
  return *chat;
}

Json ServerCore::memberJson(const ChatRecord& chat, const UserRecord& user) {
  Json out = Json::object();
  out["id"] = str(user.id);
  out["displayName"] = str(user.displayName);
  // Every member carries the phone, the requester included: the client
  // rebuilds group membership by phone.
  out["phone"] = str(user.phone);
  out["avatarUrl"] = str(user.avatarUrl);
  out["role"] = chat.adminUserIds.contains(user.id) ? "admin" : "member";
  if (user.isBot) out["isBot"] = true;
  return out;
}

Json ServerCore::chatJson(const ChatRecord& chat) {
  Json out = Json::object();
  out["id"] = str(chat.id);
  out["type"] = str(chat.type);
  out["title"] = str(chat.title);
  Json members = Json::array();
  Json ids = Json::array();
  for (const QString& memberId : chat.memberUserIds) {
    if (const UserRecord* user = store.user(memberId)) {
      members.push_back(memberJson(chat, *user));
      ids.push_back(str(memberId));
    }
  }
  out["members"] = std::move(members);
  out["memberUserIds"] = std::move(ids);
  out["membersCount"] = chat.memberUserIds.size();
  out["isVault"] = false;
  if (chat.type == QLatin1String("direct")) {
    out["directKey"] = str(chat.directKey);
  } else {
    out["addMembersPolicy"] = str(chat.addMembersPolicy);
    out["createdByUserId"] = str(chat.createdByUserId);
    Json admins = Json::array();
    for (const QString& memberId : chat.memberUserIds) {
      if (chat.adminUserIds.contains(memberId)) admins.push_back(str(memberId));
    }
    out["adminUserIds"] = std::move(admins);
    out["avatarUrl"] = str(chat.avatarUrl);
  }
  out["createdAt"] = str(ServerStore::isoText(chat.createdMicros));
  return out;
}

Json ServerCore::messageJson(const MessageRecord& m, const QString& viewerId) const {
  Json out = Json::object();
  out["id"] = str(m.id);
  out["chatId"] = str(m.chatId);
  out["senderUserId"] = str(m.senderUserId);
  out["ciphertext"] = str(m.ciphertext);
  out["algorithm"] = str(m.algorithm);
  out["keyId"] = str(m.keyId);
  out["iv"] = str(m.iv);
  out["messageType"] = str(m.messageType);
  out["createdAt"] = str(ServerStore::isoText(m.createdMicros));
  out["reactions"] = m.reactions;
  if (m.deletedForUserIds.contains(viewerId)) out["deletedForMe"] = true;
  if (m.deletedForAllMicros) out["deletedForAllAt"] = str(ServerStore::isoText(*m.deletedForAllMicros));
  Json readBy = Json::array();
  for (const auto& [userId, at] : m.readBy) {
    readBy.push_back({{"userId", str(userId)}, {"at", str(ServerStore::isoText(at))}});
  }
  out["readBy"] = std::move(readBy);
  Json delivered = Json::array();
  for (const QString& userId : m.deliveredToUserIds) delivered.push_back(str(userId));
  out["deliveredToUserIds"] = std::move(delivered);
  if (!m.updatedByUserId.isEmpty()) {
    out["updatedByUserId"] = str(m.updatedByUserId);
    out["updatedByDeviceId"] = str(m.updatedByDeviceId);
  }
  out["revision"] = m.revision;
  return out;
}

QList<ChatRecord*> ServerCore::chatsOf(const QString& userId) {
  QList<ChatRecord*> out;
  for (auto& [id, chat] : store.chats) {
    if (chat.memberUserIds.contains(userId)) {
      store.touch("chats", id);
      out << &chat;
    }
  }
  std::sort(out.begin(), out.end(),
            [](const ChatRecord* a, const ChatRecord* b) { return a->createdMicros < b->createdMicros; });
  return out;
}

QList<QPair<QString, QString>> ServerCore::directPeers(const QString& userId) {
  QList<QPair<QString, QString>> out;
  for (const ChatRecord* chat : chatsOf(userId)) {
    if (chat->type != QLatin1String("direct")) continue;
    for (const QString& memberId : chat->memberUserIds) {
      if (memberId != userId) out << qMakePair(memberId, chat->id);
    }
  }
  return out;
}

bool ServerCore::sharesChat(const QString& a, const QString& b) {
  for (const ChatRecord* chat : chatsOf(a)) {
    if (chat->memberUserIds.contains(b)) return true;
  }
  return false;
}

bool ServerCore::listsPhone(const UserRecord& owner, const QString& phone) {
  if (phone.isEmpty()) return false;
  if (owner.importedPhones.contains(phone)) return true;
  const Json* contacts = member(owner.contactBook, "contacts");
  if (!contacts || !contacts->is_array()) return false;
  for (const Json& entry : *contacts) {
    if (entry.is_object() && textOr(entry, "phone", {}) == phone) return true;
  }
  return false;
}

bool ServerCore::maySeeStory(const StoryRecord& story, const QString& userId) {
  if (story.expiresMicros <= store.nowMicros()) return false;
  if (story.authorUserId == userId) return true;
  if (blockedBetween(story.authorUserId, userId)) return false;
  if (sharesChat(story.authorUserId, userId)) return true;
  const UserRecord* author = store.user(story.authorUserId);
  const UserRecord* viewer = store.user(userId);
  if (!author || !viewer) return false;
  return listsPhone(*author, viewer->phone) || listsPhone(*viewer, author->phone);
}

bool ServerCore::blockedBetween(const QString& a, const QString& b) {
  const UserRecord* first = store.user(a);
  const UserRecord* second = store.user(b);
  return (first && first->blockedUserIds.contains(b)) || (second && second->blockedUserIds.contains(a));
}

bool ServerCore::phoneVisibleTo(const UserRecord& owner, const QString& viewerId) {
  if (owner.id == viewerId || owner.phoneVisibility == QLatin1String("all")) return true;
  if (owner.phoneVisibility != QLatin1String("contacts")) return false;
  const UserRecord* viewer = store.user(viewerId);
  return (viewer && listsPhone(owner, viewer->phone)) || sharesChat(owner.id, viewerId);
}

UserRecord* ServerCore::userByPhoneFor(const QString& phone, const QString& viewerId) {
  UserRecord* user = store.userByPhone(phone);
  return user && phoneVisibleTo(*user, viewerId) ? user : nullptr;
}

MessageRecord& ServerCore::storeMessage(MessageRecord message) {
  return store.addMessage(std::move(message));
}

bool ServerCore::messageVisibleTo(const MessageRecord& m, const QString& userId, const QString& deviceId) {
  if (m.hiddenForUserIds.contains(userId)) return false;
  if (m.messageType == QLatin1String("key_distribution")) {
    // One device's box: only that device (and the sender's own) may see it.
    return m.senderUserId == userId || m.targetDeviceId == deviceId;
  }
  return true;
}

void ServerCore::announceNewMessage(const ChatRecord& chat, const MessageRecord& m) {
  Json payload = Json::object();
  payload["event"] = "new_message";
  payload["chatId"] = str(chat.id);
  payload["messageId"] = str(m.id);
  const Json frame = RealtimeHub::syncFrame(QStringLiteral("ciphertext"), payload);
  Json logged = Json::object();
  logged["chatId"] = str(chat.id);
  logged["messageId"] = str(m.id);
  for (const QString& memberId : chat.memberUserIds) {
    bool any = false;
    for (const DeviceRecord* device : store.activeDevices(memberId)) {
      if (device->id == m.senderDeviceId || !messageVisibleTo(m, memberId, device->id)) continue;
      any = true;
      hub.sendToDevice(device->id, frame);
    }
    if (any || m.messageType != QLatin1String("key_distribution")) {
      store.appendSync(memberId, QStringLiteral("ciphertext"), logged);
    }
  }
}

void ServerCore::announceToMembers(const ChatRecord& chat, const QString& kind, const Json& payload,
                                   const QString& exceptDeviceId, bool logIt) {
  for (const QString& memberId : chat.memberUserIds) {
    if (logIt) store.appendSync(memberId, QStringLiteral("state"), payload);
    syncFrame(memberId, kind, payload, exceptDeviceId);
  }
}

void ServerCore::deleteForAll(const ChatRecord& chat, MessageRecord& m, const QString& exceptDeviceId) {
  if (m.deletedForAllMicros) return;
  m.deletedForAllMicros = store.stampMicros();
  m.ciphertext.clear();
  store.messageChanged(m);
  announceToMembers(
      chat, QStringLiteral("state"),
      Json{{"event", "message_deleted_for_all"}, {"chatId", str(chat.id)}, {"messageId", str(m.id)}},
      exceptDeviceId, true);
}

bool ServerCore::isOnline(const QString& userId) {
  const UserRecord* user = store.user(userId);
  return user && user->online && hub.userConnected(userId);
}

void ServerCore::broadcastPresence(const QString& userId) {
  UserRecord* user = store.user(userId);
  if (!user) return;
  const bool online = isOnline(userId);
  if (online == user->announcedOnline) return;
  user->announcedOnline = online;
  for (const auto& [peerId, chatId] : directPeers(userId)) {
    Json payload = Json::object();
    payload["event"] = "presence";
    payload["userId"] = str(userId);
    payload["chatId"] = str(chatId);
    payload["isOnline"] = online;
    if (user->lastSeenMicros > 0) payload["lastSeenAt"] = str(ServerStore::isoText(user->lastSeenMicros));
    syncFrame(peerId, QStringLiteral("presence"), payload);
  }
}

QString ServerCore::maskEmail(const QString& email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at <= 0 ? QString() : email.left(1) + QStringLiteral("***") + email.mid(at);
}

QString ServerCore::fiveDigitCode() {
  return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100000), 5, 10, QLatin1Char('0'));
}

bool ServerCore::validPhone(const QString& phone) {
  static const QRegularExpression pattern(QStringLiteral("^\\+[0-9]{7,15}$"));
  return pattern.match(phone).hasMatch();
}

}  // namespace lumex::testserver
