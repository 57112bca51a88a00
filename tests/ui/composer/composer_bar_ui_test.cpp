// The composer bar on screen: Enter and Shift+Enter as the text listener
// decides them, pasting, sending and its failures, smiles and the smile
// panel, the close action, and the hooks the scheduling side uses.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <stdexcept>

#include "tests/ui/support/fake_composer_source.h"
#include "tests/ui/support/fake_composer_thread.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/kit/ui_notifier.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The form a smile has inside the text, with a colon on both sides; appendSmile() takes the name
// without them.
const QString kiss = QStringLiteral(":smile_mini_kiss_mini:");

// Runs the real QML bar in a window of its own with a fake source behind it. Input goes in as key
// events or through the controller, and results are read from the source's records, the controller
// and the items on screen.
class ComposerBarUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test, but a style can be set just before Controls are first loaded, so
    // it is set while none has been chosen yet.
    if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
    windowScreens().composer = &source;
    load(800);
  }
  void TearDown() override {
    // The bar is destroyed before its source is taken out of the shared screens.
    root.reset();
    windowScreens().composer = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  // Builds the scene, and replaces it when called again, so a test can change the source or the
  // height and start with a new bar. window, field and controller are set anew; item pointers that
  // a test took earlier are dead after the call.
  void load(int windowHeight) {
    // The old scene has to go before screens is overwritten below, as its objects still use that
    // context.
    root.reset();
    screens = windowScreens();
    prepareAppEngine(engine, screens);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Composer
ApplicationWindow {
    width: 720; height: %1; visible: true
    ComposerBar {
        objectName: "bar"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        chatId: "chat-1"
        embedded: true
    }
}
)")
                          .arg(windowHeight)
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/tests/ComposerScene.qml")));
    // create() hands over an object without an owner, so root takes it. It is declared after the
    // engine and therefore destroyed before it.
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    field = findItem(window->contentItem(), QStringLiteral("composerField"));
    controller = qvariant_cast<ComposerBarViewModel*>(
        findItem(window->contentItem(), QStringLiteral("bar"))->property("controller"));
    ASSERT_TRUE(field && controller);
    // An item gets active focus only in an active window, and the key events of the tests need the
    // field to have it.
    window->requestActivate();
    // A disabled field cannot take the focus, so for a blocked chat the wait below would run into
    // its time limit.
    if (!field->isEnabled()) return;
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  }

  QQuickItem* item(const char* name) const {
    return findItem(window->contentItem(), QString::fromLatin1(name));
  }
  // Types by sending each character as the text of a key event. Cyrillic letters have no Qt::Key
  // value of their own, hence Key_unknown. The events go to the window, which passes them to the
  // focused item.
  void type(const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(window, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(window, &release);
    }
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, k, modifiers);
  }
  // Reads the controller's text and not the field's, so tests that care about the screen check the
  // field as well.
  QString text() const { return controller->composer()->text(); }
  bool sendButtonShown() const { return item("composerSendButton")->isVisible(); }

  FakeComposerSource source;
  // Declared before the engine: its objects use it until they are gone.
  ScreenContext screens;
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  QQuickItem* field = nullptr;
  ComposerBarViewModel* controller = nullptr;
};

}  // namespace

TEST_F(ComposerBarUi, EnterSendsTheTextAndClearsTheField) {
  EXPECT_FALSE(sendButtonShown());
  type("привет");
  EXPECT_TRUE(sendButtonShown());
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return source.sent.size() == 1; }));
  EXPECT_EQ(source.sent[0].chatId, "chat-1");
  EXPECT_EQ(source.sent[0].text, "привет");
  // The message id is made on this side, as a random (version 4) UUID, before the source answers.
  EXPECT_EQ(QUuid::fromString(source.sent[0].messageId).version(), QUuid::Random);
  ASSERT_EQ(source.pending.size(), 1);
  // The pending entry and the sent message share one id, which lets the two be matched later.
  EXPECT_EQ(source.pending[0].id, source.sent[0].messageId);
  EXPECT_EQ(text(), "");
  // The field is checked apart from the controller's text: the one could be cleared and the other
  // left as it was.
  EXPECT_EQ(field->property("length").toInt(), 0);
  EXPECT_FALSE(sendButtonShown());
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  // Typing was reported while typing and stopped when the send began.
  ASSERT_FALSE(source.typing.isEmpty());
  EXPECT_TRUE(source.typing.first());
  EXPECT_FALSE(source.typing.last());

  // The send button does the same.
  type("кнопка");
  QQuickItem* button = item("composerSendButton");
  // A button that has just appeared may not be laid out yet; with a width of 0 the computed centre
  // would be wrong.
  ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->width() > 0; }));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                    button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return source.sent.size() == 2; }));
  EXPECT_EQ(source.sent[1].text, "кнопка");
}

