/*
 * Runs the realtime client against a WebSocket server on the loopback address and checks
 * connecting, back-off, queued frames, waiting and stopping. Two kinds of time are at work:
 * sockets progress through real event processing in waitUntil and processEvents, while back-off
 * delays and attempt limits pass only when a test advances the manual clock. A test therefore
 * waits for the expected state first and advances afterwards, because a timer that is not yet
 * scheduled cannot fire. The server records sockets, upgrades and frames in order of arrival,
 * which lets tests act on the newest socket and check what reached the other end.
 */
#include "core/realtime/realtime_client.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <stdexcept>

#include "support/run_task.h"

using namespace std::chrono_literals;
using lumex::Json;
using lumex::RealtimeClient;
using lumex::test::processEvents;
using lumex::test::runTask;
using lumex::test::waitUntil;

namespace {

// A loopback WebSocket server that records upgrades and frames and can stop
// listening on its port and listen on it again.
class SocketServer : public QObject {
 public:
  SocketServer() {
    connect(&_server, &QWebSocketServer::newConnection, this, [this]() {
      // One signal may stand for several pending connections, so the loop takes them until none is
      // left.
      while (QWebSocket* socket = _server.nextPendingConnection()) {
        // The sockets belong to this object and are not deleted on disconnect, so the pointers in
        // the list stay valid and last() can still report a closed state.
        socket->setParent(this);
        sockets.append(socket);
        upgrades.append(socket->request());
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { frames.append(text); });
        if (closeAtOnce) socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "refused");
      }
    });
    listen();
  }
  // A fatal gtest assertion needs a function returning void, so the constructor calls this instead
  // of asserting itself. The first call passes port 0 and the system picks a free port; later
  // calls ask for that same port, so a client's base URL still fits after a close.
  void listen() {
    ASSERT_TRUE(_server.listen(QHostAddress::LocalHost, _port));
    _port = _server.serverPort();
  }
  // Ends listening only. Sockets already accepted stay up, so a test that wants a lost connection
  // also aborts the last one.
  void close() { _server.close(); }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
  QWebSocket* last() const { return sockets.isEmpty() ? nullptr : sockets.last(); }
  bool lastOpen() const { return last() && last()->state() == QAbstractSocket::ConnectedState; }

  QList<QWebSocket*> sockets;
  QList<QNetworkRequest> upgrades;
  QStringList frames;
  // Accepts every upgrade and closes the socket at once, as a server that
  // refuses the token does.
  bool closeAtOnce = false;

 private:
  QWebSocketServer _server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
  quint16 _port = 0;
};

// The lines of one logging category that reach Qt's handler while it lives.
class CategoryLog {
 public:
  // Qt's message handler is a plain function pointer without an object, so the category and the
  // lines are static. Instances share them, and creating a second one would clear the first one's
  // lines.
  explicit CategoryLog(const char* category) {
    wanted() = category;
    lines().clear();
    _previous = qInstallMessageHandler(&CategoryLog::capture);
  }
  ~CategoryLog() { qInstallMessageHandler(_previous); }
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  static QByteArray& wanted() {
    static QByteArray category;
    return category;
  }
  // Messages are not passed on to the previous handler, so lines of other categories are dropped
  // while this object lives.
  static void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category && wanted() == context.category) lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

