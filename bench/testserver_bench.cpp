// The test server with a data folder against the same server in memory:
// opaque message posts over one kept-alive connection with 1 000 and with
// 100 000 stored messages (in the chat posted to) and 10 000 users, and a
// by-id message fetch at 100 000. Each configuration gets a fresh server
// per repetition; the medians are printed. The server runs on the main
// thread, the client (blocking sockets, one connection) on another.
//
//   testserver_bench [repetitions=5] [posts=2000]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "testserver/server_core.h"
#include "testserver/test_server.h"

using namespace lumex::testserver;

namespace {

// Seeded again for each server. makeServer pads the index to seven digits after "+7999", so
// numbers stay distinct up to 10 000 000 users; the chat needs at least two.
constexpr int kUsers = 10'000;

// Members are destroyed in reverse order, so the server goes before the temporary folder that
// holds its data. `dir` stays null for a server in memory.
struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<TestServer> server;
  QByteArray token;
  QByteArray chatId;
  QByteArray oldMessageId;
};

// Fills the store directly rather than over HTTP, so 100 000 messages need no requests. It runs
// before the event loop turns for any client, and a server that cannot start ends the whole run.
Fixture makeServer(bool withData, int storedMessages) {
  Fixture f;
  TestServerOptions options;
  if (withData) {
    f.dir = std::make_unique<QTemporaryDir>();
    options.dataDir = f.dir->path();
  }
  f.server = std::make_unique<TestServer>(options);
  if (!f.server->start()) {
    std::fprintf(stderr, "cannot start: %s\n", qPrintable(f.server->errorText()));
    std::exit(1);
  }
  ServerStore& store = f.server->core().store;
  std::vector<QString> userIds;
  for (int i = 0; i < kUsers; ++i) {
    UserRecord& user = store.createUser(QStringLiteral("+7999%1").arg(i, 7, 10, QLatin1Char('0')),
                                        QStringLiteral("User %1").arg(i));
    DeviceRecord& device = store.createDevice(user.id, QStringLiteral("Linux"));
    // Only the first user's token is kept: that user is a member of the chat below, and every
    // request is sent as them.
    if (i == 0) f.token = device.token.toUtf8();
    userIds.push_back(user.id);
  }
  ChatRecord chat;
  chat.id = ServerStore::newId(QStringLiteral("direct_"));
  chat.type = QStringLiteral("direct");
  chat.memberUserIds = {userIds[0], userIds[1]};
  chat.directKey = userIds[0] + QLatin1Char(':') + userIds[1];
  chat.createdMicros = store.stampMicros();
  f.chatId = chat.id.toUtf8();
  store.touch("chats", chat.id);
  store.chats.emplace(chat.id, chat);
  for (int i = 0; i < storedMessages; ++i) {
    MessageRecord m;
    m.id = QStringLiteral("seed-%1").arg(i);
    m.chatId = chat.id;
    // The two members take turns as sender: even numbers are user 0's, odd ones user 1's.
    m.senderUserId = userIds[i % 2];
    m.ciphertext = QStringLiteral("b3BhcXVlIGNpcGhlcnRleHQgb2YgYSBtZXNzYWdl");
    m.algorithm = QStringLiteral("signal-ratchet-v1");
    m.keyId = QStringLiteral("k");
    m.iv = QStringLiteral("MQ==");
    m.messageType = QStringLiteral("text");
    m.createdMicros = store.stampMicros();
    store.addMessage(std::move(m));
  }
  // A message a third of the way into the history, far from the newest: 100 000 stored gives
  // "seed-33333". It exists only if at least one message was seeded.
  f.oldMessageId = "seed-" + QByteArray::number(storedMessages / 3);
  f.server->core().persist(true);
  // The seeding itself is folded into the database before anything is timed.
  if (withData && !f.server->core().database->waitFolded()) {
    std::fprintf(stderr, "cannot fold the seeded state\n");
    std::exit(1);
  }
  return f;
}