TEST_F(ComposerBarUi, ShiftEnterAndEnterInsideTheTextInsertLineBreaks) {
  type("а");
  key(Qt::Key_Return, Qt::ShiftModifier);
  type("б");
  EXPECT_EQ(text(), "а\nб");
  // Puts the caret right after "а", before the existing line feed. Enter there is not at the end
  // of the text, so it adds a second line feed and sends nothing.
  controller->composer()->select(1, 1);
  key(Qt::Key_Return);
  EXPECT_EQ(text(), "а\n\nб");
  EXPECT_TRUE(source.sent.isEmpty());
  // A line feed at the very end sends, without it.
  controller->composer()->select(4, 4);
  // The text is now four characters long and the caret stands behind the last one, so this Enter
  // sends it.
  key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return source.sent.size() == 1; }));
  EXPECT_EQ(source.sent[0].text, "а\n\nб");
}

TEST_F(ComposerBarUi, PastedTextEndingInALineFeedSendsAtOnce) {
  // The line feed at the end of the pasted text acts like an Enter typed there: the text is sent
  // without it and the field is emptied.
  QGuiApplication::clipboard()->setText(QStringLiteral("вставка\n"));
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return source.sent.size() == 1; }));
  EXPECT_EQ(source.sent[0].text, "вставка");
  EXPECT_EQ(text(), "");
}

TEST_F(ComposerBarUi, BlankTextShowsNoSendButtonAndEnterOnlyDropsTheLineFeed) {
  type("   ");
  EXPECT_FALSE(sendButtonShown());
  key(Qt::Key_Return);
  // The line feed is taken out again, but the blanks the user typed stay.
  EXPECT_EQ(text(), "   ");
  // The direct call has to refuse blank text too, not just the Enter key.
  controller->send();
  // Gives a send started by mistake the chance to reach the source before the list is checked.
  processEvents();
  EXPECT_TRUE(source.sent.isEmpty());
}

TEST_F(ComposerBarUi, EnterWhileASendRunsKeepsTheNewText) {
  Gate gate;
  // Holds the send open until release(), so the test can type while it is under way.
  source.gate = &gate;
  type("первое");
  key(Qt::Key_Return);
  ASSERT_TRUE(controller->sending());
  type("второе");
  // Enter at the end of the text while a send runs: the line feed is dropped, no second send
  // starts, and the text waits for the user.
  key(Qt::Key_Return);
  EXPECT_EQ(text(), "второе");
  gate.release();
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  ASSERT_EQ(source.sent.size(), 1);
  EXPECT_EQ(source.sent[0].text, "первое");
  EXPECT_EQ(text(), "второе");
}

TEST_F(ComposerBarUi, AFailedSendReturnsTheTextUnlessANewOneWasTyped) {
  Gate gate;
  source.gate = &gate;
  // The error stays set for the whole test, so the second send below fails as well.
  source.error = std::make_exception_ptr(std::runtime_error("offline"));
  type("не ушло");
  key(Qt::Key_Return);
  // The field is emptied when the send begins, not when it succeeds; that is why a failure has to
  // put the text back.
  EXPECT_EQ(text(), "");
  gate.release();
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  EXPECT_EQ(text(), "не ушло");
  EXPECT_FALSE(windowNotifier().current().isEmpty());

  Gate second;
  source.gate = &second;
  controller->composer()->setText("снова");
  controller->send();
  // Typed between the start of the send and its failure. Putting "снова" back would overwrite it,
  // so the newer text wins.
  type("новое");
  second.release();
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  EXPECT_EQ(text(), "новое");
}

// A blank goes in before the smile when the caret follows a word, but not at the start, after a
// blank or after a line feed. A selection is replaced: "один два" with 5 to 8 selected becomes
// "один " and the smile.
TEST_F(ComposerBarUi, SmilesGoInAtTheCaretWithABlankAfterAWord) {
  struct Case {
    const char* name;
    QString text;
    int base;
    int extent;
    QString expected;
  };
  const QList<Case> cases{
      {"after a word", "слово", 5, 5, "слово " + kiss},
      {"at the start", "слово", 0, 0, kiss + "слово"},
      {"after a blank", "слово ", 6, 6, "слово " + kiss},
      {"after a line feed", "а\nб", 2, 2, "а\n" + kiss + "б"},
      {"over a selection", "один два", 5, 8, "один " + kiss},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->composer()->setText(c.text);
    controller->composer()->select(c.base, c.extent);
    // Emptied for each case, so the check below can ask for exactly one typing report per smile.
    source.typing.clear();
    controller->appendSmile(QStringLiteral("smile_mini_kiss_mini"));
    EXPECT_EQ(text(), c.expected);
    // The caret belongs right behind the smile, not at the end of the text. With the smile's 22
    // characters that is 28 after "слово " and 22 when it stands before "слово".
    const int caretAfter = int(c.expected.indexOf(kiss) + kiss.size());
    EXPECT_EQ(controller->composer()->cursorPosition(), caretAfter);
    EXPECT_EQ(source.typing, QList<bool>{true});
  }
}

