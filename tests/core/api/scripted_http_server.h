#pragma once
// A loopback HTTP/1.1 server that answers from a script and records every
// request, for checking exactly what the client puts on the wire and how it
// reads answers the real server never gives (odd charsets, reason phrases,
// silence).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

#include "base/json/json.h"

class QTcpServer;
class QTcpSocket;

namespace lumex::test {

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                      // path and query as sent
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;

  QByteArray path() const {
    return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
  }
  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
  Json json() const;
};

struct ScriptedResponse {
  int status = 200;
  QByteArray reason = "OK";
  QByteArray contentType = "application/json";
  QByteArray body = "{}";
  QList<std::pair<QByteArray, QByteArray>> headers;  // further headers
  bool silent = false;                               // never answer

  static ScriptedResponse json(int status, const Json& body, QByteArray reason = {});
};

class ScriptedHttpServer : public QObject {
 public:
  ScriptedHttpServer();
  ~ScriptedHttpServer() override;

  QString baseUrl() const;
  // Answers the next requests in order; when the script runs out, the
  // handler (if any) answers, else 200 "{}".
  void enqueue(ScriptedResponse response) { _script.push_back(std::move(response)); }
  std::function<ScriptedResponse(const RecordedRequest&)> handler;

  const QList<RecordedRequest>& requests() const { return _requests; }
  void clearRequests() { _requests.clear(); }

 private:
  void onReadable(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const RecordedRequest& request);

  QTcpServer* _server;
  QHash<QTcpSocket*, QByteArray> _buffers;
  std::deque<ScriptedResponse> _script;
  QList<RecordedRequest> _requests;
};

}  // namespace lumex::test
