// The kept-alive line for small requests: its reader of answers, fed in
// pieces of every size, and the line under the API client against servers
// that answer, close, stall or talk nonsense.

#include "core/api/http_line.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <vector>

#include "core/api/api_client.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using lumex::ApiClient;
using lumex::HttpAnswer;
using lumex::HttpAnswerReader;
using lumex::Json;
using lumex::test::runTask;
using lumex::test::waitUntil;

namespace {

// ---- The reader ----

struct Expected {
  int status;
  QByteArray body;
  bool closeAfter = false;
  // Left empty, this field and the reason are not compared, so a case names them only where they
  // matter.
  QByteArray contentType = {};
  QByteArray reason = {};
};

struct ReadCase {
  const char* name;
  QByteArray input;
  std::vector<Expected> answers;
  // Whether the stream ends after the input (answers read to the end).
  bool ends = false;
};

// Feeds the input in steps of `piece` bytes and then collects every finished answer. The last step
// is cut to what is left: ten bytes in sevens go in as 7 and 3. `piece` must be above zero or the
// loop would not move on. The reader belongs to the caller, who can ask it about failures
// afterwards.
std::vector<HttpAnswer> readAll(const QByteArray& input, qsizetype piece, bool ends,
                                HttpAnswerReader& reader) {
  for (qsizetype at = 0; at < input.size(); at += piece)
    reader.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
  // The end is reported only after the last byte, because it completes a body without a length and
  // turns a half-read one into a failure.
  if (ends) reader.endOfStream();
  std::vector<HttpAnswer> answers;
  while (auto answer = reader.take()) answers.push_back(std::move(*answer));
  return answers;
}

TEST(HttpAnswerReaderTest, ReadsAnswersWhateverPiecesTheyArriveIn) {
  // In the chunked case the sizes are hexadecimal: 4 and 0A give 4 + 10 = 14 body bytes, and the
  // extension and the trailer leave no trace. The 204 behind it is complete without any length.
  // After "close" the remaining bytes are neither an answer nor an error.
  const std::vector<ReadCase> cases = {
      {"sized",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       {{200, "{}", false, "application/json", "OK"}}},
      {"three back to back",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\nabc",
       {{200, "a"}, {404, "", false, {}, "Not Found"}, {201, "abc"}}},
      {"chunked with extensions and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nabcd\r\n0A\r\n0123456789\r\n0\r\nX-T: "
       "1\r\n\r\n"
       "HTTP/1.1 204 No Content\r\n\r\n",
       {{200, "abcd0123456789"}, {204, ""}}},
      {"interim answers are skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
       {{200, "z"}}},
      {"bare LF lines, no reason", "HTTP/1.1 200\nContent-Length: 2\n\nok", {{200, "ok"}}},
      {"connection close",
       "HTTP/1.1 500 Internal Server Error\r\nConnection: keep-alive, close\r\nContent-Length: "
       "0\r\n\r\nignored",
       {{500, "", true, {}, "Internal Server Error"}}},
      {"HTTP/1.0 closes unless kept alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nkHTTP/1.0 200 "
       "OK\r\nContent-Length: 1\r\n\r\nl",
       {{200, "k"}, {200, "l", true}}},
      {"no length: to the end of the stream",
       "HTTP/1.1 200 OK\r\n\r\nall of it",
       {{200, "all of it", true}},
       true},
      {"same length twice",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nq",
       {{200, "q"}}},
  };
  for (const ReadCase& c : cases) {
    // One piece holds the whole input, pieces of one byte split every line end and number, and
    // pieces of seven cut at shifting places. The result has to be the same for all three.
    for (const qsizetype piece : {c.input.size(), qsizetype(1), qsizetype(7)}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      HttpAnswerReader reader(1024);
      const std::vector<HttpAnswer> answers = readAll(c.input, piece, c.ends, reader);
      EXPECT_FALSE(reader.failed()) << reader.failureText().toStdString();
      // The loop below indexes both lists, so a difference in length has to stop the test here.
      ASSERT_EQ(answers.size(), c.answers.size());
      for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, c.answers[i].status);
        EXPECT_EQ(answers[i].body, c.answers[i].body);
        EXPECT_EQ(answers[i].closeAfter, c.answers[i].closeAfter);
        if (!c.answers[i].contentType.isEmpty()) {
          EXPECT_EQ(answers[i].contentType, c.answers[i].contentType);
        }
        if (!c.answers[i].reason.isEmpty()) {
          EXPECT_EQ(answers[i].reasonPhrase, c.answers[i].reason);
        }
      }
      // This holds for the "connection close" case too: the bytes left behind the last answer do
      // not count as the start of another.
      EXPECT_FALSE(reader.midAnswer());
    }
  }
}