class RealtimeClientTest : public ::testing::Test {
 protected:
  // The token callback reads the fixture's field at each call, so a test can change the token
  // between two attempts. The client must not outlive the fixture.
  std::unique_ptr<RealtimeClient> makeClient(const QString& baseUrl) {
    return std::make_unique<RealtimeClient>(
        baseUrl, [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
        clock);
  }

  // Waits until the client has given up an attempt and scheduled the next.
  void expectReconnectIn(RealtimeClient& client, std::chrono::milliseconds delay) {
    ASSERT_TRUE(waitUntil([&] { return client.isReconnectScheduled() && !client.isConnecting(); }));
    // A single timer means that the failed attempt left no time limit of its own behind and that
    // the reconnection was not scheduled twice.
    EXPECT_EQ(clock.pendingTimers(), 1);
    EXPECT_EQ(clock.nextTimerIn(), delay);
  }

  lumex::ManualClock clock;
  std::optional<QString> token = QStringLiteral("tok-1");
  SocketServer server;
};

TEST(RealtimeAddress, DerivedFromTheApiBaseUrl) {
  // An explicit port is kept, but a path in the base URL is replaced: "/some/path" does not appear
  // in the result.
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://api.lumex.chat", "wss://api.lumex.chat/v1/ws"},
      {"https://api.lumex.chat:8443/some/path", "wss://api.lumex.chat:8443/v1/ws"},
      {"http://127.0.0.1:8765", "ws://127.0.0.1:8765/v1/ws"},
      {"http://10.0.0.2/", "ws://10.0.0.2/v1/ws"},
  };
  for (const auto& [base, expected] : cases) EXPECT_EQ(RealtimeClient::wsUri(base).toString(), expected);
}

TEST_F(RealtimeClientTest, ConnectsWithTheBearerAndPublishesOnlyJsonObjects) {
  auto client = makeClient(server.baseUrl());
  QList<Json> events;
  QObject::connect(client.get(), &RealtimeClient::events,
                   [&events](const Json& event) { events.append(event); });

  runTask(client->start());
  ASSERT_TRUE(client->isConnected());
  // The client can be up before the server has reported its side of the connection, and until then
  // last() is null.
  ASSERT_TRUE(waitUntil([&] { return server.lastOpen(); }));
  EXPECT_EQ(server.upgrades.last().url().path(), "/v1/ws");
  EXPECT_EQ(server.upgrades.last().rawHeader("Authorization"), "Bearer tok-1");

  server.last()->sendTextMessage("[1,2]");
  // The content is a valid object, so only the binary frame type can be the reason it is not
  // published.
  server.last()->sendBinaryMessage(R"({"type":"binary"})");
  server.last()->sendTextMessage("not json");
  server.last()->sendTextMessage("\"text\"");
  // An object whose payload is nested 100,000 arrays deep: a parser that recurses without a limit
  // could exhaust the stack here.
  server.last()->sendTextMessage(R"({"type":"sync","payload":)" + QString(100'000, '[') +
                                 QString(100'000, ']') + "}");
  // Frames arrive in the order sent, so once this one is published the earlier ones have been
  // handled, and a single event proves they were dropped.
  server.last()->sendTextMessage(R"({"type":"connected","n":1})");
  ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
  processEvents();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0], Json({{"type", "connected"}, {"n", 1}}));
  EXPECT_TRUE(client->isConnected());
  EXPECT_TRUE(server.lastOpen());
  EXPECT_EQ(server.sockets.size(), 1);
  EXPECT_FALSE(client->isReconnectScheduled());
}

TEST_F(RealtimeClientTest, BacksOffOneTwoFourEightSixteenThenThirtyAndStartsOverAfterASuccess) {
  server.close();
  auto client = makeClient(server.baseUrl());
  runTask(client->start());
  // Nothing listens on the port, so each advance fires the timer and starts an attempt that fails,
  // leading to the next delay.
  for (const auto delay : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
    expectReconnectIn(*client, delay);
    clock.advance(delay);
  }
  expectReconnectIn(*client, 30s);

  server.listen();
  clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  EXPECT_EQ(clock.pendingTimers(), 0);
  // No frame has been exchanged, so it is the time spent connected that resets the ladder here.
  clock.advance(RealtimeClient::stableAfter);

  // One loss: Qt reports it as an error and as a disconnect, yet the wait is
  // the first step of the ladder, not the second.
  server.close();
  server.last()->abort();
  expectReconnectIn(*client, 1s);
  clock.advance(1s);
  expectReconnectIn(*client, 2s);
}

TEST_F(RealtimeClientTest, ASocketClosedAtOnceKeepsBackingOffUntilAFrameArrives) {
  server.closeAtOnce = true;
  auto client = makeClient(server.baseUrl());
  runTask(client->start());
  for (const auto delay : {1s, 2s, 4s, 8s}) {
    expectReconnectIn(*client, delay);
    clock.advance(delay);
  }
  expectReconnectIn(*client, 16s);
  // The start and the four timers of 1, 2, 4 and 8 s make five attempts.
  EXPECT_EQ(server.sockets.size(), 5) << "each attempt was accepted";

  // Up for less than ten seconds without a frame: still no success.
  server.closeAtOnce = false;
  clock.advance(16s);
  ASSERT_TRUE(waitUntil([&] { return client->isConnected() && server.lastOpen(); }));
  // One millisecond short of the limit, so the ladder goes on from 16 s to 30 s.
  clock.advance(RealtimeClient::stableAfter - 1ms);
  server.last()->abort();
  expectReconnectIn(*client, 30s);

  // A first frame makes the connection a success at once.
  clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return client->isConnected() && server.lastOpen(); }));
  bool heard = false;
  QObject::connect(client.get(), &RealtimeClient::events, [&heard](const Json&) { heard = true; });
  server.last()->sendTextMessage(R"({"type":"connected"})");
  // Aborting before the client has handled the frame could lose it, and the back-off would not be
  // reset.
  ASSERT_TRUE(waitUntil([&] { return heard; }));
  server.last()->abort();
  expectReconnectIn(*client, 1s);
}

