/*
 * Keeps an ordered list of fault rules and picks the one that applies to a request. Control JSON
 * becomes a checked FaultRule in fromJson, add compiles its path into a pattern, and take finds
 * the first matching rule and uses up one of its counts. The injector only picks rules; delaying,
 * replacing or withholding the answer is left to the caller.
 */
#include "testserver/fault_injector.h"

#include "testserver/router.h"

namespace lumex::testserver {

FaultRule FaultInjector::fromJson(const Json& body) {
  FaultRule rule;
  const QString path = textOr(body, "path", {});
  if (!body.contains("path") || !body["path"].is_string() || !path.startsWith(QLatin1Char('/'))) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "path"}});
  }
  rule.path = path;
  rule.method = textOr(body, "method", {}).toUpper().toUtf8();
  if (body.contains("count")) {
    const auto count = integerValue(body, "count");
    if (!count || *count < 1 || *count > 1'000'000) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "count"}});
    }
    rule.remaining = static_cast<int>(*count);
  }
  if (body.contains("status")) {
    const auto status = integerValue(body, "status");
    if (!status || *status < 100 || *status > 599) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "status"}});
    }
    rule.status = static_cast<int>(*status);
  }
  if (const Json* value = member(body, "body")) {
    // A string is sent as is (plain-text answers); anything else as JSON.
    rule.body = value->is_string() ? stringValue(*value).toUtf8() : dumpJsonBytes(*value);
    if (value->is_string()) rule.contentType = "text/plain";
  }
  // Read after the body, so an explicit contentType replaces the text/plain that a string body
  // sets.
  if (const Json* value = member(body, "contentType"); value && value->is_string()) {
    rule.contentType = stringValue(*value).toUtf8();
  }
  if (body.contains("delayMs")) {
    const auto delay = integerValue(body, "delayMs");
    if (!delay || *delay < 0 || *delay > 600'000) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "delayMs"}});
    }
    rule.delayMs = static_cast<int>(*delay);
  }
  rule.silent = isTrue(body, "silent");
  // A rule must have an effect: a body without a status, silent or a delay above 0 is refused, and
  // the error names status.
  if (!rule.status && !rule.silent && rule.delayMs == 0) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "status"}});
  }
  return rule;
}

void FaultInjector::add(FaultRule rule) {
  QString expression = QRegularExpression::escape(rule.path);
  expression.replace(QStringLiteral("\\*"), QStringLiteral(".*"));
  Entry entry{std::move(rule), QRegularExpression(QRegularExpression::anchoredPattern(expression))};
  _rules.push_back(std::move(entry));
}

std::vector<FaultInjector::Entry>::iterator FaultInjector::find(const QByteArray& method,
                                                                const QString& path) {
  return std::find_if(_rules.begin(), _rules.end(), [&](const Entry& entry) {
    return (entry.rule.method.isEmpty() || entry.rule.method == method) &&
           entry.pattern.match(path).hasMatch();
  });
}

std::optional<FaultRule> FaultInjector::take(const QByteArray& method, const QString& path) {
  auto it = find(method, path);
  if (it == _rules.end()) return std::nullopt;
  // Copied before the count goes down, because erase destroys the entry. A rule with a count of 1
  // is handed out once and is then gone.
  FaultRule taken = it->rule;
  if (--it->rule.remaining <= 0) _rules.erase(it);
  return taken;
}

Json FaultInjector::list() const {
  Json out = Json::array();
  for (const Entry& entry : _rules) {
    Json item = Json::object();
    item["method"] = entry.rule.method.toStdString();
    item["path"] = entry.rule.path.toStdString();
    item["remaining"] = entry.rule.remaining;
    if (entry.rule.status) item["status"] = *entry.rule.status;
    item["delayMs"] = entry.rule.delayMs;
    item["silent"] = entry.rule.silent;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace lumex::testserver