TEST(HttpAnswerReaderTest, RefusesMalformedAndOversizedAnswers) {
  using Failure = HttpAnswerReader::Failure;
  const QByteArray longHead = "HTTP/1.1 200 OK\r\nX: " + QByteArray(20'000, 'a') + "\r\n\r\n";
  QByteArray manyHeaders = "HTTP/1.1 200 OK\r\n";
  // With the length line this makes 102 short header lines, under 1000 bytes in all, so it is
  // their number and not the size of the head that is refused.
  for (int i = 0; i < 101; ++i) manyHeaders += "X-" + QByteArray::number(i) + ": 1\r\n";
  manyHeaders += "Content-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    QByteArray input;
    Failure failure;
    // The two "cut" cases need the end of the stream to fail, since without it the reader would
    // simply be waiting for more bytes.
    bool ends = false;
  };
  // The body cap is 1024 bytes. Chunks of hexadecimal 200 and 201 are 512 + 513 = 1025, one too
  // many, and the second is refused on its size line before any of its data. An announced length
  // of 1025 is likewise refused with no body sent. The endless size line has no line end at all,
  // so its own length has to be bounded.
  const std::vector<Case> cases = {
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", Failure::malformed},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", Failure::malformed},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", Failure::malformed},
      {"status below 100", "HTTP/1.1 099 OK\r\n\r\n", Failure::malformed},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", Failure::malformed},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nx", Failure::malformed},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx",
       Failure::malformed},
      {"length and chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Failure::malformed},
      {"compressed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       Failure::malformed},
      {"folded header", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n", Failure::malformed},
      {"header without a name", "HTTP/1.1 200 OK\r\n: a\r\n\r\n", Failure::malformed},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       Failure::malformed},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", Failure::malformed},
      {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Failure::malformed, true},
      {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-Le", Failure::malformed, true},
      {"head over the bound", longHead, Failure::tooLarge},
      {"too many header lines", manyHeaders, Failure::tooLarge},
      {"announced body over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n", Failure::tooLarge},
      {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\n",
       Failure::tooLarge},
      {"chunks over the cap",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a') + "\r\n201\r\n",
       Failure::tooLarge},
      {"endless chunk size line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + QByteArray(2000, 'e'), Failure::tooLarge},
      {"body to the end over the cap", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1025, 'b'), Failure::tooLarge},
  };
  for (const Case& c : cases) {
    // The verdict must not depend on how the bytes arrive, so each input goes in whole and then
    // byte by byte.
    for (const qsizetype piece : {c.input.size(), qsizetype(1)}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      HttpAnswerReader reader(1024);
      const std::vector<HttpAnswer> answers = readAll(c.input, piece, c.ends, reader);
      // A failed answer is not handed out in part, even when some of its body had already been
      // read.
      EXPECT_TRUE(answers.empty());
      EXPECT_EQ(reader.failure(), c.failure) << reader.failureText().toStdString();
      // Nothing more is read once it failed.
      reader.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      EXPECT_FALSE(reader.take());
    }
  }
}

// ---- The line under the API client ----

// A loopback server whose every connection is handled by `onBytes`, given
// all bytes read on it so far (it removes what it used).
class RawServer {
 public:
  // Port 0 lets the system choose a free port, which baseUrl() then reads back. The handlers
  // capture `this`, so the object has to stay where it was built.
  RawServer() {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this]() {
      // One signal can stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Counted before any byte is read, so a handler that looks at `connections` finds its own
        // connection included.
        ++connections;
        // Each connection has its own buffer, held by the lambda, so a request split over several
        // reads is put together there and not mixed with another connection's.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
          *buffer += socket->readAll();
          if (onBytes) onBytes(socket, *buffer);
        });
        // The socket is the sender of this signal, so its deletion is put off until control is
        // back in the event loop.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

  // Takes whole requests (head and Content-Length body) off `buffer`.
  static std::vector<QByteArray> takeRequests(QByteArray& buffer) {
    std::vector<QByteArray> targets;
    for (;;) {
      const qsizetype end = buffer.indexOf("\r\n\r\n");
      if (end < 0) break;
      const QByteArray head = buffer.left(end);
      // The lowered copy is only searched. Lowering keeps every byte in its place, so the position
      // found also fits `head`.
      const qsizetype at = head.toLower().indexOf("content-length: ");
      // "content-length: " is 16 characters long, so the number begins at `at` + 16 and runs to
      // the next carriage return. A request without the header counts as having no body.
      const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
      // The 4 is the blank line that ends the head. If part of the body is still to come, the
      // request stays in the buffer for the next read.
      if (buffer.size() < end + 4 + length) break;
      // The second word of the request line is the target: "POST /v1/x HTTP/1.1" gives "/v1/x".
      targets.push_back(head.split(' ').value(1));
      // Exactly one request is removed, so one written right behind it now starts the buffer and
      // the loop can take it too.
      buffer.remove(0, end + 4 + length);
    }
    return targets;
  }
  // `extra` goes between two header lines, so it must be made of whole lines, each with its own
  // line end.
  static QByteArray answer(const QByteArray& body, const QByteArray& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }

  // Runs on each read while it is set. Bytes it leaves in the buffer are there again on the next
  // read, together with the new ones.
  std::function<void(QTcpSocket*, QByteArray&)> onBytes;
  int connections = 0;

 private:
  QTcpServer _server;
};

