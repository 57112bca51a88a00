/*
 * Checks how a rate-limit error becomes a timed block on one phone number. Each test hands an
 * ApiException to applyApiError, then moves a ManualClock by hand, which fires the throttle's
 * ticks without real waiting. The two spies record the refreshed banner texts and the end of the
 * block, while pendingTimers tells whether a tick is still scheduled.
 */
#include "features/auth/widgets/sign_in_throttle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_exception.h"
#include "core/ui/auth_error_message.h"

using namespace lumex;
using namespace std::chrono_literals;

namespace {

const QString kPhone = QStringLiteral("+7(900)123-45-67");
const QString kOtherPhone = QStringLiteral("+7(900)765-43-21");

// A null argument leaves retryAfterSec out of the body, so the "absent" case covers a missing
// member, not a JSON null.
ApiException rateLimited(const Json& retryAfter) {
  Json body = Json::object();
  body["limitPerHour"] = 3;
  if (!retryAfter.is_null()) body["retryAfterSec"] = retryAfter;
  return ApiException(429, QStringLiteral("rate_limited"), body);
}

QString countdownPart(const QString& banner) {
  const QString marker = QStringLiteral("Повторить можно через: ");
  const qsizetype at = banner.indexOf(marker);
  return at < 0 ? QString() : banner.mid(at + marker.size());
}

// The order of members matters: the throttle needs the clock and the spies need the throttle, and
// destruction runs in reverse.
struct Throttle : ::testing::Test {
  ManualClock clock;
  SignInThrottle throttle{clock};
  QSignalSpy refreshed{&throttle, &SignInThrottle::errorTextRefreshed};
  QSignalSpy expired{&throttle, &SignInThrottle::blockExpired};

