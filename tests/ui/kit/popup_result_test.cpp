#include "ui/kit/popup_result.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <functional>
#include <memory>

#include "tests/support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

TEST(PopupResult, AwaitsTheAnswerOrADismissal) {
  PopupResult answered;
  QTimer::singleShot(0, &answered, [&] {
    answered.answer(QStringLiteral("b"));
    answered.answer(QStringLiteral("late"));  // only the first counts
  });
  EXPECT_EQ(runTask(PopupResult::wait(&answered)), QVariant(QStringLiteral("b")));

  PopupResult dismissed;
  QTimer::singleShot(0, &dismissed, [&] { dismissed.dismiss(); });
  EXPECT_EQ(runTask(PopupResult::wait(&dismissed)), std::nullopt);

  // Settled before anyone waits: nothing left to wait for.
  EXPECT_EQ(runTask(PopupResult::wait(&dismissed)), std::nullopt);
}

TEST(PopupResult, AsksForAnOwnerThatHoldsALifetime) {
  // The owner lives: the answer comes back and the slot is emptied again,
  // with a notice when the question appears and one when it goes.
  {
    Lifetime lifetime;
    std::unique_ptr<PopupResult> slot;
    int notices = 0;
    const std::function<void()> notify = [&] { ++notices; };
    QTimer::singleShot(0, [&] { slot->answer(QStringLiteral("yes")); });
    EXPECT_EQ(runTask(PopupResult::ask(slot, notify, lifetime.guard())), QVariant(QStringLiteral("yes")));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(notices, 2);
  }
  // The owner went while the question was open: no answer, and the slot
  // (the owner's, gone with it) is not touched again.
  {
    auto lifetime = std::make_unique<Lifetime>();
    std::unique_ptr<PopupResult> slot;
    int notices = 0;
    const std::function<void()> notify = [&] { ++notices; };
    QTimer::singleShot(0, [&] {
      lifetime.reset();
      slot->answer(QStringLiteral("late"));
    });
    EXPECT_EQ(runTask(PopupResult::ask(slot, notify, lifetime->guard())), std::nullopt);
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(notices, 1);
  }
}
