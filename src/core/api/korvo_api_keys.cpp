// The endpoints of keys, calls, stories and bots, and the key caches.
#include "core/api/korvo_api.h"
#include "core/api/net_log.h"
#include "core/api/url_encoding.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Applies to both ways of ending a call, since rejectCall and hangupCall go through _endCall.
constexpr std::chrono::milliseconds callEndTimeout = std::chrono::seconds(12);

// Shared by the status request and the bundle upload, whose answers both carry a "status" object.
// None means that the answer had no such object; a failed request throws before this is reached.
std::optional<PreKeyBundleStatus> statusOf(const Json& answer) {
  const Json* status = member(answer, "status");
  if (!status || !status->is_object()) return std::nullopt;
  return PreKeyBundleStatus::fromJson(*status);
}

// The user id has to come first, followed by the colon: invalidateCryptoCacheForUser finds a
// user's entries by that prefix. A change of format must be made in both places.
QString identityKey(const QString& userId, const QString& deviceId) {
  return userId + QLatin1Char(':') + deviceId;
}

}  // namespace

// ---- End-to-end keys ----

QCoro::Task<std::optional<PreKeyBundleStatus>> KorvoApi::fetchPreKeyBundleStatus() {
  co_return statusOf(co_await _api.getJson(QStringLiteral("/v1/crypto/prekeys/status")));
}

QCoro::Task<std::optional<PreKeyBundleStatus>> KorvoApi::uploadPreKeyBundle(PreKeyBundleUpload upload) {
  co_return statusOf(co_await _api.putJson(QStringLiteral("/v1/crypto/prekeys/bundle"), upload.toJson()));
}

// None stands for a 404 as well as for an answer without a "bundle" object. Other API errors reach
// the caller. Nothing is cached, so each call asks the server.
QCoro::Task<std::optional<PreKeyBundleResponse>> KorvoApi::fetchPreKeyBundle(QString userId,
                                                                             QString deviceId) {
  Json answer;
  try {
    answer = co_await _api.getJson(QStringLiteral("/v1/crypto/prekeys/bundle/") + encodeIdSegment(userId) +
                                   QLatin1Char('/') + encodeIdSegment(deviceId));
  } catch (const ApiException& error) {
    if (error.statusCode() != 404) throw;
    co_return std::nullopt;
  }
  const Json* bundle = member(answer, "bundle");
  if (!bundle || !bundle->is_object()) co_return std::nullopt;
  co_return PreKeyBundleResponse::fromJson(*bundle);
}

// Serves the identity from the cache while it is fresh and otherwise asks the server. Only an
// identity that was really read is stored, so a 404 or an unusable answer is asked for again on
// the next call.
QCoro::Task<std::optional<DeviceIdentityPublic>> KorvoApi::fetchDeviceIdentity(QString userId,
                                                                               QString deviceId) {
  const QString key = identityKey(userId, deviceId);
  // The entry has expired once the clock reaches its time: one expiring at 1000 is served at 999
  // but not at 1000. The iterator lives only inside this if, so it is not held across the co_await
  // below, during which the cache may change.
  if (auto cached = _identityCache.constFind(key);
      cached != _identityCache.cend() && _clock.nowMillis() < cached->expiresAtMillis) {
    co_return std::optional<DeviceIdentityPublic>(cached->value);
  }
  Json answer;
  try {
    answer = co_await _api.getJson(QStringLiteral("/v1/crypto/identity/") + encodeIdSegment(userId) +
                                   QLatin1Char('/') + encodeIdSegment(deviceId));
  } catch (const ApiException& error) {
    if (error.statusCode() != 404) throw;
    co_return std::nullopt;
  }
  const Json* identityJson = member(answer, "identity");
  if (!identityJson || !identityJson->is_object()) co_return std::nullopt;
  auto identity = DeviceIdentityPublic::fromJson(*identityJson);
  if (identity) {
    // The clock is read again after the answer has arrived, so the time spent waiting does not
    // shorten the lifetime. The insert replaces an expired entry under the same key.
    _identityCache.insert(key, {*identity, _clock.nowMillis() + identityLifetime.count()});
  }
  co_return identity;
}

QCoro::Task<QStringList> KorvoApi::fetchUserDeviceIds(QString userId) {
  if (auto cached = _deviceIdsCache.constFind(userId);
      cached != _deviceIdsCache.cend() && _clock.nowMillis() < cached->expiresAtMillis) {
    co_return QStringList(cached->value);
  }
  const Json answer = co_await _api.getJson(QStringLiteral("/v1/crypto/users/") + encodeIdSegment(userId) +
                                            QStringLiteral("/device-ids"));
  const Json* deviceIds = member(answer, "deviceIds");
  // An answer without the list gives an empty result that is not cached, so the next call tries
  // again. A list that is present but empty is cached below like any other.
  if (!deviceIds || !deviceIds->is_array()) co_return QStringList();
  QStringList ids;
  for (const Json& id : *deviceIds) {
    const QString text = textForm(id);
    // Ids with an empty text form are skipped, so callers never get an empty device id.
    if (!text.isEmpty()) ids.append(text);
  }
  _deviceIdsCache.insert(userId, {ids, _clock.nowMillis() + deviceIdsLifetime.count()});
  co_return ids;
}