// The target is pasted in without escaping, so it must hold no quote or backslash. Sending it back
// lets a test see which request an answer belongs to.
QByteArray echoOf(const QByteArray& target) { return R"({"target":")" + target + R"("})"; }

// Shared by the coroutine and the test that waits for it. Once `done` is set, either `answer` or
// `error` is filled.
struct Outcome {
  bool done = false;
  std::optional<Json> answer;
  std::exception_ptr error;
};

// The path and the outcome are taken by value because the coroutine goes on after the caller's
// expression has ended. The client is a reference.
QCoro::Task<> post(ApiClient& client, QString path, std::shared_ptr<Outcome> outcome) {
  try {
    const Json body{{"status", "delivered"}};
    std::optional<QString> token = QStringLiteral("tok");
    outcome->answer = co_await client.postJsonOnLine(path, body, token);
  } catch (...) {
    // The exception is stored and not thrown on, so that the test can rethrow it and check its
    // type.
    outcome->error = std::current_exception();
  }
  // Set last, on both ways out, so whoever sees it can read the result.
  outcome->done = true;
}

class HttpLineTest : public ::testing::Test {
 protected:
  // The client's own token source gives nothing; the requests pass their token with the call. The
  // client is built directly in the caller's variable, without a move.
  ApiClient makeClient(const QString& baseUrl) {
    return ApiClient(
        baseUrl, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, clock);
  }

  // Starts `count` reports at once and waits for all of them.
  std::vector<std::shared_ptr<Outcome>> postMany(ApiClient& client, int count) {
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // The tasks are kept until the wait below is over.
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < count; ++i) {
      outcomes.push_back(std::make_shared<Outcome>());
      // The number in the path ties outcome i to request i in the handlers and in the checks.
      tasks.push_back(post(client, QStringLiteral("/v1/m/%1/status").arg(i), outcomes.back()));
    }
    EXPECT_TRUE(waitUntil([&] {
      return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->done; });
    }));
    return outcomes;
  }

  lumex::ManualClock clock;
  RawServer server;
};