TEST_F(ComposerBarUi, TheSmilePanelTakesTheFocusAwayAndTheCloseActionClosesItFirst) {
  QSignalSpy closes(controller, &ComposerBarViewModel::closeRequested);
  QQuickItem* panel = item("composerSmilePanel");
  controller->toggleSmilePicker();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_FALSE(field->hasActiveFocus());
  // While the panel is open, going back is held up, because the first step back has to close the
  // panel.
  EXPECT_FALSE(controller->canPop());
  // A pick leaves the panel open.
  controller->appendSmile(QStringLiteral("smile_big_smile"));
  EXPECT_TRUE(panel->isVisible());
  // Focusing the field closes it.
  field->forceActiveFocus();
  EXPECT_FALSE(controller->smilePickerVisible());
  // Opens and closes the panel by its button; closing it this way gives the focus back to the
  // field.
  controller->toggleSmilePicker();
  controller->toggleSmilePicker();
  EXPECT_TRUE(field->hasActiveFocus());

  controller->toggleSmilePicker();
  // The first call closes the panel and uses up the action, so no close is requested until the
  // second call finds the panel already hidden.
  controller->leaveChatOrHideSmiles();
  EXPECT_FALSE(controller->smilePickerVisible());
  EXPECT_EQ(closes.size(), 0);
  controller->leaveChatOrHideSmiles();
  EXPECT_EQ(closes.size(), 1);
}

// The expected heights fit 32 % of the window height kept between 200 and 280: 800 gives 256, 500
// would give 160 and is raised to 200, and 1000 would give 320 and is cut to 280.
TEST_F(ComposerBarUi, SmilePanelHeightFollowsTheWindowWithinItsBounds) {
  for (const auto& [windowHeight, expected] :
       QList<std::pair<int, int>>{{500, 200}, {800, 256}, {1000, 280}}) {
    SCOPED_TRACE(windowHeight);
    load(windowHeight);
    controller->toggleSmilePicker();
    QQuickItem* panel = item("composerSmilePanel");
    // The panel gets its height from the layout, so it is measured once it is visible and no
    // longer 0 high.
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->height() > 0; }));
    EXPECT_EQ(qRound(panel->height()), expected);
  }
}

TEST_F(ComposerBarUi, ASendTimeHandsTheTextToScheduling) {
  QSignalSpy scheduling(controller, &ComposerBarViewModel::scheduleCurrentTextRequested);
  // With a send time chosen, Enter sends nothing itself: it emits the scheduling signal once and
  // leaves the text in place for whoever handles it.
  controller->setHasScheduledTime(true);
  type("позже");
  key(Qt::Key_Return);
  EXPECT_EQ(scheduling.size(), 1);
  EXPECT_TRUE(source.sent.isEmpty());
  EXPECT_EQ(text(), "позже");
}

TEST_F(ComposerBarUi, HintAndEnabledFollowTheChat) {
  EXPECT_EQ(field->property("placeholderText").toString(), "Сообщение");
  EXPECT_TRUE(field->isEnabled());
  source.channel = true;
  source.blocked = true;
  // A new scene is loaded after the flags change, so the bar starts with a blocked channel. field
  // points at the new item afterwards.
  load(800);
  EXPECT_EQ(field->property("placeholderText").toString(), "Публикация в канале");
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(item("composerScheduleButton")->isEnabled());
}

namespace {

// A message in "chat-1", the chat the bar is opened for, with the sender and the time filled in.
ChatMessage textMessage(const QString& id, const QString& text) {
  ChatMessage message;
  message.id = id;
  message.chatId = QStringLiteral("chat-1");
  message.senderId = QStringLiteral("u1");
  message.text = text;
  message.createdAt = QDateTime::currentDateTime();
  return message;
}

}  // namespace