TEST_F(RealtimeClientTest, FramesGivenWhileDownWaitForTheTimerAndGoOutInOrderFirst) {
  server.close();
  auto client = makeClient(server.baseUrl());
  runTask(client->start());
  expectReconnectIn(*client, 1s);

  for (int i = 1; i <= 3; ++i) client->send(Json{{"type", "call"}, {"n", i}});
  processEvents();
  EXPECT_FALSE(client->isConnecting()) << "a scheduled reconnection is not hurried by a frame";

  server.listen();
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  // Given after the connection is up, this frame must still come out behind the three queued ones.
  client->send(Json{{"type", "call"}, {"n", 4}});
  ASSERT_TRUE(waitUntil([&] { return server.frames.size() == 4; }));
  EXPECT_EQ(server.frames, QStringList({R"({"type":"call","n":1})", R"({"type":"call","n":2})",
                                        R"({"type":"call","n":3})", R"({"type":"call","n":4})"}));
}

TEST_F(RealtimeClientTest, AFrameWhileIdleStartsAnAttempt) {
  auto client = makeClient(server.baseUrl());
  client->enqueue(Json{{"dropped", true}});  // stopped: dropped
  // The optional now holds an empty string rather than nothing. The client counts that as no
  // token, so after the start it is running but idle, with no reconnection scheduled.
  token = QString();
  runTask(client->start());
  EXPECT_FALSE(client->isConnected());
  token = QStringLiteral("tok-2");
  // This frame starts the attempt itself, and the token is read again for it, hence "tok-2" in the
  // upgrade.
  client->enqueue(Json{{"n", 1}});
  ASSERT_TRUE(waitUntil([&] { return server.frames.size() == 1; }));
  EXPECT_EQ(server.frames, QStringList({R"({"n":1})"}));
  EXPECT_EQ(server.upgrades.last().rawHeader("Authorization"), "Bearer tok-2");
}

TEST_F(RealtimeClientTest, WithoutATokenNothingConnectsNothingIsScheduledAndWaitersGetFalse) {
  token = QString();
  auto client = makeClient(server.baseUrl());
  runTask(client->start());
  EXPECT_FALSE(client->isConnected());
  EXPECT_FALSE(client->isReconnectScheduled());
  EXPECT_EQ(clock.pendingTimers(), 0);
  // The manual clock does not move here, so the answer cannot come from the 15 s running out.
  EXPECT_FALSE(runTask(client->waitForConnection(15s), 5s));
  processEvents();
  EXPECT_TRUE(server.sockets.isEmpty());
}