TEST_F(HttpLineTest, RequestsGoBackToBackOnOneConnectionAndEachGetsItsOwnAnswer) {
  // The most whole requests found in a single read. More than one means that the client wrote a
  // request while an earlier one was still unanswered.
  int mostWaiting = 0;
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    const std::vector<QByteArray> targets = RawServer::takeRequests(buffer);
    mostWaiting = std::max(mostWaiting, static_cast<int>(targets.size()));
    // All answers of a read in one write, as a busy server would.
    QByteArray out;
    for (const QByteArray& target : targets) out += RawServer::answer(echoOf(target));
    socket->write(out);
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 40);
  // Each answer repeats its target, so answers given to the wrong request would show up here.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(outcomes[i]->answer) << i;
    EXPECT_EQ((*outcomes[i]->answer)["target"], QStringLiteral("/v1/m/%1/status").arg(i).toStdString());
  }
  EXPECT_EQ(server.connections, 1);
  // Requests did not wait for the answers before them.
  EXPECT_GT(mostWaiting, 1);
}

TEST_F(HttpLineTest, RequestsWrittenAfterTheServersLastAnswerGoAgainOnANewConnection) {
  // Every connection answers its first request, says it is the last, and
  // closes: whatever was written behind it is unanswered there.
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    const std::vector<QByteArray> targets = RawServer::takeRequests(buffer);
    // A read may hold only part of a request, and then there is nothing to answer yet. Once this
    // connection has given its one answer, later requests on it are taken off the buffer and
    // dropped.
    if (targets.empty() || socket->property("done").toBool()) return;
    socket->setProperty("done", true);
    socket->write(RawServer::answer(echoOf(targets.front()), "Connection: close\r\n"));
    // The socket sends what has been written before it closes, so the answer still gets out.
    socket->disconnectFromHost();
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 3);
  int answered = 0;
  for (const auto& outcome : outcomes) answered += outcome->answer ? 1 : 0;
  // Each connection answers one; a request gets two tries, so at least the
  // first two are answered and none hangs.
  EXPECT_GE(answered, 2);
  EXPECT_GE(server.connections, 2);
  // Request 0 is the first on the first connection, so it gets that connection's only answer.
  ASSERT_TRUE(outcomes[0]->answer);
  EXPECT_EQ((*outcomes[0]->answer)["target"], "/v1/m/0/status");
}

TEST_F(HttpLineTest, ARequestTheServerNeverAnswersFailsAfterItsSecondTry) {
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    // The connection closes only after a whole request has arrived, so the client has surely sent
    // it and gets no byte back.
    if (!RawServer::takeRequests(buffer).empty()) socket->disconnectFromHost();
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 1);
  ASSERT_TRUE(outcomes[0]->error);
  EXPECT_THROW(std::rethrow_exception(outcomes[0]->error), lumex::ApiTransportError);
  // One connection for each of the two tries, and no third.
  EXPECT_EQ(server.connections, 2);
}

