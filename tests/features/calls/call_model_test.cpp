// The call model and the standard form of incoming-call data.

#include <gtest/gtest.h>

#include "features/calls/data/callkit_service.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"

namespace lumex::test {
namespace {

TEST(ActiveCallInfoTest, CopyWithReplacesOnlyTheCallId) {
  // The members hold distinct, non-default values, so one that copyWith dropped or swapped would
  // show up.
  ActiveCallInfo call{
      QStringLiteral("c1"), QStringLiteral("chat"), QStringLiteral("Анна"), true, QStringLiteral("u1"), true};
  // An empty id is a replacement like any other; it does not mean "keep the old one".
  for (const QString& id : {QString(), QStringLiteral("c2")}) {
    const ActiveCallInfo copy = call.copyWith(id);
    EXPECT_EQ(copy.callId, id);
    EXPECT_EQ(copy.chatId, call.chatId);
    EXPECT_EQ(copy.peerName, call.peerName);
    EXPECT_EQ(copy.isOutgoing, call.isOutgoing);
    EXPECT_EQ(copy.fromUserId, call.fromUserId);
    EXPECT_EQ(copy.video, call.video);
  }
  // Fixes the order of the phases, so that moving one of them or inserting it in the wrong place
  // fails here.
  EXPECT_LT(int(CallPhase::idle), int(CallPhase::outgoing));
  EXPECT_LT(int(CallPhase::outgoing), int(CallPhase::incoming));
  EXPECT_LT(int(CallPhase::incoming), int(CallPhase::connecting));
  EXPECT_LT(int(CallPhase::connecting), int(CallPhase::active));
  EXPECT_LT(int(CallPhase::active), int(CallPhase::ended));
}

TEST(CallkitServiceTest, NormalizesIncomingCallData) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // callId wins over id, and fromDisplayName over title; id and title serve only when the
  // preferred member is missing. Numeric ids become text, so 7 gives "7". Video is on for true, 1,
  // "1" and "true", and off for other values such as 2 or "yes". Input that is not an object gives
  // the same result as an empty one.
  const Case cases[] = {
      {R"({})", R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":false})"},
      {R"({"id":"c1","title":"Анна","video":"1"})",
       R"({"callId":"c1","chatId":"","fromUserId":"","fromDisplayName":"Анна","video":true})"},
      {R"({"callId":"c2","id":"c1","chatId":"ch","fromUserId":7,"fromDisplayName":"Б","title":"x","video":1})",
       R"({"callId":"c2","chatId":"ch","fromUserId":"7","fromDisplayName":"Б","video":true})"},
      {R"({"video":"true"})",
       R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":true})"},
      {R"({"video":true})",
       R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":true})"},
      {R"({"video":"yes"})",
       R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":false})"},
      {R"({"video":2})",
       R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":false})"},
      {R"([1,2])", R"({"callId":"","chatId":"","fromUserId":"","fromDisplayName":"Звонок","video":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Json normalized = CallkitService::normalizeCallData(*parseJson(std::string_view(c.input)));
    // Comparing the dumped text checks the order of the members too, not just their values.
    EXPECT_EQ(dumpJson(normalized), c.expected);
  }
}

}  // namespace
}  // namespace lumex::test
