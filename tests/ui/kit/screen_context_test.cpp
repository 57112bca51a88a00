#include "ui/kit/screen_context.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

using namespace lumex;

namespace {

std::unique_ptr<QObject> makeIn(QQmlEngine& engine) {
  QQmlComponent component(&engine);
  component.setData("import QtQml\nQtObject {}", QUrl());
  return std::unique_ptr<QObject>(component.create());
}

}  // namespace

TEST(ScreenContext, AnObjectFindsItsOwnEnginesContextAndAnEngineLessOneOnlyAnUnambiguousOne) {
  ScreenContext first;
  ScreenContext second;
  QObject madeInCpp;
  {
    QQmlEngine one;
    ScreenContext::attach(one, &first);
    const std::unique_ptr<QObject> ofOne = makeIn(one);
    ASSERT_TRUE(ofOne);
    EXPECT_EQ(ScreenContext::of(ofOne.get()), &first);
    EXPECT_EQ(ScreenContext::of(&madeInCpp), &first) << "one engine: no doubt whose it is";
    {
      QQmlEngine two;
      ScreenContext::attach(two, &second);
      const std::unique_ptr<QObject> ofTwo = makeIn(two);
      ASSERT_TRUE(ofTwo);
      EXPECT_EQ(ScreenContext::of(ofTwo.get()), &second);
      EXPECT_EQ(ScreenContext::of(ofOne.get()), &first);
      EXPECT_EQ(ScreenContext::of(&madeInCpp), nullptr) << "two engines: neither window's services";
      ScreenContext::attach(two, nullptr);
      EXPECT_EQ(ScreenContext::of(&madeInCpp), &first) << "a context taken away no longer counts";
      ScreenContext::attach(two, &second);
    }
    EXPECT_EQ(ScreenContext::of(&madeInCpp), &first) << "an engine that went no longer counts";
    ScreenContext::attach(one, nullptr);
  }
  EXPECT_EQ(ScreenContext::of(&madeInCpp), nullptr);
}
