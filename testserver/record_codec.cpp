/*
 * Turns the server's records into JSON and back. Each encoder has a decoder that reads the same
 * keys, so a key renamed on one side alone silently loses that field. Decoding is lenient: a
 * missing member becomes an empty string, 0, false or an empty collection unless the decoder names
 * another default. Messages differ on the writing side, where encodeText builds the JSON text by
 * hand with appendQuoted, while decodeMessage reads a parsed object like the other decoders.
 */
#include "testserver/record_codec.h"

#include <algorithm>

namespace lumex::testserver {

namespace {
std::string s(const QString& text) { return text.toStdString(); }
QString text(const Json& data, std::string_view key) { return textOr(data, key, {}); }
// The result 0 can mean a stored zero or no integer at all. A field that must tell the two apart
// calls integerValue directly, as deletedForAllMicros does.
qint64 number(const Json& data, std::string_view key) { return integerValue(data, key).value_or(0); }
bool flag(const Json& data, std::string_view key) { return isTrue(data, key); }

// Keeps order and duplicates, which suits lists whose order belongs to the record; sets go through
// sortedList.
Json list(const QStringList& items) {
  Json out = Json::array();
  for (const QString& item : items) out.push_back(s(item));
  return out;
}

template <typename Set>
Json sortedList(const Set& items) {
  // A QSet has no fixed iteration order, so sorting gives equal sets equal JSON: b, c and a are
  // written as ["a","b","c"].
  QStringList sorted(items.begin(), items.end());
  sorted.sort();
  return list(sorted);
}

QStringList strings(const Json& data, std::string_view key) {
  QStringList out;
  const Json* items = member(data, key);
  // A missing member and one that is not an array both read as an empty list. Inside an array only
  // the entries that are not strings are dropped, so ["a",5,"b"] reads as a, b.
  if (!items || !items->is_array()) return out;
  for (const Json& item : *items) {
    if (item.is_string()) out << stringValue(item);
  }
  return out;
}

// Duplicates collapse and order is lost, so this fits only fields where neither matters.
QSet<QString> stringSet(const Json& data, std::string_view key) {
  const QStringList items = strings(data, key);
  return QSet<QString>(items.begin(), items.end());
}

// [[id, micros], ...]
Json pairs(const QList<QPair<QString, qint64>>& items) {
  // The list's order is kept: u1 at 50 followed by u2 at 70 becomes [["u1",50],["u2",70]].
  Json out = Json::array();
  for (const auto& [id, at] : items) out.push_back(Json::array({s(id), at}));
  return out;
}

QList<QPair<QString, qint64>> readPairs(const Json& data, std::string_view key) {
  QList<QPair<QString, qint64>> out;
  const Json* items = member(data, key);
  if (!items || !items->is_array()) return out;
  for (const Json& item : *items) {
    // An entry of the wrong shape is skipped, but one with a bad time is kept with time 0. From
    // [["u1",5],["u2"],["u3","x"]] come u1 at 5 and u3 at 0.
    if (item.is_array() && item.size() == 2 && item[0].is_string()) {
      out.append(qMakePair(stringValue(item[0]), integerValue(item[1]).value_or(0)));
    }
  }
  return out;
}

// Returns a copy. A value of another type, null included, gives the fallback too, so the caller
// gets an object or exactly the fallback it passed.
Json objectOr(const Json& data, std::string_view key, Json fallback) {
  const Json* value = member(data, key);
  return value && value->is_object() ? *value : fallback;
}
}  // namespace

Json RecordCodec::encode(const UserRecord& u) {
  // The JSON library reads these braces as an object only while each entry is a pair led by a
  // string. One entry of another shape would turn the whole value into an array.
  return Json{{"id", s(u.id)},
              {"phone", s(u.phone)},
              {"displayName", s(u.displayName)},
              {"email", s(u.email)},
              {"phoneVisibility", s(u.phoneVisibility)},
              {"avatarUrl", s(u.avatarUrl)},
              {"isBot", u.isBot},
              {"isService", u.isService},
              {"username", s(u.username)},
              {"appSettings", u.appSettings},
              {"blockedUserIds", list(u.blockedUserIds)},
              {"importedPhones", list(u.importedPhones)},
              {"contactBook", u.contactBook},
              {"createdMicros", u.createdMicros},
              {"lastSeenMicros", u.lastSeenMicros}};
}

UserRecord RecordCodec::decodeUser(const Json& d) {
  UserRecord u;
  u.id = text(d, "id");
  u.phone = text(d, "phone");
  u.displayName = text(d, "displayName");
  u.email = text(d, "email");
  u.phoneVisibility = textOr(d, "phoneVisibility", QStringLiteral("all"));
  u.avatarUrl = text(d, "avatarUrl");
  u.isBot = flag(d, "isBot");
  u.isService = flag(d, "isService");
  u.username = text(d, "username");
  u.appSettings = objectOr(d, "appSettings", Json::object());
  u.blockedUserIds = strings(d, "blockedUserIds");
  u.importedPhones = strings(d, "importedPhones");
  // Falls back to null where appSettings falls back to {}, so a user without a contact book stays
  // distinct from one whose book is empty.
  u.contactBook = objectOr(d, "contactBook", Json());
  u.createdMicros = number(d, "createdMicros");
  u.lastSeenMicros = number(d, "lastSeenMicros");
  return u;
}

// revoked and loggedOut are written as separate flags because readers tell them apart:
// RealtimeHub::accept chooses its close reason by revoked alone.
Json RecordCodec::encode(const DeviceRecord& v) {
  return Json{{"id", s(v.id)},
              {"userId", s(v.userId)},
              {"name", s(v.name)},
              {"tokenKey", s(v.tokenKey)},
              {"refreshTokenKey", s(v.refreshTokenKey)},
              {"pushPlatform", s(v.pushPlatform)},
              {"hasPushToken", v.hasPushToken},
              {"createdMicros", v.createdMicros},
              {"pushTokenUpdatedMicros", v.pushTokenUpdatedMicros},
              {"revoked", v.revoked},
              {"loggedOut", v.loggedOut}};
}

DeviceRecord RecordCodec::decodeDevice(const Json& d) {
  DeviceRecord v;
  v.id = text(d, "id");
  v.userId = text(d, "userId");
  v.name = text(d, "name");
  v.tokenKey = text(d, "tokenKey");
  v.refreshTokenKey = text(d, "refreshTokenKey");
  v.pushPlatform = text(d, "pushPlatform");
  v.hasPushToken = flag(d, "hasPushToken");
  // A missing time reads as 0, which cannot be told from a stored 0; the same goes for
  // pushTokenUpdatedMicros.
  v.createdMicros = number(d, "createdMicros");
  v.pushTokenUpdatedMicros = number(d, "pushTokenUpdatedMicros");
  v.revoked = flag(d, "revoked");
  v.loggedOut = flag(d, "loggedOut");
  return v;
}

Json RecordCodec::encode(const PhoneAuthState& a) {
  Json out{{"lastCode", s(a.lastCode)},
           {"lastCodeExpiresMicros", a.lastCodeExpiresMicros},
           {"requestTimes", a.requestTimes},
           {"blockedUntilMicros", a.blockedUntilMicros},
           {"codeMessageChatId", s(a.codeMessageChatId)},
           {"codeMessageId", s(a.codeMessageId)},
           {"codeMessageExpiresMicros", a.codeMessageExpiresMicros}};
  // Written only while a code is set. Without this member decodePhoneAuth leaves a.code unset,
  // which is not the same as a code with empty fields. lastCode is a separate field and is written
  // either way.
  if (a.code) {
    out["code"] = Json{{"code", s(a.code->code)},
                       {"expiresMicros", a.code->expiresMicros},
                       {"attemptsRemaining", a.code->attemptsRemaining},
                       {"email", s(a.code->email)}};
  }
  return out;
}

PhoneAuthState RecordCodec::decodePhoneAuth(const Json& d) {
  PhoneAuthState a;
  if (const Json* code = member(d, "code"); code && code->is_object()) {
    // The values go in by position: code, expiry, attempts, email. The cast is explicit because
    // number returns a qint64 and braces refuse to narrow it to an int.
    a.code = SignInCode{text(*code, "code"), number(*code, "expiresMicros"),
                        static_cast<int>(number(*code, "attemptsRemaining")), text(*code, "email")};
  }
  a.lastCode = text(d, "lastCode");
  a.lastCodeExpiresMicros = number(d, "lastCodeExpiresMicros");
  if (const Json* times = member(d, "requestTimes"); times && times->is_array()) {
    // An entry that is not an integer becomes 0 instead of being skipped, so the number of
    // recorded requests survives.
    for (const Json& at : *times) a.requestTimes.push_back(integerValue(at).value_or(0));
  }
  a.blockedUntilMicros = number(d, "blockedUntilMicros");
  a.codeMessageChatId = text(d, "codeMessageChatId");
  a.codeMessageId = text(d, "codeMessageId");
  a.codeMessageExpiresMicros = number(d, "codeMessageExpiresMicros");
  return a;
}

Json RecordCodec::encode(const EmailChange& c) {
  return Json{{"email", s(c.email)},
              {"code", s(c.code)},
              {"expiresMicros", c.expiresMicros},
              {"attemptsRemaining", c.attemptsRemaining}};
}

EmailChange RecordCodec::decodeEmailChange(const Json& d) {
  // Also by position, but with the email first, where SignInCode has it last. Email and code are
  // both strings, so swapping them would still compile.
  return EmailChange{text(d, "email"), text(d, "code"), number(d, "expiresMicros"),
                     static_cast<int>(number(d, "attemptsRemaining"))};
}

// The members are a list and keep their order, while the admins are a set and are written sorted.
Json RecordCodec::encode(const ChatRecord& c) {
  return Json{{"id", s(c.id)},
              {"type", s(c.type)},
              {"title", s(c.title)},
              {"avatarUrl", s(c.avatarUrl)},
              {"createdByUserId", s(c.createdByUserId)},
              {"addMembersPolicy", s(c.addMembersPolicy)},
              {"memberUserIds", list(c.memberUserIds)},
              {"adminUserIds", sortedList(c.adminUserIds)},
              {"directKey", s(c.directKey)},
              {"createdMicros", c.createdMicros}};
}

ChatRecord RecordCodec::decodeChat(const Json& d) {
  ChatRecord c;
  c.id = text(d, "id");
  // A chat stored without a type reads as a direct one, and below, one without a policy lets
  // admins add members.
  c.type = textOr(d, "type", QStringLiteral("direct"));
  c.title = text(d, "title");
  c.avatarUrl = text(d, "avatarUrl");
  c.createdByUserId = text(d, "createdByUserId");
  c.addMembersPolicy = textOr(d, "addMembersPolicy", QStringLiteral("admins"));
  c.memberUserIds = strings(d, "memberUserIds");
  c.adminUserIds = stringSet(d, "adminUserIds");
  c.directKey = text(d, "directKey");
  c.createdMicros = number(d, "createdMicros");
  return c;
}

namespace {
// A string as JSON text, escaped as the JSON library writes it.
void appendQuoted(QByteArray& out, const QString& text) {
  // The escaping works byte by byte on UTF-8. That holds for text outside ASCII because each byte
  // of a multi-byte character is 0x80 or above and cannot look like a quote, a backslash or a
  // control character.
  const QByteArray utf8 = text.toUtf8();
  out.append('"');
  // Text with nothing to escape is appended in one piece below. The cast matters where char is
  // signed: the byte 0xC3 would count as -61, fall below 0x20 and pass for a control character.
  const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) {
    out.append(utf8);
  } else {
    for (const char c : utf8) {
      // These seven have two-character escapes; the default branch deals with the remaining bytes.
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            static const char digits[] = "0123456789abcdef";
            out.append("\\u00");
            out.append(digits[(c >> 4) & 0xf]);
            out.append(digits[c & 0xf]);
          } else {
            out.append(c);
          }
      }
    }
  }
  out.append('"');
}
}  // namespace