TEST_F(ComposerBarUi, AReplyIsShownAtOnceWithItsQuoteAndTheBannerCloses) {
  FakeComposerThread thread;
  // The thread is local to the test while the controller belongs to the fixture and lives longer,
  // so the pointer is set back to null at the end.
  controller->setThread(&thread);
  thread.startReply(textMessage("m1", QString(150, QLatin1Char('x'))));
  QQuickItem* banner = item("composerReplyBanner");
  EXPECT_TRUE(banner->isVisible());
  // The 150 characters of the quoted message are cut to 100 and an ellipsis.
  EXPECT_EQ(item("composerReplyText")->property("text").toString(), "Ответ: " + QString(100, 'x') + "…");

  type("ответ ");
  // The typed text already ends in a blank, so the smile adds none of its own; the sent text below
  // has a single one.
  controller->appendSmile(QStringLiteral("smile_big_smile"));
  controller->toggleSmilePicker();
  ASSERT_TRUE(waitUntil([&] { return item("composerSmilePanel")->height() > 0; }));
  // Saving a picture does not create missing folders.
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  EXPECT_TRUE(window->grabWindow().save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/composer-bar-reply.png")));
  controller->toggleSmilePicker();

  Gate gate;
  source.gate = &gate;
  key(Qt::Key_Return);
  // Shown before the repository has answered.
  ASSERT_EQ(thread.shown.size(), 1);
  EXPECT_EQ(thread.shown[0].replyToMessageId, "m1");
  EXPECT_EQ(thread.shown[0].deliveryStatus, MessageDeliveryStatus::sending);
  EXPECT_FALSE(thread.replyTo);
  EXPECT_FALSE(banner->isVisible());
  gate.release();
  // The same message is shown a second time after the answer. Its id is unchanged and its status
  // has gone from sending to sent, so the thread can replace the first one.
  ASSERT_TRUE(waitUntil([&] { return thread.shown.size() == 2; }));
  EXPECT_EQ(thread.shown[1].id, thread.shown[0].id);
  EXPECT_EQ(thread.shown[1].deliveryStatus, MessageDeliveryStatus::sent);
  ASSERT_EQ(source.sent.size(), 1);
  EXPECT_EQ(source.sent[0].text, "ответ :smile_big_smile:");
  // The source gets the same shortened quote as the banner, without the "Ответ: " in front.
  EXPECT_EQ(source.sent[0].replySnippet, QString(100, 'x') + "…");

  thread.startReply(textMessage("m2", "ещё"));
  controller->closeReply();
  EXPECT_FALSE(thread.replyTo);
  controller->setThread(nullptr);
}

TEST_F(ComposerBarUi, AnEditIsSavedAtOnceOrKeptWhenRefused) {
  FakeComposerThread thread;
  controller->setThread(&thread);
  // A send time is chosen on purpose: an edit has to be saved directly and not handed to
  // scheduling.
  controller->setHasScheduledTime(true);
  thread.startEdit(textMessage("m1", "было"));
  EXPECT_EQ(text(), "было");
  // The caret goes behind the four characters of the old text, so typing continues it.
  EXPECT_EQ(controller->composer()->cursorPosition(), 4);
  EXPECT_EQ(field->property("placeholderText").toString(), "Редактировать…");
  EXPECT_TRUE(item("composerEditBanner")->isVisible());

  // Refused: the text and the edit mode stay.
  source.editAccepted = false;
  type(" и");
  key(Qt::Key_Return);
  // Waiting for the recorded edit as well keeps the check from passing before the save has begun.
  ASSERT_TRUE(waitUntil([&] { return !controller->sending() && source.edits.size() == 1; }));
  EXPECT_EQ(windowNotifier().current(), ComposerBarViewModel::editRefusedText);
  EXPECT_EQ(text(), "было и");
  EXPECT_TRUE(thread.editing);

  // Saved at once, although a send time is chosen.
  source.editAccepted = true;
  // The refused text is still in the field, so a second Enter tries the same edit again.
  key(Qt::Key_Return);
  // Just the edited message is read again after a successful save.
  ASSERT_TRUE(waitUntil([&] { return thread.reloaded == QStringList{"m1"}; }));
  EXPECT_EQ(source.edits.last(), "chat-1/m1/было и");
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(thread.editing);
  // Leaving the edit also ends the typing report, as sending does.
  EXPECT_FALSE(source.typing.last());

  // The banner's close button leaves edit mode and empties the composer.
  thread.startEdit(textMessage("m2", "другое"));
  // Closing drops the text that startEdit() put in, so it cannot be sent later as a new message.
  controller->closeEdit();
  EXPECT_FALSE(thread.editing);
  EXPECT_EQ(text(), "");
  controller->setThread(nullptr);
}
