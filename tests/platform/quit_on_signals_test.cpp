#include "platform/quit_on_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/run_task.h"

using namespace lumex;
using lumex::test::waitUntil;

// Each request from outside reaches the event loop once, and the handlers
// that were there before come back afterwards.
TEST(QuitOnSignals, EachTerminationRequestReachesTheEventLoopAndTheOldHandlersComeBack) {
  struct sigaction before = {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    int requests = 0;
    QuitOnSignals quit([&requests] { ++requests; });
    for (const int signal : QuitOnSignals::handled) {
      SCOPED_TRACE(signal);
      const int wanted = requests + 1;
      ASSERT_EQ(::raise(signal), 0);  // the process goes on
      EXPECT_TRUE(waitUntil([&] { return requests == wanted; }));
    }
    EXPECT_THROW(QuitOnSignals second, std::logic_error);
  }
  struct sigaction after = {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}