TEST_F(HttpLineTest, AnUnreadableAnswerFailsItsRequestAndTheOthersGoAgain) {
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    const std::vector<QByteArray> targets = RawServer::takeRequests(buffer);
    for (const QByteArray& target : targets) {
      // The mark sits on the socket and not on the server, so request 0 would be spoilt again on a
      // new connection if the client sent it a second time.
      if (target == "/v1/m/0/status" && !socket->property("spoilt").toBool()) {
        socket->setProperty("spoilt", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n");
        // The other requests of this read are already off the buffer and get no answer here, so
        // they can succeed only by being sent again.
        return;
      }
      socket->write(RawServer::answer(echoOf(target)));
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 5);
  ASSERT_TRUE(outcomes[0]->error);
  EXPECT_THROW(std::rethrow_exception(outcomes[0]->error), lumex::ApiTransportError);
  // These stood behind the unreadable answer. With its length unknown, nothing after it on that
  // connection can be matched to a request.
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(outcomes[i]->answer) << i;
}

TEST_F(HttpLineTest, AnswersOverTheCapFailAsTooLarge) {
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      Q_UNUSED(target);
      // With its quotes this is a valid JSON string of 70,002 bytes, so only its size can be the
      // reason for the failure.
      socket->write(RawServer::answer("\"" + QByteArray(70'000, 'a') + "\""));
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 1);
  ASSERT_TRUE(outcomes[0]->error);
  EXPECT_THROW(std::rethrow_exception(outcomes[0]->error), lumex::ResponseTooLargeError);
}

TEST_F(HttpLineTest, RefusalsAndServerErrorsReachTheCaller) {
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      Q_UNUSED(target);
      const QByteArray body = R"({"message":"message_not_found"})";
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto outcomes = postMany(client, 1);
  ASSERT_TRUE(outcomes[0]->error);
  try {
    std::rethrow_exception(outcomes[0]->error);
  } catch (const lumex::ApiException& error) {
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_EQ(error.message(), QStringLiteral("message_not_found"));
  } catch (...) {
    ADD_FAILURE() << "not an answer of the server";
  }

  // Listening and closing again yields a port number on which nothing is listening, so the
  // connection is refused.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  ApiClient unreachable = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
  // All three wait for the same line, and each must be told of the failure; none may be left
  // hanging.
  const auto refused = postMany(unreachable, 3);
  for (const auto& outcome : refused) {
    ASSERT_TRUE(outcome->error);
    EXPECT_THROW(std::rethrow_exception(outcome->error), lumex::ApiTransportError);
  }
}

TEST_F(HttpLineTest, AStalledAnswerTimesOutAndTheNextRequestGetsAFreshConnection) {
  std::vector<QByteArray> answered;
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    // The first connection never answers.
    if (server.connections == 1) return;
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      answered.push_back(target);
      socket->write(RawServer::answer(echoOf(target)));
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  auto stalled = std::make_shared<Outcome>();
  auto task = post(client, QStringLiteral("/v1/m/a/status"), stalled);
  // The deadline has to be running before the clock is moved, or the advance would pass without
  // ending anything.
  ASSERT_TRUE(waitUntil([&] { return server.connections == 1 && clock.nextTimerIn() == 30s; }));
  lumex::test::processEvents();
  clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return stalled->done; }));
  ASSERT_TRUE(stalled->error);
  EXPECT_THROW(std::rethrow_exception(stalled->error), lumex::RequestTimeoutError);

  // postMany() numbers its paths from 0, so this request differs from the stalled one, whose path
  // holds an "a". The check of `answered` relies on that.
  const auto next = postMany(client, 1);
  ASSERT_TRUE(next[0]->answer);
  EXPECT_EQ(server.connections, 2);
  // The request given up on is not sent again.
  EXPECT_EQ(answered, std::vector<QByteArray>{"/v1/m/0/status"});
}

TEST_F(HttpLineTest, NothingThatWouldEndALineIsWritten) {
  std::vector<QByteArray> seen;
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      seen.push_back(target);
      socket->write(RawServer::answer("{}"));
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  // A token that would start a header line of its own.
  auto injected = std::make_shared<Outcome>();
  // The lambda captures nothing and gets all it needs as parameters. Those are kept in the
  // coroutine's frame, while captures would be lost with the temporary lambda at the end of this
  // statement.
  auto task = [](ApiClient& c, std::shared_ptr<Outcome> outcome) -> QCoro::Task<> {
    try {
      const Json body = Json::object();
      std::optional<QString> token = QStringLiteral("tok\r\nX-Evil: 1");
      outcome->answer = co_await c.postJsonOnLine(QStringLiteral("/v1/x"), body, token);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  }(client, injected);
  ASSERT_TRUE(waitUntil([&] { return injected->done; }));
  EXPECT_TRUE(injected->error);
  // A path with a space and a line end is sent encoded.
  auto encoded = std::make_shared<Outcome>();
  auto second = post(client, QStringLiteral("/v1/m/a b\r\nX: 1/status"), encoded);
  ASSERT_TRUE(waitUntil([&] { return encoded->done; }));
  // Lets the server's handlers run, so that anything sent is in `seen` before it is counted.
  lumex::test::processEvents();
  // Sent encoded or not at all, never as two lines.
  EXPECT_LE(seen.size(), 1u);
  for (const QByteArray& target : seen) {
    // Only bytes from 0x21 to 0x7e are allowed, which rules out the space and the line ends that
    // would break up a request line.
    EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        << target.toStdString();
  }
}

TEST_F(HttpLineTest, AClientThatGoesAwayEndsItsWaitingRequests) {
  server.onBytes = [](QTcpSocket*, QByteArray&) {};
  auto client = std::make_unique<ApiClient>(
      server.baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, clock);
  std::vector<std::shared_ptr<Outcome>> outcomes;
  std::vector<QCoro::Task<>> tasks;
  for (int i = 0; i < 20; ++i) {
    outcomes.push_back(std::make_shared<Outcome>());
    tasks.push_back(post(*client, QStringLiteral("/v1/m/%1/status").arg(i), outcomes.back()));
  }
  ASSERT_TRUE(waitUntil([&] { return server.connections == 1; }));
  // There is no wait between this and the checks, so destroying the client has to finish every
  // request before it returns.
  client.reset();
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome->done);
    EXPECT_THROW(std::rethrow_exception(outcome->error), lumex::RequestCancelledError);
  }
  // Events still queued for the client that is gone are delivered here, while the outcomes still
  // exist.
  lumex::test::processEvents();
}

