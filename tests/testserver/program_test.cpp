// The lumex-testserver program itself, run as a child process: what it holds
// in memory for a huge refused request, and its control switch.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "loopback_client.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lumex::testserver::test {
namespace {

// AddressSanitizer shadows every byte and keeps freed blocks in quarantine,
// so the program's resident size there says nothing about what it holds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

class ProgramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.terminate();
      if (!process.waitForFinished(5000)) process.kill();
      process.waitForFinished(5000);
    }
  }

  // Starts the program on a free port; answers the port, or 0.
  quint16 launch(QStringList arguments) {
    process.setProgram(QStringLiteral(LUMEX_TESTSERVER_PROGRAM));
    process.setArguments(arguments << QStringLiteral("--port") << QStringLiteral("0"));
    process.setReadChannel(QProcess::StandardOutput);
    process.start();
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    QByteArray out;
    for (int i = 0; i < 100 && process.state() != QProcess::NotRunning; ++i) {
      process.waitForReadyRead(100);
      out += process.readAllStandardOutput();
      const auto match = listening.match(QString::fromLatin1(out));
      if (match.hasMatch()) return static_cast<quint16>(match.captured(1).toUInt());
    }
    ADD_FAILURE() << "no listening line: " << out.toStdString();
    return 0;
  }

  // The process's peak resident memory in kB (VmHWM).
  qint64 peakResidentKb() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
  }

  int statusOf(quint16 port, const QByteArray& path) {
    RawConnection raw(port);
    raw.send(RawConnection::head("GET", path, port));
    const auto response = raw.readResponse();
    return response ? response->status : 0;
  }

  QProcess process;
};

#ifdef Q_OS_LINUX
TEST_F(ProgramTest, AHugeUnauthenticatedPostIsRefusedWithoutBeingHeld) {
  const quint16 port = launch({});
  ASSERT_NE(port, 0);
  constexpr qint64 kBody = 300LL * 1024 * 1024;
  // A plain blocking socket, so the body keeps going out for as long as the
  // server takes it, whatever it answered.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const QByteArray head =
      RawConnection::head("POST", "/v1/auth/request-code", port,
                          {"Content-Type: application/json", "Content-Length: " + QByteArray::number(kBody)});
  ASSERT_EQ(::send(fd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL), head.size());
  const QByteArray chunk(1 << 20, 'x');
  qint64 sent = 0;
  while (sent < kBody) {
    const ssize_t n = ::send(fd, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += n;
  }
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  QByteArray answer;
  char buffer[4096];
  while (!answer.contains("\r\n\r\n")) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, n);
  }
  ::close(fd);

  EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.left(200).toStdString() << " after " << sent;
  const qint64 peakKb = peakResidentKb();
  ASSERT_GT(peakKb, 0);
  if (kResidentSizeMeaningful) {
    EXPECT_LT(peakKb, 50 * 1024) << "sent " << sent << " bytes";
  }
  // Still serving.
  EXPECT_EQ(statusOf(port, "/v1/bots"), 401);
}
#endif

TEST_F(ProgramTest, ControlRoutesExistOnlyWhenAskedFor) {
  quint16 port = launch({});
  ASSERT_NE(port, 0);
  EXPECT_EQ(statusOf(port, "/__test/sockets"), 404);
  TearDown();
  port = launch({QStringLiteral("--control")});
  ASSERT_NE(port, 0);
  EXPECT_EQ(statusOf(port, "/__test/sockets"), 200);
}

#ifdef Q_OS_UNIX
// The in-memory server keeps uploaded files in a scratch folder under the
// temp folder; being stopped the usual ways must not leave it behind.
TEST_F(ProgramTest, StoppingTheProgramRemovesItsScratchFolder) {
  for (const bool interrupt : {false, true}) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    process.setProcessEnvironment(environment);
    ASSERT_NE(launch({}), 0);
    EXPECT_FALSE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    if (interrupt) {
      ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    } else {
      process.terminate();
    }
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "interrupt " << interrupt;
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "interrupt " << interrupt << ": " << QDir(temp.path()).entryList().join(' ').toStdString();
  }
}
#endif

#ifdef Q_OS_UNIX
// What the server answered is on file when it is killed, even while another
// program holds the database's write lock so nothing reaches the database
// itself; a record a kill cut short is dropped at the next start.
TEST_F(ProgramTest, AnsweredChangesOutliveAKillOfTheProgram) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QStringList arguments{QStringLiteral("--data"), data.path(), QStringLiteral("--control")};
  quint16 port = launch(arguments);
  ASSERT_NE(port, 0);
  auto client = std::make_unique<LoopbackClient>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
  const auto signIn = [&](const char* phone, const char* name) {
    const Reply code = client->send("POST", QStringLiteral("/v1/auth/request-code"), Json{{"phone", phone}});
    const Reply ok = client->send("POST", QStringLiteral("/v1/auth/verify"),
                                  Json{{"phone", phone},
                                       {"code", code.json["debugCode"]},
                                       {"deviceName", "Linux"},
                                       {"displayName", name}});
    EXPECT_EQ(ok.status, 200) << ok.body.toStdString();
    return stringValue(ok.json["accessToken"]);
  };
  const QString anna = signIn("+79990000001", "Анна");
  signIn("+79990000002", "Борис");
  const QString chatId = stringValue(
      client->send("POST", QStringLiteral("/v1/chats/direct"), Json{{"phone", "+79990000002"}}, anna)
          .json["chat"]["id"]);
  ASSERT_FALSE(chatId.isEmpty());
  const QString messages = QStringLiteral("/v1/chats/%1/messages").arg(chatId);

  const QString lockName = QUuid::createUuid().toString(QUuid::Id128);
  {
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockName);
    other.setDatabaseName(QDir(data.path()).filePath(QStringLiteral("server.sqlite")));
    ASSERT_TRUE(other.open());
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
    for (int i = 1; i <= 3; ++i) {
      const Reply posted =
          client->send("POST", messages,
                       Json{{"id", QStringLiteral("m%1").arg(i).toStdString()}, {"ciphertext", "box"}}, anna);
      ASSERT_EQ(posted.status, 200) << posted.body.toStdString();
    }
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10000));
    lock.exec(QStringLiteral("ROLLBACK"));
    other.close();
  }
  QSqlDatabase::removeDatabase(lockName);
  // A write the kill interrupted: the head of a record and no more.
  const QStringList logs = QDir(data.path()).entryList({QStringLiteral("changes-*.log")}, QDir::Files);
  EXPECT_FALSE(logs.isEmpty());
  for (const QString& name : logs.mid(logs.size() - 1)) {
    QFile last(QDir(data.path()).filePath(name));
    ASSERT_TRUE(last.open(QIODevice::Append));
    last.write(QByteArray("LXC1\x40\x00\x00\x00\x07", 9));
  }

  port = launch(arguments);
  ASSERT_NE(port, 0);
  client = std::make_unique<LoopbackClient>(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
  const Json stored = client->send("GET", messages, std::nullopt, anna).json["messages"];
  ASSERT_EQ(stored.size(), 3u) << stored.dump();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stored[i]["id"], QStringLiteral("m%1").arg(i + 1).toStdString());
  // Posting goes on after the dropped record.
  EXPECT_EQ(client->send("POST", messages, Json{{"id", "m4"}, {"ciphertext", "box"}}, anna).status, 200);
  EXPECT_EQ(client->send("GET", messages, std::nullopt, anna).json["messages"].size(), 4u);
}
#endif

}  // namespace
}  // namespace lumex::testserver::test