// Runs `work` on a client thread while the server's event loop turns.
void runClient(const std::function<void()>& work) {
  // Atomic because the client thread sets it while this thread reads it in the loop below.
  std::atomic<bool> done{false};
  std::thread client([&] {
    work();
    // Set before the empty call is posted: that call wakes an event loop asleep in
    // WaitForMoreEvents, which must then find the flag true.
    done = true;
    QMetaObject::invokeMethod(
        qApp, [] {}, Qt::QueuedConnection);
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // After the join, whatever `work` wrote through its captures can be read here without a lock.
  client.join();
}

// Sends one request and reads its whole answer; answers the status.
int exchange(QTcpSocket& socket, const QByteArray& request) {
  socket.write(request);
  socket.flush();
  // Starts empty on each call, so a connection carries one request at a time: the next is sent
  // only after the whole answer is in.
  QByteArray buffer;
  while (true) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end >= 0) {
      const qsizetype at = buffer.indexOf("Content-Length: ");
      // 16 is the length of "Content-Length: ". Without that header the body counts as empty and
      // the answer is complete at the blank line.
      const qint64 length =
          at >= 0 ? buffer.mid(at + 16, buffer.indexOf("\r\n", at) - at - 16).toLongLong() : 0;
      // The 4 skips the blank line's "\r\n\r\n": with `end` at 80 and a length of 20, it waits for
      // 104 bytes. In "HTTP/1.1 200 OK" the status is the three characters from offset 9.
      if (buffer.size() >= end + 4 + length) return buffer.mid(9, 3).toInt();
    }
    // The client thread runs no event loop, so this call does the reading. The ten seconds limit
    // each wait, not the whole answer; 0 matches no status and counts as a failure.
    if (!socket.waitForReadyRead(10'000)) return 0;
    buffer += socket.readAll();
  }
}

QByteArray request(const QByteArray& method, const QByteArray& path, quint16 port, const QByteArray& token,
                   const QByteArray& body = {}) {
  return method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
         "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\n\r\n" + body;
}

// CPU time of the calling thread, in µs.
double threadCpuMicros() {
  // This clock stands still while the thread sleeps, so waiting for the client costs nothing. It
  // must be read on the thread being measured.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// Messages per second over one kept-alive connection; `serverMicros` gets
// the server thread's CPU time per post.
double postRate(const Fixture& f, int posts, int* failures, double* serverMicros) {
  const quint16 port = f.server->port();
  double rate = 0;
  // Taken outside the client's lambda, on the main thread, where the server runs.
  const double before = threadCpuMicros();
  runClient([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    const QByteArray path = "/v1/chats/" + f.chatId + "/messages";
    // These posts are left out of the rate, but their failures count. The divisor of
    // `*serverMicros` below repeats this 100, so change both together.
    const int warmup = 100;
    QElapsedTimer timer;
    for (int i = 0; i < warmup + posts; ++i) {
      if (i == warmup) timer.start();
      // The index gives each post its own id within this server.
      const QByteArray body = R"({"id":"bench-)" + QByteArray::number(i) +
                              R"(","ciphertext":"b3BhcXVlIGNpcGhlcnRleHQ=","algorithm":"signal-ratchet-v1",)"
                              R"("keyId":"k","iv":"MQ==","messageType":"text"})";
      if (exchange(socket, request("POST", path, port, f.token, body)) != 200) ++*failures;
    }
    rate = posts / (timer.nsecsElapsed() / 1e9);
  });
  // Warm-up included: a rough figure, for where the time goes.
  *serverMicros = (threadCpuMicros() - before) / (posts + 100);
  return rate;
}

// Median time of one by-id fetch, in ms.
double byIdMs(const Fixture& f, int fetches, int* failures) {
  const quint16 port = f.server->port();
  std::vector<double> times;
  runClient([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    const QByteArray path = "/v1/chats/" + f.chatId + "/messages?ids=" + f.oldMessageId;
    for (int i = 0; i < fetches; ++i) {
      // A new timer per fetch, so each entry is one round trip as the client sees it.
      QElapsedTimer timer;
      timer.start();
      if (exchange(socket, request("GET", path, port, f.token)) != 200) ++*failures;
      times.push_back(timer.nsecsElapsed() / 1e6);
    }
  });
  std::sort(times.begin(), times.end());
  // Needs at least one fetch; for 500 it takes index 250, the upper of the two middle values.
  return times[times.size() / 2];
}

// Takes a copy, so sorting leaves the caller's vector in run order. The input must not be empty;
// five values give index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Text that is not a number reads as 0 and is raised to the minimum, 1 repetition or 100 posts;
  // the defaults apply only when the argument is absent.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int posts = argc > 2 ? std::max(100, std::atoi(argv[2])) : 2000;
  int failures = 0;
  std::vector<double> memorySmall, dataSmall, memoryLarge, dataLarge, fetchMs;
  std::vector<double> memoryCpu, dataCpu;  // server thread µs per post, both store sizes
  for (int rep = 0; rep < repetitions; ++rep) {
    for (const int stored : {1'000, 100'000}) {
      for (const bool withData : {false, true}) {
        // Lives for one pass of the loop, so one server is gone before the next is seeded.
        Fixture f = makeServer(withData, stored);
        double cpu = 0;
        const double rate = postRate(f, posts, &failures, &cpu);
        (withData ? dataCpu : memoryCpu).push_back(cpu);
        auto& into =
            stored == 1'000 ? (withData ? dataSmall : memorySmall) : (withData ? dataLarge : memoryLarge);
        into.push_back(rate);
        // Runs on the server that just took the posts, so the chat holds those and the warm-up as
        // well as the seeded messages.
        if (withData && stored == 100'000) fetchMs.push_back(byIdMs(f, 500, &failures));
        std::printf("rep %d  %6d stored  %-6s  %7.0f posts/s  server thread %5.1f µs CPU per post\n", rep + 1,
                    stored, withData ? "data" : "memory", rate, cpu);
        std::fflush(stdout);
      }
    }
  }
  const double ms = median(memorySmall), ds = median(dataSmall), ml = median(memoryLarge),
               dl = median(dataLarge);
  std::printf("\nmedians over %d repetitions of %d posts (%d users):\n", repetitions, posts, kUsers);
  std::printf("  1 000 stored:   memory %.0f/s, data %.0f/s, data/memory %.2f (goal >= 0.7)\n", ms, ds,
              ds / ms);
  std::printf("  100 000 stored: memory %.0f/s, data %.0f/s, data/memory %.2f (goal >= 0.7)\n", ml, dl,
              dl / ml);
  std::printf("  data 100 000 / data 1 000: %.2f (goal >= 0.9)\n", dl / ds);
  std::printf("  server thread CPU per post: memory %.1f µs, data %.1f µs\n", median(memoryCpu),
              median(dataCpu));
  std::printf("  by-id fetch at 100 000 (data): median %.3f ms (goal <= 1 ms)\n", median(fetchMs));
  std::printf("  failed requests: %d\n", failures);
  // Only failed requests change the exit code; a missed goal is just printed.
  return failures == 0 ? 0 : 1;
}
