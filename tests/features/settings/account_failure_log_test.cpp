// A server step of the account that fails leaves a warning naming the step,
// and nothing the user typed (no phone number).
#include <QtGlobal>
#include <functional>

#include "account_fixture.h"
#include "features/settings/data/account_repository.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Collects the lines of lumex.account that reach Qt's message handler while it lives.
class AccountLog {
 public:
  // Emptying the shared lines here lets each case of a loop start from zero with a new instance.
  AccountLog() {
    lines().clear();
    _previous = qInstallMessageHandler(&AccountLog::capture);
  }
  ~AccountLog() { qInstallMessageHandler(_previous); }
  AccountLog(const AccountLog&) = delete;
  AccountLog& operator=(const AccountLog&) = delete;
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  // Qt accepts only a plain function pointer, hence static. While installed it swallows what it
  // does not collect, so other messages are not printed either.
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("lumex.account") && type == QtWarningMsg)
      lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

class AccountFailureLogTest : public lumex::test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
  }
};

// Each case makes one endpoint answer 500 and expects exactly one warning, made of the step's
// name, " failed: " and the exception type.
TEST_F(AccountFailureLogTest, AFailedServerStepIsLoggedByNameWithoutThePhone) {
  const QString blockedPhone = QStringLiteral("+79990000002");
  struct Case {
    const char* method;
    const char* path;
    const char* step;
    // Kept as a callable so that the fault and the log are in place before the step runs.
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"GET", "/v1/devices", "list the devices", [this] { runTask(repo->refreshDevices()); }},
      {"POST", "/v1/auth/blocks", "block a contact on the server",
       [this, blockedPhone] { runTask(repo->blockContact(blockedPhone)); }},
      {"GET", "/v1/auth/blocks", "read the server's block list",
       [this] { runTask(repo->syncBlockedContactsFromServer()); }},
      {"DELETE", "/v1/auth/account", "delete the account on the server",
       [this] { runTask(repo->deleteAccount()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    addFault(c.method, c.path, 500);
    // Created after the binding in SetUp and destroyed at the end of each pass, so it sees only
    // this step's warnings and the earlier handler is back before the next.
    const AccountLog log;
    c.run();
    ASSERT_EQ(AccountLog::lines().size(), 1) << AccountLog::lines().join('\n').toStdString();
    const QString line = AccountLog::lines().front();
    EXPECT_TRUE(line.startsWith(QString::fromLatin1(c.step) + QStringLiteral(" failed: lumex::ApiException")))
        << line.toStdString();
    // The digits 9990000 occur in both the blocked number and the account's own, so a leak of
    // either one is caught.
    EXPECT_FALSE(line.contains(QStringLiteral("9990000"))) << line.toStdString();
  }
}

}  // namespace
