#include "testserver/router.h"

#include <QUrl>

namespace lumex::testserver {

HttpError::HttpError(int status, const QString& code, Json extra)
    : std::runtime_error(code.toStdString()), _status(status) {
  _body = Json::object();
  _body["error"] = code.toStdString();
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) _body[it.key()] = it.value();
  }
}

QByteArray HttpRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

QString HttpRequest::bearerToken() const {
  const QByteArray value = header("Authorization").trimmed();
  static const QByteArray prefix = "Bearer ";
  if (value.size() <= prefix.size() || !value.startsWith(prefix)) return {};
  return QString::fromUtf8(value.mid(prefix.size()).trimmed());
}

std::optional<QString> HttpRequest::queryValue(const QString& name) const {
  if (!query.hasQueryItem(name)) return std::nullopt;
  QString value = query.queryItemValue(name, QUrl::FullyEncoded);
  value.replace(QLatin1Char('+'), QLatin1Char(' '));
  return QUrl::fromPercentEncoding(value.toUtf8());
}

std::optional<QString> HttpRequest::rawQueryValue(const QString& name) const {
  const QByteArray key = name.toUtf8() + '=';
  for (const QByteArray& part : rawQuery.split('&')) {
    if (part.startsWith(key)) return QUrl::fromPercentEncoding(part.mid(key.size()));
  }
  return std::nullopt;
}

const Json& HttpRequest::json() const {
  if (!_json) {
    if (body.trimmed().isEmpty()) {
      _json = Json::object();
    } else {
      auto parsed = parseJsonObject(body);
      if (!parsed) throw HttpError(400, QStringLiteral("invalid_json"));
      _json = std::move(*parsed);
    }
  }
  return *_json;
}

QString HttpRequest::requiredString(std::string_view key) const {
  const Json& body = json();
  const Json* value = member(body, key);
  if (!value || !value->is_string()) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", std::string(key)}});
  }
  return stringValue(*value);
}

std::optional<QString> HttpRequest::optionalString(std::string_view key) const {
  const Json* value = member(json(), key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", std::string(key)}});
  }
  return stringValue(*value);
}

HttpResponse HttpResponse::json(const Json& value, int status) {
  HttpResponse response;
  response.status = status;
  response.body = dumpJsonBytes(value);
  return response;
}

HttpResponse HttpResponse::error(int status, const QString& code, Json extra) {
  HttpError error(status, code, std::move(extra));
  return json(error.body(), status);
}

HttpResponse HttpResponse::bytes(QByteArray data, QByteArray contentType) {
  HttpResponse response;
  response.body = std::move(data);
  response.contentType = contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType;
  return response;
}

HttpResponse HttpResponse::file(const QString& path, QByteArray contentType) {
  HttpResponse response = bytes({}, std::move(contentType));
  response.filePath = path;
  return response;
}

QStringList pathSegments(const QString& path) {
  QStringList out;
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    out << QUrl::fromPercentEncoding(part.toUtf8());
  }
  return out;
}

void Router::add(const QByteArray& method, const QString& pattern, Access access, Handler handler) {
  Route route{method, pattern, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts),
              0,      access,  std::move(handler)};
  for (const QString& part : route.parts) {
    if (part != QLatin1String("{}")) ++route.literals;
  }
  _routes.push_back(std::move(route));
}

bool Router::matches(const Route& route, const QStringList& segments, QStringList* args) {
  if (route.parts.size() != segments.size()) return false;
  QStringList found;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    if (route.parts[i] == QLatin1String("{}")) {
      if (segments[i].isEmpty()) return false;
      found << segments[i];
    } else if (route.parts[i] != segments[i]) {
      return false;
    }
  }
  if (args) *args = found;
  return true;
}

std::optional<Router::Match> Router::match(const QByteArray& method, const QStringList& segments) const {
  const Route* best = nullptr;
  QStringList bestArgs;
  for (const Route& route : _routes) {
    QStringList args;
    if (route.method != method || !matches(route, segments, &args)) continue;
    if (!best || route.literals > best->literals) {
      best = &route;
      bestArgs = args;
    }
  }
  if (!best) return std::nullopt;
  return Match{best->access, &best->handler, bestArgs, best->pattern};
}

bool Router::pathKnown(const QStringList& segments) const {
  for (const Route& route : _routes) {
    if (matches(route, segments, nullptr)) return true;
  }
  return false;
}

}  // namespace lumex::testserver
