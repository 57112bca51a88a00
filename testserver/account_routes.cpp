/*
 * Serves the account routes of the test server: profile, app settings, change of e-mail, user
 * lookup, blocks and contacts. The constructor binds paths to handlers, which work on the records
 * of the shared ServerCore store and answer JSON, or a file for an avatar; refusals leave as a
 * thrown HttpError. Profile and settings are checked in full before the first write, so a refused
 * patch changes nothing. An e-mail change takes two calls: the request stores a code, and the
 * confirmation compares it and only then moves the address to the user. Lookups ask phoneVisibleTo
 * before they reveal a number or that its owner is registered.
 */
#include "testserver/account_routes.h"

#include <set>

namespace lumex::testserver {

namespace {
using S = ServerCore;
// Twenty minutes in microseconds, the unit of nowMicros().
constexpr qint64 kEmailCodeMicros = 20LL * 60 * 1'000'000;

// Checks the shape only: the first '@' needs something on both sides. "a@b" passes (1 > 0 and 1 <
// 2), "a@" fails (1 < 1), and a text without '@' fails because indexOf gives -1.
bool plausibleEmail(const QString& email) {
  const qsizetype at = email.indexOf(QLatin1Char('@'));
  return at > 0 && at < email.size() - 1 && email.size() <= 254 && !email.contains(QLatin1Char(' '));
}
}  // namespace

// The handlers capture `this`, so this object has to live as long as the router can call them.
AccountRoutes::AccountRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("GET", "/v1/auth/me", in, [this](HttpRequest& q) { return me(q); });
  r.add("PATCH", "/v1/auth/profile", in, [this](HttpRequest& q) { return patchProfile(q); });
  r.add("GET", "/v1/auth/app-settings", in, [this](HttpRequest& q) {
    return HttpResponse::json(Json{{"settings", _core.caller(q).appSettings}});
  });
  r.add("PATCH", "/v1/auth/app-settings", in, [this](HttpRequest& q) { return patchSettings(q); });
  r.add("POST", "/v1/auth/email/request", in, [this](HttpRequest& q) { return emailRequest(q); });
  r.add("POST", "/v1/auth/email/confirm", in, [this](HttpRequest& q) { return emailConfirm(q); });
  r.add("GET", "/v1/auth/users/by-phone/{}", in, [this](HttpRequest& q) { return userByPhone(q); });
  r.add("GET", "/v1/auth/users/{}", in, [this](HttpRequest& q) { return userById(q); });
  r.add("GET", "/v1/auth/users/{}/avatar", in, [this](HttpRequest& q) { return avatar(q); });
  r.add("GET", "/v1/auth/blocks", in, [this](HttpRequest& q) { return blocks(q); });
  r.add("POST", "/v1/auth/blocks", in, [this](HttpRequest& q) { return addBlock(q); });
  r.add("DELETE", "/v1/auth/blocks/{}", in, [this](HttpRequest& q) { return removeBlock(q); });
  r.add("POST", "/v1/auth/contacts/import", in, [this](HttpRequest& q) { return importContacts(q); });
  r.add("POST", "/v1/auth/contacts/lookup", in, [this](HttpRequest& q) { return lookupContacts(q); });
  r.add("GET", "/v1/auth/contacts/book", in, [this](HttpRequest& q) { return contactBook(q); });
}

// The view of a user that others get. The caller decides withPhone; a hidden number leaves "phone"
// as an empty string rather than dropping the key, while "isBot" appears only when true.
Json AccountRoutes::publicUser(const UserRecord& user, bool withPhone) {
  Json out = Json::object();
  out["id"] = S::str(user.id);
  out["displayName"] = S::str(user.displayName);
  out["phone"] = withPhone ? S::str(user.phone) : std::string();
  out["avatarUrl"] = S::str(user.avatarUrl);
  if (user.isBot) out["isBot"] = true;
  return out;
}

HttpResponse AccountRoutes::me(HttpRequest& request) {
  return HttpResponse::json(Json{{"user", _core.store.userJson(_core.caller(request))}});
}

