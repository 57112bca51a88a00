/*
 * Brings incoming-call data of loose shape into one fixed form, and answers the native call
 * screen's requests with tasks that finish at once. The class has no state, so its calls need no
 * order.
 */
#include "features/calls/data/callkit_service.h"

namespace lumex {

namespace {

// Keys are tried in the order given, so for {"callId", "id"} the "id" counts only when "callId"
// yields no text.
QString firstText(const Json& data, std::initializer_list<std::string_view> keys, const QString& fallback) {
  for (std::string_view key : keys) {
    if (std::optional<QString> text = optionalText(data, key)) return *text;
  }
  return fallback;
}

bool videoFlag(const Json& data) {
  const Json* value = member(data, "video");
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Only one is true among numbers: 1 and 1.0 give true, 2 gives false.
  if (value->is_number_integer()) return value->get<qint64>() == 1;
  if (value->is_number()) return value->get<double>() == 1.0;
  const QString text = textForm(*value);
  return text == QStringLiteral("true") || text == QStringLiteral("1");
}

}  // namespace

Json CallkitService::normalizeCallData(const Json& data) {
  // All five keys are always written, so readers find an empty text, the default name or false
  // instead of a missing member.
  Json out = Json::object();
  out["callId"] = toJson(firstText(data, {"callId", "id"}, QString()));
  out["chatId"] = toJson(firstText(data, {"chatId"}, QString()));
  out["fromUserId"] = toJson(firstText(data, {"fromUserId"}, QString()));
  out["fromDisplayName"] = toJson(firstText(data, {"fromDisplayName", "title"}, QStringLiteral("Звонок")));
  out["video"] = videoFlag(data);
  return out;
}

QCoro::Task<> CallkitService::reportSystemCall(QString, bool) { co_return; }

QCoro::Task<bool> CallkitService::isIncomingUiVisible(QString) { co_return false; }

QCoro::Task<> CallkitService::endAllCalls() { co_return; }

}  // namespace lumex