// Appends the members straight to one byte array instead of building a Json object first. Whatever
// is written here must stay valid JSON under the keys that decodeMessage reads.
QByteArray RecordCodec::encodeText(const MessageRecord& m) {
  QByteArray out;
  // Only a starting size that makes regrowth rarer; a longer message still fits, because the array
  // grows as needed.
  out.reserve(512 + m.ciphertext.size());
  // An empty buffer marks the first member, which opens the object; later ones start with a comma.
  // Nothing may therefore be appended before the first key. Names are not escaped, so they must be
  // plain literals.
  const auto key = [&](const char* name) {
    out.append(out.isEmpty() ? "{\"" : ",\"");
    out.append(name);
    out.append("\":");
  };
  const auto string = [&](const char* name, const QString& value) {
    key(name);
    appendQuoted(out, value);
  };
  const auto integer = [&](const char* name, qint64 value) {
    key(name);
    out.append(QByteArray::number(value));
  };
  // Lists and reactions are empty for nearly every message.
  const auto json = [&](const char* name, bool empty, const char* emptyText, const auto& make) {
    key(name);
    // make runs only for a value that is not empty, which spares the others the building and
    // dumping of a Json. emptyText must have the kind the decoder expects, {} for an object and []
    // for a list.
    out.append(empty ? QByteArray(emptyText) : dumpJsonBytes(make()));
  };
  string("id", m.id);
  string("chatId", m.chatId);
  string("senderUserId", m.senderUserId);
  string("senderDeviceId", m.senderDeviceId);
  string("ciphertext", m.ciphertext);
  string("algorithm", m.algorithm);
  string("keyId", m.keyId);
  string("iv", m.iv);
  string("messageType", m.messageType);
  integer("createdMicros", m.createdMicros);
  // The is_object test is needed because empty() is also true for a JSON null, which would then be
  // written as {} instead of null.
  json("reactions", m.reactions.is_object() && m.reactions.empty(), "{}", [&] { return m.reactions; });
  json("hiddenForUserIds", m.hiddenForUserIds.isEmpty(), "[]",
       [&] { return sortedList(m.hiddenForUserIds); });
  json("deletedForUserIds", m.deletedForUserIds.isEmpty(), "[]",
       [&] { return sortedList(m.deletedForUserIds); });
  // Deliveries are a list and keep their order, unlike the two sets above.
  json("deliveredToUserIds", m.deliveredToUserIds.isEmpty(), "[]",
       [&] { return list(m.deliveredToUserIds); });
  json("readBy", m.readBy.isEmpty(), "[]", [&] { return pairs(m.readBy); });
  string("targetUserId", m.targetUserId);
  string("targetDeviceId", m.targetDeviceId);
  string("updatedByUserId", m.updatedByUserId);
  string("updatedByDeviceId", m.updatedByDeviceId);
  // Zero is left out, and decodeMessage reads the missing key as 0 again, so nothing is lost.
  if (m.revision) integer("revision", m.revision);
  // Tests whether a time is set, not its value: a time of 0 would be written too. No key at all
  // means the message is not deleted for everyone.
  if (m.deletedForAllMicros) integer("deletedForAllMicros", *m.deletedForAllMicros);
  // Closes the brace that the first key opened. The id is written unconditionally, so that brace
  // is present.
  out.append('}');
  return out;
}