// Each field is optional, and all checks stand before the first assignment: a good name sent with
// a bad avatar is not stored either.
HttpResponse AccountRoutes::patchProfile(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  const auto name = request.optionalString("displayName");
  const auto visibility = request.optionalString("phoneVisibility");
  const auto avatar = request.optionalString("avatarUrl");
  // The limit applies to the name as sent, before trimming: 60 letters with 6 spaces around them
  // make 66 and are refused.
  if (name && (name->trimmed().isEmpty() || name->size() > 64)) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "displayName"}});
  }
  static const QStringList visibilities{QStringLiteral("all"), QStringLiteral("contacts"),
                                        QStringLiteral("nobody")};
  if (visibility && !visibilities.contains(*visibility)) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phoneVisibility"}});
  }
  if (avatar && avatar->size() > 2048)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "avatarUrl"}});
  // Only a file of the user's own: another's would be served to everyone.
  if (avatar) _core.requireOwnPhotoFile(*avatar, user.id, QStringLiteral("avatarUrl"));
  // Copies, since the fields of `user` are overwritten before the comparison below.
  const QString nameBefore = user.displayName;
  const QString avatarBefore = user.avatarUrl;
  if (name) user.displayName = name->trimmed();
  if (visibility) user.phoneVisibility = *visibility;
  // Asks for the key itself, because an empty `avatar` alone cannot tell "not sent" from "sent
  // without a value". The first keeps the photo, the second clears it.
  if (request.json().contains("avatarUrl")) user.avatarUrl = avatar.value_or(QString());
  // A change of phoneVisibility alone, or the same name sent again, is not announced.
  if (user.displayName != nameBefore || user.avatarUrl != avatarBefore)
    announceProfile(user, request.deviceId);
  return HttpResponse::json(Json{{"user", _core.store.userJson(user)}});
}

void AccountRoutes::announceProfile(const UserRecord& user, const QString& deviceId) {
  // Everybody who shares a chat with the user sees the new name or photo at
  // once, and so do the user's other devices.
  const Json payload{{"event", "profile_updated"},
                     {"userId", S::str(user.id)},
                     {"displayName", S::str(user.displayName)},
                     {"avatarUrl", S::str(user.avatarUrl)}};
  // Somebody who shares several chats with the user still gets one frame.
  QSet<QString> told;
  for (const ChatRecord* chat : _core.chatsOf(user.id)) {
    for (const QString& memberId : chat->memberUserIds) {
      // The user is a member of these chats too, but gets a separate frame after the loop.
      if (memberId == user.id || told.contains(memberId)) continue;
      told.insert(memberId);
      _core.syncFrame(memberId, QStringLiteral("state"), payload);
    }
  }
  // This frame is for the user's other devices, so the id of the device that made the change goes
  // along with it.
  _core.syncFrame(user.id, QStringLiteral("state"), payload, deviceId);
}

