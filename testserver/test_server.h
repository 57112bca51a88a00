#pragma once
// The loopback server that speaks the client's API under "/v1" and "/v1/ws",
// in memory. Tests start it in-process on a free port; the lumex-testserver
// program runs it for people trying the app.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "core/json/json.h"

namespace lumex {
class Clock;
}

namespace lumex::testserver {

struct TestServerOptions {
  // The "/__test/" control surface; never on unless asked for.
  bool enableControl = false;
  // Source of "now" for codes, stories and timestamps (the process clock when
  // null). The control surface can move server time on top of it.
  Clock* clock = nullptr;
  int maxDevices = 3;
  int codeRequestsPerHour = 3;
  int maxCodeAttempts = 5;
  qint64 codeLifetimeSec = 20 * 60;
  qint64 authBlockSec = 24 * 60 * 60;
  // Unregistered phones must give an e-mail before a code is sent.
  bool emailRequiredForNewUsers = false;
  qint64 maxUploadBytes = 104'857'600;
  qint64 maxJsonBodyBytes = 1 << 20;
  // Told about every sign-in code issued (the program prints them).
  std::function<void(const QString& phone, const QString& code)> onCodeIssued;
};

class ServerCore;

class TestServer : public QObject {
  Q_OBJECT
 public:
  explicit TestServer(TestServerOptions options = {}, QObject* parent = nullptr);
  ~TestServer() override;

  // Listens on 127.0.0.1; port 0 picks a free one.
  bool start(quint16 port = 0);
  quint16 port() const { return _port; }
  // "http://127.0.0.1:<port>"
  QUrl baseUrl() const;

  // Conveniences for in-process tests.
  std::optional<QString> lastSignInCode(const QString& phone) const;
  std::optional<QString> lastEmailCode(const QString& phone) const;
  void reset();
  // Moves server time forward (codes and stories expire by it).
  void advanceClock(qint64 seconds);
  int connectedSockets() const;
  // Every stored message of a chat, as the control surface lists them.
  Json storedMessages(const QString& chatId) const;

  ServerCore& core() { return *_core; }

 private:
  std::unique_ptr<ServerCore> _core;
  class HttpFront;
  std::unique_ptr<HttpFront> _front;
  quint16 _port = 0;
};

}  // namespace lumex::testserver
