#pragma once
// Everything the test server knows, in memory. Plain records and lookups; the
// route classes hold the behaviour.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/json/json.h"
#include "platform/clock.h"

namespace lumex::testserver {

struct UserRecord {
  QString id;
  QString phone;
  QString displayName;
  QString email;
  QString phoneVisibility = QStringLiteral("all");
  QString avatarUrl;
  bool isBot = false;
  bool isService = false;  // the account that posts sign-in codes; never a chat partner
  QString username;        // bots only
  Json appSettings = Json::object();
  QStringList blockedUserIds;
  QStringList importedPhones;
  Json contactBook;  // seeded by tests: {"source", "sourceDeviceName", "contacts": [...]}
  qint64 createdMicros = 0;
  bool online = false;           // as last reported by the presence route
  bool announcedOnline = false;  // what peers were last told
  qint64 lastSeenMicros = 0;
  bool operator==(const UserRecord&) const = default;
};

struct DeviceRecord {
  QString id;
  QString userId;
  QString name;
  // The tokens as issued: known only right after sign-in, never stored.
  QString token;
  QString refreshToken;
  // What is kept of them (see ServerStore::secretKey).
  QString tokenKey;
  QString refreshTokenKey;
  QString pushPlatform;
  bool hasPushToken = false;
  qint64 createdMicros = 0;
  qint64 pushTokenUpdatedMicros = 0;
  bool revoked = false;    // token answers 401 "device_revoked"
  bool loggedOut = false;  // token answers 401 "unauthorized"
  bool active() const { return !revoked && !loggedOut; }
  bool operator==(const DeviceRecord&) const = default;
};

struct SignInCode {
  QString code;
  qint64 expiresMicros = 0;
  int attemptsRemaining = 0;
  QString email;
};

struct PhoneAuthState {
  std::optional<SignInCode> code;
  QString lastCode;  // kept for tests after the code is used
  qint64 lastCodeExpiresMicros = 0;
  std::vector<qint64> requestTimes;
  qint64 blockedUntilMicros = 0;
  // The code's message in the user's "Коды подтверждения" chat, until it
  // deletes itself.
  QString codeMessageChatId;
  QString codeMessageId;
  qint64 codeMessageExpiresMicros = 0;
};

struct EmailChange {
  QString email;
  QString code;
  qint64 expiresMicros = 0;
  int attemptsRemaining = 0;
};

struct ChatRecord {
  QString id;
  QString type;  // "direct", "group", "channel"
  QString title;
  QString avatarUrl;
  QString createdByUserId;
  QString addMembersPolicy = QStringLiteral("admins");
  QStringList memberUserIds;  // in joining order
  QSet<QString> adminUserIds;
  QString directKey;
  qint64 createdMicros = 0;
  bool operator==(const ChatRecord&) const = default;
};

struct MessageRecord {
  QString id;
  QString chatId;
  QString senderUserId;
  QString senderDeviceId;
  QString ciphertext;
  QString algorithm;
  QString keyId;
  QString iv;
  QString messageType;
  qint64 createdMicros = 0;
  Json reactions = Json::object();
  QSet<QString> hiddenForUserIds;   // history cleared by these users
  QSet<QString> deletedForUserIds;  // deleted "for me" by these users
  std::optional<qint64> deletedForAllMicros;
  QStringList deliveredToUserIds;
  QList<QPair<QString, qint64>> readBy;
  // Key distributions go to one device only.
  QString targetUserId;
  QString targetDeviceId;
  // Who wrote the current ciphertext when it is not the sender's first one.
  QString updatedByUserId;
  QString updatedByDeviceId;
  // Counts the rewrites of the ciphertext, so that a writer can ask for its
  // rewrite to apply only to the copy it read.
  qint64 revision = 0;
  bool operator==(const MessageRecord&) const = default;
};

struct SyncItem {
  QString createdAt;
  QString kind;
  Json payload;
};

struct PreKeyBundle {
  Json registrationId;
  QString identityKeyPublic;
  QString identitySignKeyPublic;
  Json signedPreKey;
  std::deque<Json> oneTimePreKeys;
};

struct FileRecord {
  QString id;
  QString ownerUserId;
  QString purpose;
  QString chatId;
  QString fileType;
  QString mimeType;
  qint64 sizeBytes = 0;
  bool uploaded = false;
  QString storageName;  // random name of the bytes' file in the files folder
  QString storedContentType;
};

struct StoryRecord {
  QString id;
  QString authorUserId;
  Json fields = Json::object();  // contentType, textBody, mediaFileId, clip times
  qint64 createdMicros = 0;
  qint64 expiresMicros = 0;
  QList<QPair<QString, qint64>> viewers;
};

// One 1:1 call: ringing -> active -> ended.
struct CallRecord {
  QString id;
  QString chatId;
  QString callerUserId;
  QString callerDeviceId;
  QString calleeUserId;
  QString answeredDeviceId;  // the callee's device that took the call
  bool video = false;
  QString state = QStringLiteral("ringing");  // "ringing", "active", "ended"
  QString endReason;                          // "hangup", "rejected", "busy", "timeout", ...
  QString endedByUserId;
  qint64 startedMicros = 0;
  qint64 answeredMicros = 0;
  // When the call's media first connected (a device of the pair said so);
  // 0: it never did.
  qint64 connectedMicros = 0;
  qint64 endedMicros = 0;
  qint64 ringDeadlineMicros = 0;  // server time; only while ringing
  // Not stored (a restart ends every call): when the caller's or the
  // answering device's socket closed, the time by which it must be back.
  qint64 callerLostDeadlineMicros = 0;
  qint64 answererLostDeadlineMicros = 0;
  // Not stored either: when that socket closed (the talk ends there if the
  // device does not come back).
  qint64 callerLostSinceMicros = 0;
  qint64 answererLostSinceMicros = 0;
  // ICE frames relayed from the caller's and from the answering device.
  int callerIceRelayed = 0;
  int answererIceRelayed = 0;
  qint64 lostDeadlineMicros() const {
    if (callerLostDeadlineMicros == 0) return answererLostDeadlineMicros;
    if (answererLostDeadlineMicros == 0) return callerLostDeadlineMicros;
    return std::min(callerLostDeadlineMicros, answererLostDeadlineMicros);
  }
  bool ended() const { return state == QLatin1String("ended"); }
};

struct RequestLogEntry {
  QString method;
  QString path;
  int status = 0;
  QString userId;
  QString deviceId;
  qint64 atMicros = 0;
};

class ServerStore {
 public:
  explicit ServerStore(Clock& clock) : _clock(clock) {}