MessageRecord RecordCodec::decodeMessage(const Json& d) {
  MessageRecord m;
  m.id = text(d, "id");
  m.chatId = text(d, "chatId");
  m.senderUserId = text(d, "senderUserId");
  m.senderDeviceId = text(d, "senderDeviceId");
  m.ciphertext = text(d, "ciphertext");
  m.algorithm = text(d, "algorithm");
  m.keyId = text(d, "keyId");
  m.iv = text(d, "iv");
  // A message stored without a type reads as text.
  m.messageType = textOr(d, "messageType", QStringLiteral("text"));
  m.createdMicros = number(d, "createdMicros");
  m.reactions = objectOr(d, "reactions", Json::object());
  m.hiddenForUserIds = stringSet(d, "hiddenForUserIds");
  m.deletedForUserIds = stringSet(d, "deletedForUserIds");
  // Taken without value_or, so a missing key leaves the field unset. A default of 0 would make the
  // message look deleted for everyone.
  m.deletedForAllMicros = integerValue(d, "deletedForAllMicros");
  m.deliveredToUserIds = strings(d, "deliveredToUserIds");
  m.readBy = readPairs(d, "readBy");
  m.targetUserId = text(d, "targetUserId");
  m.targetDeviceId = text(d, "targetDeviceId");
  m.updatedByUserId = text(d, "updatedByUserId");
  m.updatedByDeviceId = text(d, "updatedByDeviceId");
  m.revision = number(d, "revision");
  return m;
}