void KorvoApi::invalidateCryptoCacheForUser(const QString& userId) {
  // Without a user id the prefix below would be a bare ":", which names no user.
  if (userId.isEmpty()) return;
  _deviceIdsCache.remove(userId);
  // The colon ends the user id, so dropping "u1" removes "u1:d1" but leaves "u12:d1" in place.
  const QString prefix = userId + QLatin1Char(':');
  _identityCache.removeIf([&prefix](const auto& entry) { return entry.key().startsWith(prefix); });
}

// Drops the entries of all users, so the next lookup of each one goes to the server.
void KorvoApi::invalidateCryptoCache() {
  _deviceIdsCache.clear();
  _identityCache.clear();
}

// ---- Calls ----

QCoro::Task<QList<Json>> KorvoApi::fetchTurnCredentials() {
  co_return listOfObjects(co_await _post(QStringLiteral("/v1/calls/turn-credentials"), Json::object()),
                          "iceServers");
}

QCoro::Task<QList<Json>> KorvoApi::fetchCallHistory(int limit, std::optional<QString> chatId) {
  QueryParameters query{{QStringLiteral("limit"), QString::number(limit)}};
  // The limit is always sent, but an empty chat id counts as none and adds no parameter.
  if (chatId && !chatId->isEmpty()) query.append({QStringLiteral("chatId"), *chatId});
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/calls/history"), query), "calls");
}

// Turns the outcome into a flag: true when the server took the request or answered 404, false for
// other API errors and for failures such as a lost connection. Only the latter are logged here.
// The action goes into the path unencoded, so it must be a plain word such as "reject".
QCoro::Task<bool> KorvoApi::_endCall(QString callId, QString action, Json body) {
  // An empty id would produce a path like "/v1/calls//reject", so no request is made.
  if (callId.isEmpty()) co_return false;
  try {
    co_await _post(QStringLiteral("/v1/calls/") + encodeIdSegment(callId) + QLatin1Char('/') + action,
                   std::move(body), callEndTimeout);
  } catch (const ApiException& error) {
    // The call is already over on the server.
    co_return error.statusCode() == 404;
  } catch (const std::exception&) {
    logCaught(lumexNetLog(), "end a call on the server", std::current_exception());
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> KorvoApi::rejectCall(QString callId, std::optional<QString> reason) {
  Json body = Json::object();
  // An empty reason is left out here, whereas hangupCall sends any reason that is present, even an
  // empty one.
  if (reason && !reason->isEmpty()) body["reason"] = toJson(*reason);
  co_return co_await _endCall(std::move(callId), QStringLiteral("reject"), std::move(body));
}

QCoro::Task<bool> KorvoApi::hangupCall(QString callId, std::optional<QString> reason) {
  Json body = Json::object();
  if (reason) body["reason"] = toJson(*reason);
  co_return co_await _endCall(std::move(callId), QStringLiteral("hangup"), std::move(body));
}

// None means an empty id or a call the server answers with 404. Unlike _endCall, this lets other
// API errors through, so a caller can tell an unknown call from a failed request.
QCoro::Task<std::optional<Json>> KorvoApi::fetchCallStatus(QString callId) {
  if (callId.isEmpty()) co_return std::nullopt;
  try {
    co_return co_await _api.getJson(QStringLiteral("/v1/calls/") + encodeIdSegment(callId) +
                                    QStringLiteral("/status"));
  } catch (const ApiException& error) {
    if (error.statusCode() != 404) throw;
  }
  co_return std::nullopt;
}

// ---- Stories and bots ----

QCoro::Task<QList<Json>> KorvoApi::listStories() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/stories")), "stories");
}

QCoro::Task<QList<Json>> KorvoApi::listMyStories() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/stories/mine")), "stories");
}

// Unset options are left out of the body instead of being sent as null.
QCoro::Task<Json> KorvoApi::createStory(QString contentType, std::optional<QString> textBody,
                                        std::optional<QString> mediaFileId, std::optional<int> clipStartSec,
                                        std::optional<int> clipDurationSec, QString visibilityDuration) {
  Json body{{"contentType", toJson(contentType)}};
  if (textBody) body["textBody"] = toJson(*textBody);
  if (mediaFileId) body["mediaFileId"] = toJson(*mediaFileId);
  // Presence is tested, not the value, so a clip that starts at second 0 still sends its start.
  if (clipStartSec) body["clipStartSec"] = *clipStartSec;
  if (clipDurationSec) body["clipDurationSec"] = *clipDurationSec;
  body["visibilityDuration"] = toJson(visibilityDuration);
  co_return memberOrWhole(co_await _post(QStringLiteral("/v1/stories"), body), "story");
}

QCoro::Task<> KorvoApi::markStoryViewed(QString storyId) {
  co_await _post(QStringLiteral("/v1/stories/") + encodeIdSegment(storyId) + QStringLiteral("/view"),
                 Json::object());
}

QCoro::Task<QList<Json>> KorvoApi::listStoryViewers(QString storyId) {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/stories/") + encodeIdSegment(storyId) +
                                                QStringLiteral("/viewers")),
                          "viewers");
}

QCoro::Task<> KorvoApi::deleteStory(QString storyId) {
  co_await _api.deleteJson(QStringLiteral("/v1/stories/") + encodeIdSegment(storyId));
}

QCoro::Task<QList<Json>> KorvoApi::listBots() {
  co_return listOfObjects(co_await _api.getJson(QStringLiteral("/v1/bots")), "bots");
}

}  // namespace lumex
