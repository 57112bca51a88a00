#pragma once
// The loopback server that speaks the client's API under "/v1" and "/v1/ws",
// in memory. Tests start it in-process on a free port; the lumex-testserver
// program runs it for people trying the app.

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"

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
  // Largest request head (request line and headers) taken.
  qint64 maxHeaderBytes = 16 * 1024;
  // A connection that sends nothing (or stalls mid-request) this long is closed.
  int idleTimeoutMs = 60'000;
  // A request body must be in within this long of its head, however it
  // trickles in.
  int bodyDeadlineMs = 120'000;
  // An unanswered call ends with "timeout" after this long.
  int ringTimeoutSec = 45;
  // A call whose device's socket closed ends ("connection_lost") when the
  // device has not come back within this long.
  int callLostGraceSec = 15;
  // ICE candidates relayed per call from each of its two devices; later
  // ones are dropped.
  int maxRelayedIcePerDevice = 200;
  // What POST /v1/calls/turn-credentials lists: "URL" or "URL,username,credential"
  // each; empty gives a loopback STUN entry (see README.md).
  QStringList iceServers;
  // Where the state and uploaded files are kept across restarts; empty keeps
  // the state in memory and uploads in a temporary folder.
  QString dataDir;
  // Told one line per request: time, method, path without query, status,
  // time taken. Never a token or a code.
  std::function<void(const QString& line)> onRequestLogged;
  // Told about every sign-in code issued (the program prints them).
  std::function<void(const QString& phone, const QString& code)> onCodeIssued;
};

class ServerCore;
class HttpFront;

class TestServer : public QObject {
  Q_OBJECT
 public:
  explicit TestServer(TestServerOptions options = {}, QObject* parent = nullptr);
  ~TestServer() override;

  // Loads the data folder, if any, and listens on 127.0.0.1; port 0 picks a
  // free one. On failure `errorText()` says why.
  bool start(quint16 port = 0);
  QString errorText() const { return _error; }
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
  // The bytes of an uploaded file.
  std::optional<QByteArray> storedFileBytes(const QString& fileId) const;

  ServerCore& core() { return *_core; }

 private:
  std::unique_ptr<QTemporaryDir> _scratch;
  std::unique_ptr<QLockFile> _lock;
  QString _error;
  std::unique_ptr<ServerCore> _core;
  std::unique_ptr<HttpFront> _front;
  QTimer* _housekeeping = nullptr;
  quint16 _port = 0;
};

}  // namespace lumex::testserver