// ---- Runs of requests handed to the line's thread at once ----

struct RunOutcome {
  bool done = false;
  // One entry for each path, in the same order. An empty pointer means that the request was
  // accepted.
  std::vector<std::exception_ptr> outcomes;
  // Set only when the call as a whole throws. The failure of a single request goes into
  // `outcomes`.
  std::exception_ptr error;
};

// Does for a whole run what post() does for one request: the paths share one body and one token,
// and `done` is set last whichever way the call ends.
QCoro::Task<> postRun(ApiClient& client, QStringList paths, std::shared_ptr<RunOutcome> run) {
  try {
    const Json body{{"status", "delivered"}};
    std::optional<QString> token = QStringLiteral("tok");
    run->outcomes = co_await client.postJsonRunOnLine(paths, body, token);
  } catch (...) {
    run->error = std::current_exception();
  }
  run->done = true;
}

QStringList statusPaths(int count) {
  QStringList paths;
  for (int i = 0; i < count; ++i) paths.append(QStringLiteral("/v1/m/%1/status").arg(i));
  return paths;
}

// The length is taken from the body itself. A wrong one would shift every answer that follows on
// the same connection.
QByteArray refusal() {
  const QByteArray body = R"({"message":"message_not_found"})";
  return "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

TEST_F(HttpLineTest, ARunGetsOneOutcomePerRequestInItsOrder) {
  // Every third message is gone on the server; the others are taken.
  std::vector<QByteArray> seen;
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    QByteArray out;
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      // Splitting "/v1/m/7/status" at the slashes gives an empty first part, then "v1", "m" and
      // "7", so the number is at position 3.
      const int index = target.split('/').value(3).toInt();
      seen.push_back(target);
      // Requests 1, 4, 7 and so on up to 37 are refused, 13 of the 40, so refusals and successes
      // alternate within one run.
      out += index % 3 == 1 ? refusal() : RawServer::answer(echoOf(target));
    }
    socket->write(out);
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto run = std::make_shared<RunOutcome>();
  auto task = postRun(client, statusPaths(40), run);
  ASSERT_TRUE(waitUntil([&] { return run->done; }));
  ASSERT_FALSE(run->error);
  // The loop reads forty entries, so a shorter list must end the test before it.
  ASSERT_EQ(run->outcomes.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    if (i % 3 != 1) {
      EXPECT_FALSE(run->outcomes[i]);
      continue;
    }
    ASSERT_TRUE(run->outcomes[i]);
    try {
      std::rethrow_exception(run->outcomes[i]);
    } catch (const lumex::ApiException& error) {
      EXPECT_EQ(error.statusCode(), 404);
      EXPECT_EQ(error.message(), QStringLiteral("message_not_found"));
    } catch (...) {
      ADD_FAILURE() << "not an answer of the server";
    }
  }
  // Each went once, in the run's order, on one connection.
  ASSERT_EQ(seen.size(), 40u);
  // The order in which the server saw them matters as well: answers carry no number, so they are
  // matched to requests by position alone.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(seen[i], statusPaths(40)[i].toLatin1());
  EXPECT_EQ(server.connections, 1);

  // An empty run asks nothing.
  const auto empty = std::make_shared<RunOutcome>();
  auto none = postRun(client, QStringList(), empty);
  ASSERT_TRUE(waitUntil([&] { return empty->done; }));
  EXPECT_FALSE(empty->error);
  EXPECT_TRUE(empty->outcomes.empty());
  EXPECT_EQ(seen.size(), 40u);
}