Json RecordCodec::encode(const PreKeyBundle& b) {
  Json pool = Json::array();
  // Copied front to back, since PreKeyRoutes::bundle hands out keys from the front and the next
  // one should be the same after a reload.
  for (const Json& key : b.oneTimePreKeys) pool.push_back(key);
  return Json{{"registrationId", b.registrationId},
              {"identityKeyPublic", s(b.identityKeyPublic)},
              {"identitySignKeyPublic", s(b.identitySignKeyPublic)},
              {"signedPreKey", b.signedPreKey},
              {"oneTimePreKeys", std::move(pool)}};
}

PreKeyBundle RecordCodec::decodeBundle(const Json& d) {
  PreKeyBundle b;
  // Taken over as raw JSON with no type check, and null if missing. value() throws when d itself
  // is not an object, so this decoder needs one.
  b.registrationId = d.value("registrationId", Json());
  b.identityKeyPublic = text(d, "identityKeyPublic");
  b.identitySignKeyPublic = text(d, "identitySignKeyPublic");
  // The fallback is an object because PreKeyRoutes::statusJson calls value() on this field, which
  // throws on any other type.
  b.signedPreKey = objectOr(d, "signedPreKey", Json::object());
  if (const Json* pool = member(d, "oneTimePreKeys"); pool && pool->is_array()) {
    for (const Json& key : *pool) {
      // Entries that are not objects are dropped, since upload looks up keyId in each pool entry;
      // the others keep their order.
      if (key.is_object()) b.oneTimePreKeys.push_back(key);
    }
  }
  return b;
}