// Lets through only known keys with values of the right type and throws at the first bad one. The
// error names the field with its path, for example "push.previewPolicy". A new setting has to be
// added here, or patchSettings refuses it.
void AccountRoutes::checkSettings(const Json& body) {
  // Builds the error and leaves the throw to the caller, so each place shows that control ends
  // there.
  const auto bad = [](const std::string& field) {
    return HttpError(400, QStringLiteral("bad_request"), {{"field", field}});
  };
  static const QStringList palettes{
      QStringLiteral("red"),    QStringLiteral("blue"),  QStringLiteral("yellow"),
      QStringLiteral("orange"), QStringLiteral("green"), QStringLiteral("purple"),
      QStringLiteral("pink"),   QStringLiteral("black"), QStringLiteral("gray")};
  static const QStringList previewPolicies{QStringLiteral("hidden"), QStringLiteral("senderOnly"),
                                           QStringLiteral("full")};
  static const std::set<std::string> pushFlags{"allowInOverview", "plaintextAllowed", "notifyMessages",
                                               "notifyCalls", "notifySounds"};
  static const std::set<std::string> callFlags{"blockUnknownCallers", "blockCallsNotInContacts"};
  constexpr size_t kMaxQuickActions = 16;
  constexpr qsizetype kMaxQuickActionChars = 64;
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "themePalette") {
      if (!value.is_string() || !palettes.contains(stringValue(value))) throw bad(key);
    } else if (key == "chatBackgroundRef") {
      // The one key that may be null; for the others null fails the type check.
      if (!value.is_null() && (!value.is_string() || stringValue(value).size() > 2048)) throw bad(key);
    } else if (key == "push") {
      if (!value.is_object()) throw bad(key);
      for (auto p = value.begin(); p != value.end(); ++p) {
        const std::string field = key + "." + p.key();
        if (p.key() == "previewPolicy") {
          if (!p->is_string() || !previewPolicies.contains(stringValue(*p))) throw bad(field);
        } else if (p.key() == "quickActions") {
          // Both limits are inclusive: 16 actions of 64 characters pass.
          if (!p->is_array() || p->size() > kMaxQuickActions) throw bad(field);
          for (const Json& action : *p) {
            if (!action.is_string() || stringValue(action).size() > kMaxQuickActionChars) throw bad(field);
          }
        } else if (!pushFlags.count(p.key()) || !p->is_boolean()) {
          throw bad(field);
        }
      }
    } else if (key == "calls") {
      if (!value.is_object()) throw bad(key);
      for (auto c = value.begin(); c != value.end(); ++c) {
        if (!callFlags.count(c.key()) || !c->is_boolean()) throw bad(key + "." + c.key());
      }
    } else {
      throw bad(key);
    }
  }
}

HttpResponse AccountRoutes::patchSettings(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  const Json& body = request.json();
  // Runs over the whole body before the merge begins. The merge replaces top-level values whole:
  // with {"notifyCalls": false} stored under "push", a patch of {"notifySounds": true} there
  // leaves only notifySounds.
  checkSettings(body);
  // Shallow merge: a key that is absent stays, a key sent as null is cleared.
  for (auto it = body.begin(); it != body.end(); ++it) user.appSettings[it.key()] = it.value();
  return HttpResponse::json(Json{{"settings", user.appSettings}});
}

// Starts a change without touching user.email. There is one pending change per user, so a second
// request replaces the first together with its code and its count of attempts.
HttpResponse AccountRoutes::emailRequest(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  const QString email = request.requiredString("email").trimmed();
  if (!plausibleEmail(email)) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "email"}});
  // Case is ignored, so a new spelling of the current address also counts as the same.
  if (email.compare(user.email, Qt::CaseInsensitive) == 0) throw HttpError(409, QStringLiteral("same_email"));
  // Compares with the addresses that other users hold, not with changes still pending.
  for (const auto& [id, other] : _core.store.users) {
    if (id != user.id && other.email.compare(email, Qt::CaseInsensitive) == 0) {
      throw HttpError(409, QStringLiteral("email_taken"));
    }
  }
  EmailChange change;
  change.email = email;
  change.code = ServerCore::fiveDigitCode();
  change.expiresMicros = _core.store.nowMicros() + kEmailCodeMicros;
  change.attemptsRemaining = _core.options.maxCodeAttempts;
  // This map is keyed by phone, the pending change further down by user id; touch() gets the
  // matching key for each.
  _core.store.lastEmailCodeByPhone.insert(user.phone, change.code);
  _core.store.touch("email_codes", user.phone);
  _core.store.touch("email_changes", user.id);
  if (_core.options.onCodeIssued)
    _core.options.onCodeIssued(user.phone + QStringLiteral(" (e-mail)"), change.code);
  _core.store.emailChanges[user.id] = change;
  Json answer = Json::object();
  // The answer shows the masked address and leaves the code out.
  answer["emailMasked"] = S::str(ServerCore::maskEmail(email));
  answer["emailSent"] = true;
  answer["dialogSent"] = false;
  return HttpResponse::json(answer);
}

