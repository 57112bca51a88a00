/*
 * Checks how an object finds its ScreenContext: through the QML engine that made it, through a
 * parent, or through a context attached to a plain object. Two engines with different contexts are
 * alive together, so a lookup that settled for whichever engine it knew would give a wrong answer.
 * ContextProbe records what the lookup returns at two stages of its creation by QML, and its type
 * must be registered before `probeIn` loads it.
 */
#include "ui/kit/screen_context.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

using namespace lumex;

namespace {

// Notes which context it finds while QML makes it.
class ContextProbe : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
 public:
  // The lookup runs after the QObject base is built, so `this` can already be asked, but QML has
  // not yet tied the object to an engine.
  explicit ContextProbe(QObject* parent = nullptr)
      : QObject(parent), inConstructor(ScreenContext::of(this)) {}
  // QML calls this after construction and before it sets any property, the earliest point at which
  // the engine's context is expected.
  void classBegin() override { inClassBegin = ScreenContext::of(this); }
  void componentComplete() override {}

  ScreenContext* inConstructor = nullptr;
  ScreenContext* inClassBegin = nullptr;
};

// The caller owns the object, which outlives the component but must go before the engine. A failed
// creation records the QML error and returns null, so callers check the result before using it.
std::unique_ptr<QObject> makeIn(QQmlEngine& engine, const QByteArray& qml) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl());
  std::unique_ptr<QObject> made(component.create());
  EXPECT_TRUE(made) << component.errorString().toStdString();
  return made;
}

std::unique_ptr<ContextProbe> probeIn(QQmlEngine& engine) {
  std::unique_ptr<QObject> made = makeIn(engine, "import LumexContextTest\nContextProbe {}");
  // Casting null gives null, so a failed creation reaches the caller as an empty pointer.
  return std::unique_ptr<ContextProbe>(qobject_cast<ContextProbe*>(made.release()));
}

}  // namespace

TEST(ScreenContext, AnObjectFindsItsOwnEnginesContextOrItsParentsAndNeverGuesses) {
  // Declared before the engines, the contexts are destroyed after them.
  ScreenContext first;
  ScreenContext second;
  QQmlEngine one;
  ScreenContext::attach(one, &first);
  const std::unique_ptr<QObject> ofOne = makeIn(one, "import QtQml\nQtObject {}");
  ASSERT_TRUE(ofOne);
  EXPECT_EQ(ScreenContext::of(ofOne.get()), &first);

  QObject madeInCpp;
  EXPECT_EQ(ScreenContext::of(&madeInCpp), nullptr) << "one engine is no reason to take its context";
  // Declared after its parent's owner, the child is destroyed first and leaves the parent's list,
  // so the parent does not delete a stack object.
  QObject child(ofOne.get());
  EXPECT_EQ(ScreenContext::of(&child), &first) << "a child made in C++ belongs to its parent's screens";

  QQmlEngine two;
  ScreenContext::attach(two, &second);
  const std::unique_ptr<QObject> ofTwo = makeIn(two, "import QtQml\nQtObject {}");
  ASSERT_TRUE(ofTwo);
  EXPECT_EQ(ScreenContext::of(ofTwo.get()), &second);
  EXPECT_EQ(ScreenContext::of(ofOne.get()), &first);

  // An object made outside QML reaches a context attached to it or a parent.
  QObject holder;
  // `attach` also takes an object that is no engine; `held` has no context of its own and finds
  // this one through its parent.
  ScreenContext::attach(holder, &second);
  QObject held(&holder);
  EXPECT_EQ(ScreenContext::of(&held), &second);
  ScreenContext::attach(holder, nullptr);
  EXPECT_EQ(ScreenContext::of(&held), nullptr) << "a context taken away no longer counts";
  ScreenContext::attach(two, nullptr);
  EXPECT_EQ(ScreenContext::of(ofTwo.get()), nullptr);
}

TEST(ScreenContext, AViewModelMadeByQmlReadsItsOwnEnginesContextFromClassBeginOn) {
  // The QML text in `probeIn` imports this module, so registration has to come before the first
  // probe.
  qmlRegisterType<ContextProbe>("LumexContextTest", 1, 0, "ContextProbe");
  ScreenContext first;
  ScreenContext second;
  QQmlEngine one;
  QQmlEngine two;
  ScreenContext::attach(one, &first);
  ScreenContext::attach(two, &second);
  // Made alternately, so neither engine is the only or the last one.
  for (int round = 0; round < 2; ++round) {
    const std::unique_ptr<ContextProbe> inOne = probeIn(one);
    const std::unique_ptr<ContextProbe> inTwo = probeIn(two);
    ASSERT_TRUE(inOne && inTwo);
    EXPECT_EQ(inOne->inConstructor, nullptr) << "QML gives the engine only after the constructor";
    EXPECT_EQ(inTwo->inConstructor, nullptr);
    EXPECT_EQ(inOne->inClassBegin, &first);
    EXPECT_EQ(inTwo->inClassBegin, &second);
  }
}

#include "screen_context_test.moc"