  // Needs at least one recorded refresh, since last() on an empty list is undefined.
  QString lastRefresh() const { return refreshed.last().at(0).toString(); }
};

TEST_F(Throttle, CountsDownOnceASecondAndEndsTheBlock) {
  const QString banner = throttle.applyApiError(rateLimited(30), kPhone);
  EXPECT_TRUE(
      banner.startsWith(QStringLiteral("Слишком много запросов кода на этот номер (лимит — 3 в час).")));
  EXPECT_EQ(countdownPart(banner), QStringLiteral("30 сек"));
  EXPECT_TRUE(throttle.isBlockedFor(kPhone));
  EXPECT_EQ(throttle.blockedPhone(), QStringLiteral("+79001234567"));

  clock.advance(1s);
  ASSERT_EQ(refreshed.count(), 1);
  EXPECT_EQ(countdownPart(lastRefresh()), QStringLiteral("29 сек"));
  clock.advance(27s);
  EXPECT_EQ(countdownPart(lastRefresh()), QStringLiteral("2 сек"));

  // In the last second the countdown reads "now".
  clock.advance(1500ms);
  // 29.5 s have passed. The latest tick came at 29 s with one second left, while localBlockText
  // works out the remaining 0.5 s when called.
  EXPECT_EQ(countdownPart(lastRefresh()), QStringLiteral("1 сек"));
  EXPECT_EQ(countdownPart(throttle.localBlockText()), QStringLiteral("сейчас"));
  EXPECT_EQ(expired.count(), 0);

  clock.advance(500ms);
  EXPECT_EQ(expired.count(), 1);
  EXPECT_FALSE(throttle.isBlocked());
  EXPECT_FALSE(throttle.retryCountdown().has_value());
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(Throttle, BlocksOnlyTheNumberItWasStartedFor) {
  throttle.applyApiError(rateLimited(60), kPhone);
  EXPECT_FALSE(throttle.isBlockedFor(kOtherPhone));
  // A leading 8 counts as +7, so the same number typed in another form is still blocked.
  EXPECT_TRUE(throttle.isBlockedFor(QStringLiteral("8 900 123 45 67")));

  // The countdown keeps running while another number is typed.
  clock.advance(59s);
  EXPECT_TRUE(throttle.isBlockedFor(kPhone));
  // One long advance still fires each tick on its way, 59 in all, rather than a single merged one.
  EXPECT_EQ(refreshed.count(), 59);
  clock.advance(1s);
  EXPECT_FALSE(throttle.isBlockedFor(kPhone));
  EXPECT_EQ(expired.count(), 1);
}

struct WaitCase {
  const char* name;
  Json retryAfter;
  std::optional<std::chrono::seconds> blocksFor;
};

class ThrottleWait : public Throttle, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ThrottleWait, ReadsTheWaitingTimeAndClearsAnEarlierBlockWithoutOne) {
  const WaitCase& c = GetParam();
  // Starts from a ten-minute block on another number, so the cases without a usable time must
  // clear it, not merely add none.
  throttle.applyApiError(rateLimited(600), kOtherPhone);
  const QString banner = throttle.applyApiError(rateLimited(c.retryAfter), kPhone);
  if (!c.blocksFor) {
    EXPECT_FALSE(throttle.isBlocked());
    EXPECT_EQ(countdownPart(banner), QString());
    EXPECT_EQ(clock.pendingTimers(), 0);
    return;
  }
  // A new waiting time replaces the earlier block, number and all.
  EXPECT_FALSE(throttle.isBlockedFor(kOtherPhone));
  EXPECT_EQ(throttle.retryCountdown(), std::chrono::milliseconds(*c.blocksFor));
  // One millisecond short of the end the block holds; the next second passes the end by 999 ms.
  clock.advance(*c.blocksFor - 1ms);
  EXPECT_TRUE(throttle.isBlockedFor(kPhone));
  clock.advance(1s);
  EXPECT_FALSE(throttle.isBlocked());
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrottleWait,
                         ::testing::Values(WaitCase{"rounded", 30.6, 31s}, WaitCase{"text", "45", 45s},
                                           WaitCase{"zero", 0, std::nullopt},
                                           WaitCase{"negative", -5, std::nullopt},
                                           WaitCase{"not_a_number", "soon", std::nullopt},
                                           WaitCase{"absent", Json(), std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Throttle, AHugeWaitStillBlocks) {
  // This many seconds overflows a 64-bit count of milliseconds, so the wait has to be limited
  // before it is converted.
  throttle.applyApiError(rateLimited(Json(std::numeric_limits<qint64>::max())), kPhone);
  EXPECT_TRUE(throttle.isBlockedFor(kPhone));
  EXPECT_GT(*throttle.retryCountdown(), std::chrono::hours(24 * 365));
}

TEST_F(Throttle, LocalPreCheckTextGivesWayToTheStoredCodeAtTheNextTick) {
  throttle.applyApiError(rateLimited(120), kPhone);
  const QString local = throttle.localBlockText();
  // Before a tick the text comes from the auth_blocked code; the tick then formats the stored
  // rate_limited error with 120 - 1 = 119 s left.
  EXPECT_EQ(local, authErrorMessage(QStringLiteral("auth_blocked"), Json{{"maxAttempts", 5}}, 120s));
  clock.advance(1s);
  EXPECT_TRUE(lastRefresh().startsWith(QStringLiteral("Слишком много запросов")));
  EXPECT_EQ(countdownPart(lastRefresh()), QStringLiteral("1 мин 59 сек"));
}

TEST_F(Throttle, ClearingStopsTheTicksAndDestructionCancelsThem) {
  throttle.applyApiError(rateLimited(30), kPhone);
  throttle.clear();
  clock.advance(5s);
  EXPECT_EQ(refreshed.count(), 0);
  EXPECT_FALSE(throttle.isBlocked());

  auto owned = std::make_unique<SignInThrottle>(clock);
  owned->applyApiError(rateLimited(30), kPhone);
  // The fixture's own throttle was cleared above, so the one pending timer belongs to `owned`.
  EXPECT_EQ(clock.pendingTimers(), 1);
  owned.reset();
  EXPECT_EQ(clock.pendingTimers(), 0);
}

}  // namespace