// The address must be sent again with the code and match the pending one, so a code issued for one
// address cannot confirm another.
HttpResponse AccountRoutes::emailConfirm(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  const QString email = request.requiredString("email").trimmed();
  const QString code = request.requiredString("code").trimmed();
  auto it = _core.store.emailChanges.find(user.id);
  _core.store.touch("email_changes", user.id);
  // No pending change, an expired one and a different address get the same answer. None of them
  // uses up an attempt, and the moment of expiry itself already counts as expired.
  if (it == _core.store.emailChanges.end() || it->second.expiresMicros <= _core.store.nowMicros() ||
      it->second.email.compare(email, Qt::CaseInsensitive) != 0) {
    throw HttpError(400, QStringLiteral("invalid_or_expired_code"), {{"attemptsRemaining", 0}});
  }
  if (it->second.code != code) {
    // With three attempts allowed, wrong codes answer 2, 1 and 0. The third erases the change, so
    // even the right code fails after it.
    const int left = --it->second.attemptsRemaining;
    if (left <= 0) _core.store.emailChanges.erase(it);
    throw HttpError(400, QStringLiteral("invalid_or_expired_code"),
                    {{"attemptsRemaining", std::max(left, 0)}});
  }
  // Taken from the pending change, in the spelling of the request, and read before erase()
  // invalidates the iterator.
  user.email = it->second.email;
  _core.store.emailChanges.erase(it);
  return HttpResponse::json(Json{{"user", _core.store.userJson(user)}});
}

HttpResponse AccountRoutes::userByPhone(HttpRequest& request) {
  // Whoever hides the number cannot be found by it either.
  const UserRecord* user = _core.store.userByPhone(request.args.value(0).trimmed());
  // An unknown number and a hidden one give the same 404, so the answer does not tell that the
  // number is registered.
  if (!user || !_core.phoneVisibleTo(*user, request.userId))
    throw HttpError(404, QStringLiteral("user_not_found"));
  return HttpResponse::json(Json{{"user", publicUser(*user, true)}});
}

// Unlike the lookup by phone, a hidden number does not hide the user here: the record comes with
// "phone" empty.
HttpResponse AccountRoutes::userById(HttpRequest& request) {
  const UserRecord& user = _core.requireUser(request.args.value(0));
  return HttpResponse::json(Json{{"user", publicUser(user, _core.phoneVisibleTo(user, request.userId))}});
}

HttpResponse AccountRoutes::avatar(HttpRequest& request) {
  const UserRecord& user = _core.requireUser(request.args.value(0));
  static const QString prefix = QStringLiteral("fileId:");
  // Only references to stored files can be served: "fileId:abc" looks up the file "abc". Another
  // form of URL is answered as if there were no avatar.
  if (!user.avatarUrl.startsWith(prefix)) throw HttpError(404, QStringLiteral("avatar_not_found"));
  auto it = _core.store.files.find(user.avatarUrl.mid(prefix.size()));
  // A file may have a record before its content has arrived, and until then there is nothing to
  // send.
  if (it == _core.store.files.end() || !it->second.uploaded)
    throw HttpError(404, QStringLiteral("avatar_not_found"));
  return HttpResponse::file(_core.storedFilePath(it->second), it->second.storedContentType.toUtf8());
}

HttpResponse AccountRoutes::blocks(HttpRequest& request) {
  Json list = Json::array();
  for (const QString& id : _core.caller(request).blockedUserIds) {
    // Blocked by phone: the caller knows the number already.
    if (const UserRecord* blocked = _core.store.user(id)) list.push_back(publicUser(*blocked, true));
  }
  return HttpResponse::json(Json{{"blocked", list}});
}

HttpResponse AccountRoutes::addBlock(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  // The block list names whom it holds: a phone hidden from the caller is
  // not resolved, unless the two share a chat (whose member list shows it).
  const UserRecord* target = _core.store.userByPhone(request.requiredString("phone").trimmed());
  // Clearing the target makes a hidden number answer exactly like an unknown one.
  if (target && !_core.phoneVisibleTo(*target, user.id) && !_core.sharesChat(user.id, target->id))
    target = nullptr;
  if (!target) throw HttpError(404, QStringLiteral("user_by_phone_not_found"));
  if (target->id == user.id) throw HttpError(400, QStringLiteral("cannot_block_self"));
  // Blocking somebody twice succeeds and keeps one entry.
  if (!user.blockedUserIds.contains(target->id)) user.blockedUserIds << target->id;
  return HttpResponse::json(Json{{"ok", true}});
}

