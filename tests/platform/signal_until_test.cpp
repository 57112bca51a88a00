#include "platform/signal_until.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>

using namespace lumex;

namespace {

using NameChanged = decltype(&QObject::objectNameChanged);

QCoro::Task<> waitForName(QObject* object, QString name, std::shared_ptr<int> resumed) {
  const QPointer<QObject> watched(object);
  const QString wanted = name;
  const std::function<bool()> named = [watched, wanted] {
    return !watched || watched->objectName() == wanted;
  };
  SignalUntil<QObject, NameChanged> wait{object, &QObject::objectNameChanged, named};
  co_await wait;
  ++*resumed;
}

void drainEvents() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(SignalUntil, ResumesOnceFromTheEventLoopWhenTheConditionComesToHold) {
  QObject object;
  auto resumed = std::make_shared<int>(0);
  auto task = waitForName(&object, QStringLiteral("b"), resumed);

  // An emission that leaves the condition false keeps the coroutine waiting.
  object.setObjectName(QStringLiteral("a"));
  drainEvents();
  EXPECT_EQ(*resumed, 0);

  // The emission that makes it hold resumes it, but only from the event loop;
  // a later emission in the same turn must not reach the finished coroutine.
  object.setObjectName(QStringLiteral("b"));
  EXPECT_EQ(*resumed, 0);
  object.setObjectName(QStringLiteral("c"));
  object.setObjectName(QStringLiteral("b"));
  drainEvents();
  EXPECT_EQ(*resumed, 1);
  object.setObjectName(QStringLiteral("d"));
  object.setObjectName(QStringLiteral("b"));
  drainEvents();
  EXPECT_EQ(*resumed, 1);
}

TEST(SignalUntil, AConditionThatHoldsAlreadyOrASenderThatGoesEndsTheWait) {
  QObject named;
  named.setObjectName(QStringLiteral("x"));
  auto already = std::make_shared<int>(0);
  auto first = waitForName(&named, QStringLiteral("x"), already);
  EXPECT_EQ(*already, 1);

  auto gone = std::make_shared<int>(0);
  auto object = std::make_unique<QObject>();
  auto second = waitForName(object.get(), QStringLiteral("never"), gone);
  object.reset();
  drainEvents();
  EXPECT_EQ(*gone, 1);
}