Json RecordCodec::encode(const FileRecord& f) {
  return Json{{"id", s(f.id)},
              {"ownerUserId", s(f.ownerUserId)},
              {"purpose", s(f.purpose)},
              {"chatId", s(f.chatId)},
              {"fileType", s(f.fileType)},
              {"mimeType", s(f.mimeType)},
              {"sizeBytes", f.sizeBytes},
              {"uploaded", f.uploaded},
              {"storageName", s(f.storageName)},
              {"storedContentType", s(f.storedContentType)}};
}

// Without its keys a file decodes as not uploaded and with size 0.
FileRecord RecordCodec::decodeFile(const Json& d) {
  FileRecord f;
  f.id = text(d, "id");
  f.ownerUserId = text(d, "ownerUserId");
  f.purpose = text(d, "purpose");
  f.chatId = text(d, "chatId");
  f.fileType = text(d, "fileType");
  f.mimeType = text(d, "mimeType");
  f.sizeBytes = number(d, "sizeBytes");
  f.uploaded = flag(d, "uploaded");
  f.storageName = text(d, "storageName");
  f.storedContentType = text(d, "storedContentType");
  return f;
}

// fields goes through as one JSON object, so members inside it need no change here. The viewers
// keep their order, each with a time.
Json RecordCodec::encode(const StoryRecord& st) {
  return Json{{"id", s(st.id)},
              {"authorUserId", s(st.authorUserId)},
              {"fields", st.fields},
              {"createdMicros", st.createdMicros},
              {"expiresMicros", st.expiresMicros},
              {"viewers", pairs(st.viewers)}};
}

StoryRecord RecordCodec::decodeStory(const Json& d) {
  StoryRecord st;
  st.id = text(d, "id");
  st.authorUserId = text(d, "authorUserId");
  // Anything but an object becomes {}, so code that reads the fields can rely on the type.
  st.fields = objectOr(d, "fields", Json::object());
  st.createdMicros = number(d, "createdMicros");
  st.expiresMicros = number(d, "expiresMicros");
  st.viewers = readPairs(d, "viewers");
  return st;
}

// The times and ids of steps a call has not reached are written as well, with whatever values the
// record holds.
Json RecordCodec::encode(const CallRecord& c) {
  return Json{{"id", s(c.id)},
              {"chatId", s(c.chatId)},
              {"callerUserId", s(c.callerUserId)},
              {"callerDeviceId", s(c.callerDeviceId)},
              {"calleeUserId", s(c.calleeUserId)},
              {"answeredDeviceId", s(c.answeredDeviceId)},
              {"video", c.video},
              {"state", s(c.state)},
              {"endReason", s(c.endReason)},
              {"endedByUserId", s(c.endedByUserId)},
              {"startedMicros", c.startedMicros},
              {"answeredMicros", c.answeredMicros},
              {"connectedMicros", c.connectedMicros},
              {"endedMicros", c.endedMicros},
              {"ringDeadlineMicros", c.ringDeadlineMicros}};
}

CallRecord RecordCodec::decodeCall(const Json& d) {
  CallRecord c;
  c.id = text(d, "id");
  c.chatId = text(d, "chatId");
  c.callerUserId = text(d, "callerUserId");
  c.callerDeviceId = text(d, "callerDeviceId");
  c.calleeUserId = text(d, "calleeUserId");
  c.answeredDeviceId = text(d, "answeredDeviceId");
  c.video = flag(d, "video");
  c.state = textOr(d, "state", QStringLiteral("ended"));
  // Any state other than these two ends up as ended, so an unknown word cannot leave a call
  // looking live. A new live state has to be added here, or it is lost on reading.
  if (c.state != QLatin1String("ringing") && c.state != QLatin1String("active"))
    c.state = QStringLiteral("ended");
  c.endReason = text(d, "endReason");
  c.endedByUserId = text(d, "endedByUserId");
  c.startedMicros = number(d, "startedMicros");
  // Has to be read before connectedMicros, which borrows it when its own key is missing. With an
  // answer at 900 and no connectedMicros the result is 900; a stored connectedMicros of 0 stays 0.
  c.answeredMicros = number(d, "answeredMicros");
  // A call stored before connections were recorded counts from its answer.
  c.connectedMicros = member(d, "connectedMicros") ? number(d, "connectedMicros") : c.answeredMicros;
  c.endedMicros = number(d, "endedMicros");
  c.ringDeadlineMicros = number(d, "ringDeadlineMicros");
  return c;
}

}  // namespace lumex::testserver
