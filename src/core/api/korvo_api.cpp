/*
 * Implements the sign-in, account, contact and device calls as coroutines over ApiClient. Each one
 * builds a JSON body or an encoded path, awaits the request and passes the answer through a shared
 * helper or a result type's `fromJson`. Parameters are taken by value because a coroutine may
 * still use them after its caller has moved on. The helpers for lists and counts read a missing or
 * mistyped member as empty or zero, while a failed request leaves as an exception, apart from the
 * 404 that `isUserRegistered` turns into an answer.
 */
#include "core/api/korvo_api.h"

#include <cmath>

#include "core/api/url_encoding.h"
#include "platform/platform_name.h"

namespace lumex {

namespace {

using std::chrono::seconds;

// Five minutes, for the calls that request or check a code, both at sign-in and for an email
// change; the other calls keep the client's default.
constexpr std::chrono::milliseconds signInTimeout = seconds(300);

Json phonesJson(const QStringList& phones) {
  Json list = Json::array();
  for (const QString& phone : phones) list.push_back(toJson(phone));
  return list;
}

}  // namespace

// Both are kept as references and must outlive this object, which in turn must outlive its running
// calls.
KorvoApi::KorvoApi(ApiClient& api, Clock& clock) : _api(api), _clock(clock) {}

// Accepts both a wrapped and a bare answer: with key "user", {"user": {"id": 1}} gives {"id": 1},
// and {"id": 1} gives itself. A "user" that is null or a text also gives the whole answer, so
// callers can't take the result as proof that the member was there.
Json KorvoApi::memberOrWhole(const Json& answer, std::string_view key) {
  const Json* value = member(answer, key);
  return value && value->is_object() ? *value : answer;
}

// Items that are not objects are skipped, so [{}, 3, {}] gives two entries. A missing list and an
// empty one look the same to the caller.
QList<Json> KorvoApi::listOfObjects(const Json& answer, std::string_view key) {
  QList<Json> out;
  const Json* value = member(answer, key);
  if (!value || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (item.is_object()) out.append(item);
  }
  return out;
}

// Chosen when the awaited answer is passed on directly, as in `listDevices`; an answer held in a
// const variable takes the copying overload.
QList<Json> KorvoApi::listOfObjects(Json&& answer, std::string_view key) {
  QList<Json> out;
  // The answer is this function's own: its members may be taken.
  Json* value = const_cast<Json*>(member(answer, key));
  if (!value || !value->is_array()) return out;
  out.reserve(static_cast<qsizetype>(value->size()));
  for (Json& item : *value) {
    if (item.is_object()) out.append(std::move(item));
  }
  return out;
}

// Takes a whole number written as a float too: 3.0 gives 3 and 3.9 is cut to 3. Texts and other
// types give 0.
qint64 KorvoApi::count(const Json& answer, std::string_view key) {
  const Json* value = member(answer, key);
  if (!value) return 0;
  if (value->is_number_integer()) return value->get<qint64>();
  if (value->is_number_float()) {
    const double number = std::trunc(value->get<double>());
    // The bound lies just under the qint64 limit of about 9.22e18, since converting a double
    // beyond that limit is undefined. NaN fails the comparison as well and gives 0.
    return std::fabs(number) < 9.2e18 ? static_cast<qint64>(number) : 0;
  }
  return 0;
}

QCoro::Task<Json> KorvoApi::_post(QString path, Json body, std::chrono::milliseconds timeout) {
  co_return co_await _api.postJson(std::move(path), std::move(body), true, std::nullopt, timeout);
}

// ---- Sign-in and the account ----

QCoro::Task<AuthRequestCodeResult> KorvoApi::requestCode(QString phone, std::optional<QString> email) {
  Json body{{"phone", toJson(phone)}};
  // A blank address is left out of the body rather than sent as an empty text.
  if (email && !email->trimmed().isEmpty()) body["email"] = toJson(email->trimmed());
  const Json answer = co_await _api.postJson(QStringLiteral("/v1/auth/request-code"), body, false,
                                             std::nullopt, signInTimeout);
  co_return AuthRequestCodeResult::fromJson(answer);
}

QCoro::Task<AuthVerifyResult> KorvoApi::verify(QString phone, QString code,
                                               std::optional<QString> displayName,
                                               std::optional<QString> installKey, bool replaceOldestDevice) {
  Json body{{"phone", toJson(phone)}, {"code", toJson(code)}, {"deviceName", toJson(thisDeviceName())}};
  // Optional fields go out only when they carry something, and `replaceOldestDevice` only when
  // true, so the server never gets an explicit false.
  if (displayName && !displayName->trimmed().isEmpty()) body["displayName"] = toJson(displayName->trimmed());
  if (replaceOldestDevice) body["replaceOldestDevice"] = true;
  if (installKey && !installKey->trimmed().isEmpty()) body["installKey"] = toJson(installKey->trimmed());
  const Json answer =
      co_await _api.postJson(QStringLiteral("/v1/auth/verify"), body, false, std::nullopt, signInTimeout);
  co_return AuthVerifyResult::fromJson(answer);
}

// Sent under the token passed in, not the active account's, so the caller decides which session
// ends.
QCoro::Task<> KorvoApi::logout(QString accessToken) {
  co_await _api.postJson(QStringLiteral("/v1/auth/logout"), Json::object(), false, accessToken);
}

QCoro::Task<> KorvoApi::deleteAccount() { co_await _api.deleteJson(QStringLiteral("/v1/auth/account")); }

QCoro::Task<Json> KorvoApi::fetchMe() {
  const Json answer = co_await _api.getJson(QStringLiteral("/v1/auth/me"));
  // A "user" of another type is a malformed answer, not an empty profile.
  co_return objectMember(answer, "user");
}

// An unset field is left out of the body, while a set but empty one is sent: an `avatarUrl` of ""
// reaches the server as "", not as "no change".
QCoro::Task<Json> KorvoApi::patchProfile(std::optional<QString> displayName,
                                         std::optional<QString> phoneVisibility,
                                         std::optional<QString> avatarUrl) {
  Json body = Json::object();
  if (displayName) body["displayName"] = toJson(*displayName);
  if (phoneVisibility) body["phoneVisibility"] = toJson(*phoneVisibility);
  if (avatarUrl) body["avatarUrl"] = toJson(*avatarUrl);
  co_return memberOrWhole(co_await _api.patchJson(QStringLiteral("/v1/auth/profile"), body), "user");
}

QCoro::Task<Json> KorvoApi::fetchAppSettings() {
  co_return memberOrWhole(co_await _api.getJson(QStringLiteral("/v1/auth/app-settings")), "settings");
}

QCoro::Task<Json> KorvoApi::patchAppSettings(Json settings) {
  co_return memberOrWhole(co_await _api.patchJson(QStringLiteral("/v1/auth/app-settings"), settings),
                          "settings");
}

QCoro::Task<EmailChangeRequest> KorvoApi::requestEmailChange(QString email) {
  const Json body{{"email", toJson(email.trimmed())}};
  const Json answer = co_await _post(QStringLiteral("/v1/auth/email/request"), body, signInTimeout);
  co_return EmailChangeRequest::fromJson(answer);
}

QCoro::Task<Json> KorvoApi::confirmEmailChange(QString code, QString email) {
  // Trimmed the same way as in `requestEmailChange`, so both steps name the same address.
  const Json body{{"email", toJson(email.trimmed())}, {"code", toJson(code.trimmed())}};
  const Json answer = co_await _post(QStringLiteral("/v1/auth/email/confirm"), body, signInTimeout);
  co_return memberOrWhole(answer, "user");
}

// ---- Other users ----

QCoro::Task<Json> KorvoApi::fetchUserByPhone(QString phone) {
  const Json answer =
      co_await _api.getJson(QStringLiteral("/v1/auth/users/by-phone/") + encodeIdSegment(phone.trimmed()));
  co_return memberOrWhole(answer, "user");
}

// Only the success of the lookup counts; its profile is dropped. Errors other than 404 are thrown
// on, so that a server failure is not read as "not registered".
QCoro::Task<bool> KorvoApi::isUserRegistered(QString phone) {
  try {
    co_await fetchUserByPhone(phone);
  } catch (const ApiException& error) {
    if (error.statusCode() == 404) co_return false;
    throw;
  }
  co_return true;
}

QCoro::Task<Json> KorvoApi::fetchUserById(QString userId) {
  co_return memberOrWhole(co_await _api.getJson(QStringLiteral("/v1/auth/users/") + encodeIdSegment(userId)),
                          "user");
}

// ---- Blocked users and contacts ----

QCoro::Task<QList<Json>> KorvoApi::listBlockedUsers() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/auth/blocks")), "blocked");
}