// Takes the user id from the path, whereas addBlock takes a phone. An id that is not blocked still
// answers ok.
HttpResponse AccountRoutes::removeBlock(HttpRequest& request) {
  _core.caller(request).blockedUserIds.removeAll(request.args.value(0));
  return HttpResponse::json(Json{{"ok", true}});
}

// Reads "phones" for the import and the lookup. A missing list, one longer than `limit` or a
// single entry that is not a string refuses the whole request. Blank and repeated entries are
// kept, so the callers have to deal with them.
QStringList AccountRoutes::phoneList(const HttpRequest& request, int limit) {
  const Json* phones = member(request.json(), "phones");
  if (!phones || !phones->is_array() || static_cast<int>(phones->size()) > limit) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phones"}});
  }
  QStringList out;
  for (const Json& phone : *phones) {
    if (!phone.is_string()) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "phones"}});
    out << stringValue(phone).trimmed();
  }
  return out;
}

// Adds to the numbers imported earlier and removes none. The answer counts the whole list: with 3
// stored, sending 1 known and 1 new number gives 4.
HttpResponse AccountRoutes::importContacts(HttpRequest& request) {
  UserRecord& user = _core.caller(request);
  for (const QString& phone : phoneList(request, 10000)) {
    if (!phone.isEmpty() && !user.importedPhones.contains(phone)) user.importedPhones << phone;
  }
  return HttpResponse::json(Json{{"imported", user.importedPhones.size()}});
}

// Stores nothing. Unknown and hidden numbers and the caller's own are left out without an error,
// and a number sent twice can match twice.
HttpResponse AccountRoutes::lookupContacts(HttpRequest& request) {
  const QString self = request.userId;
  Json matches = Json::array();
  for (const QString& phone : phoneList(request, 400)) {
    const UserRecord* found = _core.store.userByPhone(phone);
    if (found && found->id != self && _core.phoneVisibleTo(*found, self)) {
      matches.push_back(publicUser(*found, true));
    }
  }
  return HttpResponse::json(Json{{"matches", matches}});
}

// Rebuilds the contacts on each call, so "isInApp" and the profile fields follow the current users
// and their visibility rather than the time when the book was stored.
HttpResponse AccountRoutes::contactBook(HttpRequest& request) {
  const UserRecord& user = _core.caller(request);
  if (!user.contactBook.is_object()) {
    return HttpResponse::json(Json{{"source", "none"}, {"contacts", Json::array()}});
  }
  // A copy in which only "contacts" is replaced: other keys of the book pass through, and the
  // stored book stays as it is.
  Json book = user.contactBook;
  Json contacts = Json::array();
  for (const Json& entry : user.contactBook.value("contacts", Json::array())) {
    if (!entry.is_object()) continue;
    const QString phone = textOr(entry, "phone", {});
    Json row = Json::object();
    row["phone"] = S::str(phone);
    // An entry without a name shows its phone instead.
    row["name"] = S::str(textOr(entry, "name", phone));
    const UserRecord* found = _core.store.userByPhone(phone);
    // From here on a user who hides the number looks like somebody who is not registered:
    // "isInApp" is false and no id, name or photo is added.
    if (found && !_core.phoneVisibleTo(*found, user.id)) found = nullptr;
    row["isInApp"] = found != nullptr;
    if (found) {
      row["userId"] = S::str(found->id);
      row["displayName"] = S::str(found->displayName);
      row["avatarUrl"] = S::str(found->avatarUrl);
    }
    contacts.push_back(std::move(row));
  }
  book["contacts"] = std::move(contacts);
  return HttpResponse::json(book);
}

}  // namespace lumex::testserver