TEST_F(RealtimeClientTest, AnUnreadableSessionConnectsNothingAndLeavesALineInTheLog) {
  CategoryLog log("lumex.net");
  RealtimeClient client(
      server.baseUrl(),
      []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("secure store locked");
        // Never reached, but the co_return makes the lambda a coroutine, so the exception travels
        // in the task instead of leaving the call directly.
        co_return std::nullopt;
      },
      clock);
  runTask(client.start());
  EXPECT_FALSE(client.isConnected());
  EXPECT_FALSE(client.isReconnectScheduled());
  ASSERT_EQ(log.lines().size(), 1) << log.lines().join(u'\n').toStdString();
  EXPECT_TRUE(log.lines().first().contains(QStringLiteral("read the realtime token")));
  EXPECT_TRUE(log.lines().first().contains(QStringLiteral("secure store locked")));
}

TEST_F(RealtimeClientTest, WaitForConnectionYieldsTrueOnceUp) {
  auto client = makeClient(server.baseUrl());
  EXPECT_FALSE(runTask(client->waitForConnection())) << "a stopped client never connects";
  runTask(client->start());
  EXPECT_TRUE(runTask(client->waitForConnection()));
  runTask(client->stop());
  EXPECT_FALSE(runTask(client->waitForConnection()));
}

TEST_F(RealtimeClientTest, AnUnansweredUpgradeGivesUpAfterTenSecondsAndAWaitAllowsOneMoreAttempt) {
  QTcpServer silent;  // accepts connections and never answers the upgrade
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  auto client = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
  // The task is kept rather than run to its end, since it cannot finish until the clock is
  // advanced.
  auto starting = client->start();
  auto waiting = client->waitForConnection(15s);
  ASSERT_TRUE(client->isConnecting());

  clock.advance(9'999ms);
  EXPECT_TRUE(client->isConnecting());
  clock.advance(1ms);  // the first attempt gives up; the waiter tries once more
  runTask(std::move(starting));
  ASSERT_TRUE(client->isConnecting());
  // The clock is now at 20 s, past both the waiter's 15 s and the second attempt's limit.
  clock.advance(10s);
  EXPECT_FALSE(runTask(std::move(waiting), 1s));
  // Two attempts have failed, yet the expected wait is the first step, not 2 s.
  expectReconnectIn(*client, 1s);
}

TEST_F(RealtimeClientTest, StopDuringAnAttemptFailsWaitersEmptiesTheOutboxAndClosesALateSocket) {
  auto client = makeClient(server.baseUrl());
  auto starting = client->start();  // the attempt is under way
  ASSERT_TRUE(client->isConnecting());
  auto waiting = client->waitForConnection(15s);
  client->enqueue(Json{{"lost", true}});

  // The stop comes before the starting task is awaited, while the upgrade may still complete on
  // the server's side.
  runTask(client->stop());
  EXPECT_FALSE(runTask(std::move(waiting), 1s)) << "waiters learn at once";
  runTask(std::move(starting));
  EXPECT_FALSE(client->isConnected());
  EXPECT_FALSE(client->isReconnectScheduled());
  // Requiring a recorded socket keeps the check from passing before the server has seen the
  // connection at all.
  ASSERT_TRUE(waitUntil([&] { return !server.sockets.isEmpty() && !server.lastOpen(); }))
      << "the socket that opened after the stop is closed";
  EXPECT_TRUE(server.frames.isEmpty());

  // A later start does not send what was queued before the stop.
  runTask(client->start());
  ASSERT_TRUE(client->isConnected());
  client->send(Json{{"after", true}});
  ASSERT_TRUE(waitUntil([&] { return server.frames.size() == 1; }));
  EXPECT_EQ(server.frames.first(), R"({"after":true})");
}

}  // namespace