TEST_F(HttpLineTest, AStalledRunTimesOutAndTheNextRunGetsAFreshConnection) {
  // The first connection takes the requests and never answers.
  int received = 0;
  server.onBytes = [&](QTcpSocket* socket, QByteArray& buffer) {
    for (const QByteArray& target : RawServer::takeRequests(buffer)) {
      // Counted on every connection, answered or not, so a request that was sent again would raise
      // the total.
      ++received;
      if (server.connections > 1) socket->write(RawServer::answer(echoOf(target)));
    }
  };
  ApiClient client = makeClient(server.baseUrl());
  const auto stalled = std::make_shared<RunOutcome>();
  auto task = postRun(client, statusPaths(3), stalled);
  // All three requests must have arrived and the deadline must be running; only then does the
  // advance test a stalled run and not one still on its way.
  ASSERT_TRUE(waitUntil([&] { return received == 3 && clock.nextTimerIn() == 30s; }));
  lumex::test::processEvents();
  // As long as the clock stands still, the run stays open.
  EXPECT_FALSE(stalled->done);
  clock.advance(30s);
  ASSERT_TRUE(waitUntil([&] { return stalled->done; }));
  // A timeout does not make the call throw: the run returns normally, and each of its three
  // requests carries its own timeout.
  ASSERT_FALSE(stalled->error);
  ASSERT_EQ(stalled->outcomes.size(), 3u);
  for (const std::exception_ptr& outcome : stalled->outcomes) {
    ASSERT_TRUE(outcome);
    EXPECT_THROW(std::rethrow_exception(outcome), lumex::RequestTimeoutError);
  }

  const auto next = std::make_shared<RunOutcome>();
  auto again = postRun(client, statusPaths(2), next);
  ASSERT_TRUE(waitUntil([&] { return next->done; }));
  ASSERT_EQ(next->outcomes.size(), 2u);
  EXPECT_FALSE(next->outcomes[0]);
  EXPECT_FALSE(next->outcomes[1]);
  EXPECT_EQ(server.connections, 2);
  // The requests given up on are not sent again.
  EXPECT_EQ(received, 5);
}

TEST_F(HttpLineTest, AClientThatGoesAwayEndsItsWaitingRun) {
  int received = 0;
  server.onBytes = [&](QTcpSocket*, QByteArray& buffer) {
    // The requests are taken and counted but not answered, so all that were sent stay open.
    received += int(RawServer::takeRequests(buffer).size());
  };
  auto client = std::make_unique<ApiClient>(
      server.baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, clock);
  const auto run = std::make_shared<RunOutcome>();
  auto task = postRun(*client, statusPaths(20), run);
  // Only 16 of the 20 arrive, because the line holds the rest back while that many are unanswered.
  // Destroying the client now has to end requests already sent as well as the four still waiting.
  ASSERT_TRUE(waitUntil([&] { return received == 16; }));
  client.reset();
  ASSERT_TRUE(run->done);
  // Unlike a timeout, this makes the call itself throw, and `outcomes` stays empty.
  ASSERT_TRUE(run->error);
  EXPECT_THROW(std::rethrow_exception(run->error), lumex::RequestCancelledError);
  lumex::test::processEvents();
}

// ---- Over TLS ----

// A self-signed certificate for "localhost", made for the test.
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
};

