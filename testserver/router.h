#pragma once
// Requests, answers and the route table of the test server. Handlers are plain
// functions of a parsed request; errors are thrown as HttpError and become a
// JSON body {"error": "<code>", ...}.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/json/json.h"

namespace lumex::testserver {

class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const QString& code, Json extra = Json::object());
  int status() const { return _status; }
  const Json& body() const { return _body; }

 private:
  int _status;
  Json _body;
};

struct HttpRequest {
  QByteArray method;
  QString path;          // as received, still percent-encoded
  QStringList segments;  // path segments, percent-decoded
  QByteArray rawQuery;   // as received
  QUrlQuery query;
  QByteArray body;
  // Upload bodies are on disk instead: the file, while the request runs.
  QString bodyFile;
  QList<QPair<QByteArray, QByteArray>> headers;
  QStringList args;  // the segments matched by "{}" in the route pattern
  QString userId;    // the signed-in caller, for routes that need a bearer
  QString deviceId;

  QByteArray header(const QByteArray& name) const;
  QString bearerToken() const;
  // Query value, decoded as a form component ("+" is a space).
  std::optional<QString> queryValue(const QString& name) const;
  // The raw text of a query value, percent-decoded but with "+" kept, for
  // values that clients append unencoded.
  std::optional<QString> rawQueryValue(const QString& name) const;

  // The body as a JSON object; an empty body reads as {}. Throws 400
  // "invalid_json" for anything else.
  const Json& json() const;
  // Member readers that throw 400 "bad_request" naming the field.
  QString requiredString(std::string_view key) const;
  std::optional<QString> optionalString(std::string_view key) const;

 private:
  mutable std::optional<Json> _json;
};

struct HttpResponse {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  // Sent from this file instead of `body`, read as it goes out.
  QString filePath;

  static HttpResponse json(const Json& value, int status = 200);
  static HttpResponse error(int status, const QString& code, Json extra = Json::object());
  static HttpResponse bytes(QByteArray data, QByteArray contentType);
  static HttpResponse file(const QString& path, QByteArray contentType);
};

using Handler = std::function<HttpResponse(HttpRequest&)>;

enum class Access {
  open,      // no bearer needed
  signedIn,  // a valid, unrevoked device token
  control,   // the test control surface
};

class Router {
 public:
  // `pattern` is a path whose "{}" segments match any one segment; literal
  // segments win over "{}" when two routes match.
  void add(const QByteArray& method, const QString& pattern, Access access, Handler handler);

  struct Match {
    Access access;
    const Handler* handler;
    QStringList args;
    QString pattern;
  };
  std::optional<Match> match(const QByteArray& method, const QStringList& segments) const;
  // True when some route has this path under another method.
  bool pathKnown(const QStringList& segments) const;

 private:
  struct Route {
    QByteArray method;
    QString pattern;
    QStringList parts;
    int literals = 0;
    Access access;
    Handler handler;
  };
  static bool matches(const Route& route, const QStringList& segments, QStringList* args);
  std::vector<Route> _routes;
};

// Splits a path into percent-decoded segments (no empty leading segment).
QStringList pathSegments(const QString& path);

}  // namespace lumex::testserver