QCoro::Task<> KorvoApi::blockUserByPhone(QString phone) {
  const Json body{{"phone", toJson(phone)}};
  co_await _post(QStringLiteral("/v1/auth/blocks"), body);
}

QCoro::Task<> KorvoApi::unblockUserById(QString userId) {
  co_await _api.deleteJson(QStringLiteral("/v1/auth/blocks/") + encodeIdSegment(userId));
}

QCoro::Task<> KorvoApi::importContacts(QStringList phones) {
  // An empty list costs no request. Unlike the lookup below, the whole list goes out in one body.
  if (phones.isEmpty()) co_return;
  const Json body{{"phones", phonesJson(phones)}};
  co_await _post(QStringLiteral("/v1/auth/contacts/import"), body);
}

// With slices of 400, a list of 1000 phones makes requests of 400, 400 and 200, and an empty list
// makes none. If one slice fails, the exception ends the call and the matches found so far are
// lost.
QCoro::Task<QList<Json>> KorvoApi::lookupRegisteredContacts(QStringList phones) {
  QList<Json> matches;
  // One slice at a time, in order, so the server sees a bounded request.
  for (qsizetype start = 0; start < phones.size(); start += contactLookupSlice) {
    const Json body{{"phones", phonesJson(phones.mid(start, contactLookupSlice))}};
    const Json answer = co_await _post(QStringLiteral("/v1/auth/contacts/lookup"), body);
    matches.append(listOfObjects(answer, "matches"));
  }
  co_return matches;
}

