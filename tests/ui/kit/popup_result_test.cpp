#include "ui/kit/popup_result.h"

#include <gtest/gtest.h>

#include <QTimer>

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
