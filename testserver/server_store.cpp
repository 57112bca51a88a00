/*
 * Creates, finds and timestamps the records the test server holds in memory, and turns users and
 * devices into JSON for answers. Lookups of users, devices and chats mark the record in `dirty` as
 * they hand it out, while new messages and sync items mark their chat or user, so a save knows
 * what to compare or write. Tokens are indexed only by their hash, so a lookup hashes what it is
 * given. New users, bots, devices and sync items take their time from one increasing stamp.
 */
#include "testserver/server_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace lumex::testserver {

qint64 ServerStore::stampMicros() {
  // If the clock stands still or steps back, the last stamp plus one wins: with the last stamp at
  // 1000 and the clock at 990, the result is 1001.
  _lastStamp = std::max(nowMicros(), _lastStamp + 1);
  return _lastStamp;
}

QString ServerStore::isoText(qint64 micros) {
  // Rounds down for times before 1970 too, so the fraction stays within 0 to 999999: -1 gives
  // second -1 and fraction 999999, where plain division would give second 0 and fraction -1.
  const qint64 seconds = micros >= 0 ? micros / 1'000'000 : -((-micros + 999'999) / 1'000'000);
  const qint64 fraction = micros - seconds * 1'000'000;
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.') +
         QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0')) + QLatin1Char('Z');
}

QString ServerStore::isoMillis(qint64 micros) {
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
  return time.toString(Qt::ISODateWithMs);
}

std::optional<qint64> ServerStore::parseIso(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Keep microsecond digits that QDateTime would drop.
  static const QRegularExpression fractionPattern(QStringLiteral("\\.(\\d+)"));
  qint64 extraMicros = 0;
  QString base = trimmed;
  const auto found = fractionPattern.match(trimmed);
  if (found.hasMatch()) {
    // Pads or cuts to exactly six digits: ".5" becomes 500000 and ".1234567" becomes 123456.
    const QString digits = (found.captured(1) + QStringLiteral("000000")).left(6);
    extraMicros = digits.toLongLong();
    // Only the fraction is cut out; a "Z" or an offset after it stays, so the zone still counts.
    base = trimmed.left(found.capturedStart()) + trimmed.mid(found.capturedEnd());
  }
  QDateTime time = QDateTime::fromString(base, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  // A text without a zone is read as UTC, with its clock digits unchanged, so the result does not
  // depend on the machine's time zone.
  if (time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time.toSecsSinceEpoch() * 1'000'000 + extraMicros;
}

QString ServerStore::newId(const QString& prefix) {
  return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString ServerStore::newSecret() {
  QByteArray raw(32, Qt::Uninitialized);
  // Fills the 32 bytes as eight 32-bit words; encoded without padding they make 43 characters that
  // fit in a URL.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), raw.size() / 4);
  return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ServerStore::secretKey(const QString& token) {
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void ServerStore::clear() {
  // The clock offset and the last stamp survive, so times stay increasing.
  users.clear();
  devices.clear();
  deviceIdByToken.clear();
  phoneAuth.clear();
  emailChanges.clear();
  lastEmailCodeByPhone.clear();
  alertTokens.clear();
  chats.clear();
  messages.clear();
  syncLogs.clear();
  bundles.clear();
  files.clear();
  uploadTokens.clear();
  stories.clear();
  calls.clear();
  // The index holds raw pointers into `messages`, so the two must be emptied together.
  messageIndex.clear();
  deviceIdsByUser.clear();
  requestLog.clear();
}

UserRecord* ServerStore::user(const QString& id) {
  auto it = users.find(id);
  if (it == users.end()) return nullptr;
  touch("users", id);
  return &it->second;
}

UserRecord* ServerStore::userByPhone(const QString& phone) {
  for (auto& [id, user] : users) {
    // Users without a phone, such as bots from createBot, are skipped, so an empty phone finds
    // nobody. If two users share a phone, the first in id order wins.
    if (!user.phone.isEmpty() && user.phone == phone) {
      touch("users", id);
      return &user;
    }
  }
  return nullptr;
}

DeviceRecord* ServerStore::device(const QString& id) {
  auto it = devices.find(id);
  if (it == devices.end()) return nullptr;
  touch("devices", id);
  return &it->second;
}

// Revoked and logged-out devices are returned as well; the caller has to check their flags.
DeviceRecord* ServerStore::deviceByToken(const QString& token) {
  if (token.isEmpty()) return nullptr;
  auto it = deviceIdByToken.constFind(secretKey(token));
  return it == deviceIdByToken.constEnd() ? nullptr : device(*it);
}

QList<DeviceRecord*> ServerStore::activeDevices(const QString& userId) {
  QList<DeviceRecord*> out;
  for (const QString& id : deviceIdsByUser.value(userId)) {
    DeviceRecord* found = device(id);
    // An id whose device is gone or now belongs to another user is skipped. The lookup has already
    // marked each device it found, active or not.
    if (found && found->userId == userId && found->active()) out << found;
  }
  std::sort(out.begin(), out.end(),
            [](const DeviceRecord* a, const DeviceRecord* b) { return a->createdMicros < b->createdMicros; });
  return out;
}

ChatRecord* ServerStore::chat(const QString& id) {
  auto it = chats.find(id);
  if (it == chats.end()) return nullptr;
  touch("chats", id);
  return &it->second;
}

// Unlike the other lookups this one marks nothing: whoever changes the message must call
// messageChanged.
MessageRecord* ServerStore::message(const QString& chatId, const QString& messageId) {
  auto chatIt = messageIndex.constFind(chatId);
  return chatIt == messageIndex.constEnd() ? nullptr : chatIt->value(messageId, nullptr);
}

MessageRecord& ServerStore::addMessage(MessageRecord message) {
  auto& list = messages[message.chatId];
  // Appending to a deque leaves its other elements in place, so the pointers in the index stay
  // valid. The argument is moved from here, so the code below reads `stored`.
  list.push_back(std::move(message));
  MessageRecord& stored = list.back();
  // A repeated id keeps pointing at the first message, as a scan did.
  auto& index = messageIndex[stored.chatId];
  if (!index.contains(stored.id)) index.insert(stored.id, &stored);
  appendedMessageChats.insert(stored.chatId);
  return stored;
}

UserRecord& ServerStore::createUser(const QString& phone, const QString& displayName) {
  UserRecord user;
  user.id = newId(QStringLiteral("u_"));
  user.phone = phone;
  user.displayName = displayName;
  user.createdMicros = stampMicros();
  touch("users", user.id);
  return users.emplace(user.id, std::move(user)).first->second;
}

// The caller picks the id, and an existing user with that id is replaced whole, settings and
// creation time included.
UserRecord& ServerStore::createBot(const QString& id, const QString& displayName, const QString& username) {
  UserRecord bot;
  bot.id = id;
  bot.displayName = displayName;
  bot.username = username;
  bot.isBot = true;
  bot.createdMicros = stampMicros();
  touch("users", id);
  return users.insert_or_assign(id, std::move(bot)).first->second;
}

DeviceRecord& ServerStore::createDevice(const QString& userId, const QString& name) {
  DeviceRecord device;
  device.id = newId(QStringLiteral("d_"));
  device.userId = userId;
  device.name = name;
  device.token = newSecret();
  device.refreshToken = newSecret();
  device.tokenKey = secretKey(device.token);
  device.refreshTokenKey = secretKey(device.refreshToken);
  device.createdMicros = stampMicros();
  // Only this token's key goes into the index here; the refresh token's key is just kept in the
  // record.
  deviceIdByToken.insert(device.tokenKey, device.id);
  deviceIdsByUser[userId].append(device.id);
  touch("devices", device.id);
  return devices.emplace(device.id, std::move(device)).first->second;
}

Json ServerStore::userJson(const UserRecord& user) const {
  Json out = Json::object();
  out["id"] = user.id.toStdString();
  out["displayName"] = user.displayName.toStdString();
  out["phone"] = user.phone.toStdString();
  out["email"] = user.email.toStdString();
  out["phoneVisibility"] = user.phoneVisibility.toStdString();
  out["avatarUrl"] = user.avatarUrl.toStdString();
  if (user.isBot) {
    out["isBot"] = true;
    out["username"] = user.username.toStdString();
  }
  return out;
}

// Leaves out the tokens and their keys. The push fields appear only when set, so a missing key
// means there is no value.
Json ServerStore::deviceJson(const DeviceRecord& device) const {
  Json out = Json::object();
  out["id"] = device.id.toStdString();
  out["name"] = device.name.toStdString();
  if (!device.pushPlatform.isEmpty()) out["pushPlatform"] = device.pushPlatform.toStdString();
  out["createdAt"] = isoText(device.createdMicros).toStdString();
  if (device.pushTokenUpdatedMicros > 0) {
    out["pushTokenUpdatedAt"] = isoText(device.pushTokenUpdatedMicros).toStdString();
  }
  return out;
}

// The returned reference points into a vector, so it holds only until the next item is appended
// for the same user.
const SyncItem& ServerStore::appendSync(const QString& userId, const QString& kind, const Json& payload) {
  auto& log = syncLogs[userId];
  appendedSyncUsers.insert(userId);
  log.push_back(SyncItem{isoText(stampMicros()), kind, payload});
  return log.back();
}

}  // namespace lumex::testserver