TestCertificate makeCertificate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x509 = X509_new();
  // The field counts from zero, so 2 means version 3, the one that allows the extension added
  // below.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  // Valid from a minute ago until an hour from now, counted from the moment of the call.
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
  X509_set_pubkey(x509, key);
  // This points into the certificate and is not a copy, so it is filled in place and not freed.
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  // The issuer is the subject itself, which makes the certificate its own root. A client that adds
  // it to its trusted ones can check it with nothing else.
  X509_set_issuer_name(x509, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
  // Host names are checked against this extension, so it has to name the host used in baseUrl().
  X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost");
  X509_add_ext(x509, names, -1);
  // The certificate took its own copy, so this one has to be freed here.
  X509_EXTENSION_free(names);
  // The signature covers all the fields set above. A change made after it would leave it wrong.
  X509_sign(x509, key, EVP_sha256());

  // Lets `write` fill a memory buffer and returns the bytes. `data` points into that buffer, so
  // they are copied before it is freed.
  const auto pem = [](auto write) {
    BIO* out = BIO_new(BIO_s_mem());
    write(out);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    QByteArray bytes(data, size);
    BIO_free(out);
    return bytes;
  };
  TestCertificate made;
  made.certificate = QSslCertificate(pem([&](BIO* out) { PEM_write_bio_X509(out, x509); }));
  made.key = QSslKey(
      pem([&](BIO* out) { PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr); }),
      QSsl::Ec);
  // The Qt objects were made from the PEM text and do not refer to these, so both can go.
  X509_free(x509);
  EVP_PKEY_free(key);
  return made;
}

class HttpLineTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
    made = makeCertificate();
    ASSERT_FALSE(made.certificate.isNull());
    ASSERT_FALSE(made.key.isNull());
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(made.certificate);
    config.setPrivateKey(made.key);
    // The server asks for no certificate from the client. Whether the client checks the server's
    // is decided on its own side.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(config);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Comes when a connection is ready to be taken, which for this server is after the TLS
    // handshake. Thus `received` holds only requests from clients that accepted the certificate.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this]() {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer]() {
          *buffer += socket->readAll();
          for (const QByteArray& target : RawServer::takeRequests(*buffer)) {
            received.push_back(target);
            socket->write(RawServer::answer(echoOf(target)));
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    // The default configuration belongs to the whole process. It is kept here so that TearDown()
    // can undo what a test adds to it.
    original = QSslConfiguration::defaultConfiguration();
  }
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(original); }

  QString baseUrl() const { return QStringLiteral("https://localhost:%1").arg(server.serverPort()); }

  ApiClient makeClient() {
    return ApiClient(
        baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, clock);
  }

  std::shared_ptr<Outcome> postOne(ApiClient& client, const QString& path) {
    auto outcome = std::make_shared<Outcome>();
    // Held in a variable until the wait below has seen the outcome finished.
    auto task = post(client, path, outcome);
    EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
    return outcome;
  }

  lumex::ManualClock clock;
  QSslServer server;
  TestCertificate made;
  QSslConfiguration original;
  std::vector<QByteArray> received;
};

TEST_F(HttpLineTlsTest, RequestsGoOverTlsToAServerTheClientTrusts) {
  QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  trusting.addCaCertificate(made.certificate);
  // Set before the client is made and before it connects, so that its first handshake already
  // knows the certificate.
  QSslConfiguration::setDefaultConfiguration(trusting);
  ApiClient client = makeClient();
  for (int i = 0; i < 3; ++i) {
    const QString path = QStringLiteral("/v1/m/%1/status").arg(i);
    const auto outcome = postOne(client, path);
    ASSERT_TRUE(outcome->answer) << i;
    EXPECT_EQ((*outcome->answer)["target"], path.toStdString());
  }
  // Three requests for three calls: none was sent twice.
  EXPECT_EQ(received.size(), 3u);
}

TEST_F(HttpLineTlsTest, AServerWhoseCertificateIsNotTrustedGetsNothing) {
  ApiClient client = makeClient();
  const auto outcome = postOne(client, QStringLiteral("/v1/m/1/status"));
  ASSERT_TRUE(outcome->error);
  EXPECT_THROW(std::rethrow_exception(outcome->error), lumex::ApiTransportError);
  // Gives a request that had got through the time to reach `received`, so that the empty list
  // below means something.
  lumex::test::processEvents();
  EXPECT_TRUE(received.empty());
}

}  // namespace