  // Server time: the clock plus the offset tests set.
  qint64 nowMicros() const { return _clock.nowMicros() + offsetMicros; }
  // A strictly increasing time, so createdAt texts are unique.
  qint64 stampMicros();
  static QString isoText(qint64 micros);
  static QString isoMillis(qint64 micros);
  static std::optional<qint64> parseIso(const QString& text);
  static QString newId(const QString& prefix);
  static QString newSecret();
  // The stored form of a bearer or single-use token: its SHA-256, so the
  // state on disk holds no usable secret.
  static QString secretKey(const QString& token);
  qint64 lastStamp() const { return _lastStamp; }
  void setLastStamp(qint64 micros) { _lastStamp = std::max(_lastStamp, micros); }

  void clear();

  UserRecord* user(const QString& id);
  UserRecord* userByPhone(const QString& phone);
  DeviceRecord* device(const QString& id);
  DeviceRecord* deviceByToken(const QString& token);
  QList<DeviceRecord*> activeDevices(const QString& userId);
  ChatRecord* chat(const QString& id);
  MessageRecord* message(const QString& chatId, const QString& messageId);
  UserRecord& createUser(const QString& phone, const QString& displayName);
  UserRecord& createBot(const QString& id, const QString& displayName, const QString& username);
  // A signed-in device with fresh tokens.
  DeviceRecord& createDevice(const QString& userId, const QString& name);

  Json userJson(const UserRecord& user) const;
  Json deviceJson(const DeviceRecord& device) const;

  // Marks a stored message as changed, so it is written out.
  void messageChanged(const MessageRecord& message) { changedMessages.insert({message.chatId, message.id}); }
  // Marks a record of a stored table ("users", "chats", ...) as changed (or
  // removed), so only it is written out. The lookups that hand out a
  // changeable record mark it themselves.
  void touch(const char* table, const QString& key) { dirty.insert({QLatin1String(table), key}); }
  // Appends a message to its chat (and its index).
  MessageRecord& addMessage(MessageRecord message);

  // Appends an item to a user's sync log and returns it.
  const SyncItem& appendSync(const QString& userId, const QString& kind, const Json& payload);

  qint64 offsetMicros = 0;

  std::map<QString, UserRecord> users;
  std::map<QString, DeviceRecord> devices;
  QHash<QString, QString> deviceIdByToken;  // secret key of the token -> device id
  std::map<QString, PhoneAuthState> phoneAuth;
  std::map<QString, EmailChange> emailChanges;  // by user id
  QMap<QString, QString> lastEmailCodeByPhone;
  QHash<QString, QString> alertTokens;  // secret key of an alert token -> device id
  std::map<QString, ChatRecord> chats;
  std::map<QString, std::deque<MessageRecord>>
      messages;                                       // by chat id, in creation order (references stay valid)
  std::map<QString, std::vector<SyncItem>> syncLogs;  // by user id
  std::map<QString, PreKeyBundle> bundles;            // by device id
  std::map<QString, FileRecord> files;
  QHash<QString, QString> uploadTokens;  // secret key of an upload token -> file id
  std::map<QString, StoryRecord> stories;
  std::map<QString, CallRecord> calls;
  std::deque<RequestLogEntry> requestLog;
  std::set<std::pair<QString, QString>> changedMessages;        // (chat id, message id)
  std::set<std::pair<QString, QString>> dirty;                  // (table, key)
  std::set<QString> appendedMessageChats;                       // chats with new messages
  std::set<QString> appendedSyncUsers;                          // users with new sync items
  QHash<QString, QHash<QString, MessageRecord*>> messageIndex;  // chat id -> message id -> message
  QHash<QString, QStringList> deviceIdsByUser;                  // in creation order

 private:
  Clock& _clock;
  qint64 _lastStamp = 0;
};

}  // namespace lumex::testserver
