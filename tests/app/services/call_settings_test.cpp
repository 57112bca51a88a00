// Whether an incoming call may ring under the two call privacy switches,
// with the caller's number looked up on the loopback server.

#include <gtest/gtest.h>

#include "app_services_fixture.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

class CallSettingsTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    contactId = seedUser(QStringLiteral("+79990000002"), 1)[0]->userId;
    strangerId = seedUser(QStringLiteral("+79990000003"), 1)[0]->userId;
    // Both show their number to everybody, so the look-up finds it.
    for (const QString& id : {contactId, strangerId})
      server->core().store.user(id)->phoneVisibility = QStringLiteral("all");
    runTask(
        services->accountRepository().addContact(QStringLiteral("Борис"), QStringLiteral("+79990000002")));
    ASSERT_TRUE(services->accountRepository().findContactByPhone(QStringLiteral("+79990000002")));
  }
  QString contactId;
  QString strangerId;
};

TEST_F(CallSettingsTest, TheSwitchesDecideWhoMayRing) {
  CallSettingsRepository& calls = services->callSettingsRepository();
  struct Case {
    bool blockUnknown;
    bool blockNotInContacts;
    const char* caller;  // "contact", "stranger", "unknown" (no such user) or "" (no id)
    bool allowed;
  };
  const Case cases[] = {
      {false, false, "", true},        {false, false, "stranger", true}, {true, false, "", false},
      {true, false, "unknown", false}, {true, false, "stranger", true},  {false, true, "stranger", false},
      {false, true, "contact", true},  {false, true, "unknown", true},   {true, true, "unknown", false},
      {true, true, "contact", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + (c.blockUnknown ? " blockUnknown" : "") +
                 (c.blockNotInContacts ? " blockNotInContacts" : ""));
    runTask(calls.setBlockUnknownCallers(c.blockUnknown));
    runTask(calls.setBlockCallsNotInContacts(c.blockNotInContacts));
    const QString caller = QString::fromUtf8(c.caller);
    QString id;
    if (caller == "contact") id = contactId;
    if (caller == "stranger") id = strangerId;
    if (caller == "unknown") id = QStringLiteral("no-such-user");
    const int lookups = requestCount("GET", QStringLiteral("/v1/auth/users/") + id);
    EXPECT_EQ(runTask(calls.isIncomingCallAllowed(id)), c.allowed);
    // With both switches off nobody is looked up.
    if (!c.blockUnknown && !c.blockNotInContacts) {
      EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/auth/users/") + id), lookups);
    }
  }
  // A known number is asked for once while the user stays bound.
  const int lookups = requestCount("GET", QStringLiteral("/v1/auth/users/") + contactId);
  EXPECT_TRUE(runTask(calls.isIncomingCallAllowed(contactId)));
  EXPECT_EQ(requestCount("GET", QStringLiteral("/v1/auth/users/") + contactId), lookups);
}

}  // namespace
}  // namespace lumex::test