QCoro::Task<ContactBookSnapshot> KorvoApi::fetchContactBook() {
  co_return ContactBookSnapshot::fromJson(co_await _api.getJson(QStringLiteral("/v1/auth/contacts/book")));
}

// ---- Devices ----

QCoro::Task<QList<Json>> KorvoApi::listDevices() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/devices")), "devices");
}

QCoro::Task<> KorvoApi::revokeDevice(QString deviceId) {
  co_await _api.deleteJson(QStringLiteral("/v1/devices/") + encodeIdSegment(deviceId));
}

QCoro::Task<> KorvoApi::updateDeviceName(QString deviceId, QString name) {
  const Json body{{"name", toJson(name)}};
  co_await _api.patchJson(QStringLiteral("/v1/devices/") + encodeIdSegment(deviceId), body);
}

// Zero can also mean that the answer had no usable "revokedCount"; a refused request throws
// instead.
QCoro::Task<qint64> KorvoApi::revokeAllOtherDevices() {
  co_return count(co_await _post(QStringLiteral("/v1/devices/revoke-all"), Json::object()), "revokedCount");
}

// The alert's token goes in the body and names what to revoke, so no device id is needed. False
// comes from an answer that arrived, while a failed request throws.
QCoro::Task<bool> KorvoApi::revokeDeviceByLoginAlert(QString alertToken) {
  const Json body{{"token", toJson(alertToken)}};
  const Json answer = co_await _api.postJson(QStringLiteral("/v1/devices/login-alert/revoke"), body);
  co_return isTrue(answer, "ok");
}

// The path carries no device id, unlike those of the calls above that revoke or rename a device.
QCoro::Task<> KorvoApi::clearPushToken() {
  co_await _api.deleteJson(QStringLiteral("/v1/devices/push-token"));
}

}  // namespace lumex
