// The composer's token-aware text on a real TextArea in a real window,
// driven by key, mouse and input-method events.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "tests/ui/support/ui_harness.h"
#include "ui/composer/smile_text_editing_controller.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Checks that a text field can show smile tokens as pictures while its controller keeps the same
// tokens as plain text. The fixture builds a window from inline QML, finds the field and the
// controller in it, and sends events to the window or the field. Two offset systems run side by
// side: the controller counts UTF-16 units of the text, while the field counts a picture as one
// character. Tests set the text through the controller, act on the window, then compare both
// sides.
const QString kissSmile = QStringLiteral(":smile_mini_kiss_mini:");  // 22 units, in the catalogue
const QString ghost = QStringLiteral(":smile_nope_x:");              // 14 units, not in the catalogue

// Members are destroyed in reverse order, so the window held by `root` goes before the engine that
// made it. A failed ASSERT in SetUp() makes GoogleTest skip the test body, which is why the tests
// use the pointers without checking them.
class SmileTextField : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt Quick Controls needs its style chosen before any QML importing it is loaded, so this
    // precedes the component. A later test in the same process finds a style name already set and
    // leaves it alone.
    if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
    prepareAppEngine(engine, screens);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Composer
ApplicationWindow {
    width: 640; height: 160; visible: true
    TextArea {
        id: field
        objectName: "field"
        anchors.fill: parent
        font.pixelSize: 18
        wrapMode: TextEdit.Wrap
    }
    SmileTextEditingController { objectName: "controller"; textArea: field }
}
)",
                      QUrl(QStringLiteral("qrc:/tests/SmileTextField.qml")));
    root.reset(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window = qobject_cast<QQuickWindow*>(root.get());
    field = findItem(window->contentItem(), QStringLiteral("field"));
    controller = root->findChild<SmileTextEditingController*>(QStringLiteral("controller"));
    ASSERT_TRUE(window && field && controller);
    // Key events sent to the window go to its active focus item, and activation is asynchronous.
    // Without the wait, the first keys of a test could be lost.
    window->requestActivate();
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  }

  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window, k, modifiers);
  }
  void type(const QString& text) {
    // toLatin1() gives 0 for a character outside Latin-1, so Cyrillic text cannot be typed this
    // way and has to go in through setText().
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
  // Characters in the field's document: a picture counts as one.
  int shownLength() const { return field->property("length").toInt(); }
  // Counted in display offsets, unlike the controller's cursorPosition(): right after "ab" and the
  // kiss picture this is 3, where the controller says 24.
  int fieldCaret() const { return field->property("cursorPosition").toInt(); }
  QTextDocument* document() const {
    return field->property("textDocument").value<QQuickTextDocument*>()->textDocument();
  }
  // Clicks the middle of the field's character at `displayOffset`.
  void clickCharacter(int displayOffset) {
    // The caret rectangles on both sides of the character give its left and right edges. Both must
    // lie on the same line: at a wrap the second one would be on the next line and the midpoint
    // would be meaningless.
    QRectF left;
    QRectF right;
    QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, left),
                              Q_ARG(int, displayOffset));
    QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, right),
                              Q_ARG(int, displayOffset + 1));
    const QPointF local((left.x() + right.x()) / 2, left.center().y());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, field->mapToScene(local).toPoint());
  }

  // Declared before the engine: its objects use it until they are gone.
  ScreenContext screens = windowScreens();
  QQmlEngine engine;
  std::unique_ptr<QObject> root;
  QQuickWindow* window = nullptr;
  QQuickItem* field = nullptr;
  SmileTextEditingController* controller = nullptr;
};

}  // namespace

TEST_F(SmileTextField, KnownTokensShowAsOnePictureAndTypedTokensBecomeOne) {
  controller->setText("привет " + kissSmile + " и " + ghost);
  // The text has 7 + 22 + 3 + 14 = 46 units but shows as 25 characters, because the unknown token
  // stays spelled out. The caret follows the new text to its end.
  EXPECT_EQ(shownLength(), 7 + 1 + 3 + ghost.size());
  EXPECT_EQ(controller->cursorPosition(), controller->text().size());
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
  EXPECT_TRUE(window->grabWindow().save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/composer-smile-text.png")));
  controller->setText(QString());
  // Without the closing colon these 21 characters are still ordinary text. The colon completes the
  // token, and the field shrinks to one character while the controller keeps all 22 units.
  type(":smile_mini_kiss_mini");
  EXPECT_EQ(shownLength(), kissSmile.size() - 1);
  type(":");
  EXPECT_EQ(controller->text(), kissSmile);
  EXPECT_EQ(shownLength(), 1);
  EXPECT_EQ(controller->cursorPosition(), kissSmile.size());
  type("ok");
  EXPECT_EQ(controller->text(), kissSmile + "ok");
  EXPECT_EQ(fieldCaret(), 3);
}

TEST_F(SmileTextField, DeleteKeysRemoveWholeTokens) {
  struct Case {
    const char* name;
    QString text;
    int caret;  // in the text's offsets
    Qt::Key key;
    QString expected;
    int expectedCaret;
  };
  // Carets are in text offsets: "ab" plus the 22-unit token puts the caret at 24. The third case
  // guards against overreach: with "y" between the token and the caret, Backspace takes only "y"
  // and leaves the caret at 15, the token's end.
  const QList<Case> cases{
      {"backspace right after a picture", "ab" + kissSmile, 24, Qt::Key_Backspace, "ab", 2},
      {"backspace right after an unknown token", "x" + ghost, 15, Qt::Key_Backspace, "x", 1},
      {"backspace one character after a token", "x" + ghost + "y", 16, Qt::Key_Backspace, "x" + ghost, 15},
      {"delete right before an unknown token", "a" + ghost + "b", 1, Qt::Key_Delete, "ab", 1},
      {"delete right before a picture", "a" + kissSmile + "b", 1, Qt::Key_Delete, "ab", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller->setText(c.text);
    controller->select(c.caret, c.caret);
    key(c.key);
    EXPECT_EQ(controller->text(), c.expected);
    EXPECT_EQ(controller->cursorPosition(), c.expectedCaret);
    EXPECT_EQ(fieldCaret(), controller->displayOffset(c.expectedCaret));
  }
}

TEST_F(SmileTextField, CaretSnapsOutOfATokenTowardsWhereItCameFrom) {
  controller->setText("ab" + ghost + "cd");  // token at [2, 16)
  controller->select(16, 16);
  // The unknown token is shown as 14 separate characters, so a plain step left would land at 15,
  // inside it. The caret moves on to 2 instead, and the step right from 2 goes through to 16.
  key(Qt::Key_Left);
  EXPECT_EQ(controller->cursorPosition(), 2);
  EXPECT_EQ(fieldCaret(), 2);
  key(Qt::Key_Right);
  EXPECT_EQ(controller->cursorPosition(), 16);
  EXPECT_EQ(fieldCaret(), 16);

  // A click inside: at or after the previous caret lands at the end, before it at the start.
  controller->select(0, 0);
  // The caret can land on either side of the clicked character, 8 or 9 here, and both are inside
  // the token. The caret was at 0 before, so it goes to 16; the next click, at 5 or 6, lies before
  // 16 and goes to 2.
  clickCharacter(8);
  EXPECT_EQ(controller->cursorPosition(), 16);
  clickCharacter(5);
  EXPECT_EQ(controller->cursorPosition(), 2);

  // A picture is one step for the arrow keys.
  controller->setText("ab" + kissSmile + "cd");
  controller->select(2, 2);
  key(Qt::Key_Right);
  EXPECT_EQ(controller->cursorPosition(), 24);
  key(Qt::Key_Left);
  EXPECT_EQ(controller->cursorPosition(), 2);
}

TEST_F(SmileTextField, SelectionsAreNotSnappedButDeletingOneRemovesWholeTokens) {
  controller->setText("ab" + ghost + "cd");
  controller->select(16, 16);
  key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(controller->selectionStart(), 15);
  EXPECT_EQ(controller->selectionEnd(), 16);

  // From the start, five characters into the token, then Backspace.
  controller->select(0, 0);
  // The selection [0, 5) covers "ab" and three units of the token at [2, 16). Backspace widens it
  // to [0, 16), so only "cd" remains.
  for (int i = 0; i < 5; ++i) key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(controller->selectionEnd(), 5);
  key(Qt::Key_Backspace);
  EXPECT_EQ(controller->text(), "cd");
  EXPECT_EQ(controller->cursorPosition(), 0);

  // A character typed over a range cutting into the token is dropped with it.
  controller->setText("ab" + ghost + "cd");
  // The range [1, 4) holds "b" and two units of the token, so [1, 16) is removed. Compare the
  // picture below, where the selection ends exactly at the token's end and the typed "z" is kept.
  controller->select(1, 4);
  type("z");
  EXPECT_EQ(controller->text(), "acd");
  EXPECT_EQ(controller->cursorPosition(), 1);

  // A selection over a picture covers its whole token.
  controller->setText("a" + kissSmile + "b");
  controller->select(0, 0);
  key(Qt::Key_Right, Qt::ShiftModifier);
  key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(controller->selectionEnd(), 23);
  type("z");
  EXPECT_EQ(controller->text(), "zb");
}

TEST_F(SmileTextField, ComposingTextIsUnderlinedAndPicturesNeverAre) {
  controller->setText("a" + kissSmile + "b");
  // The event carries no attributes, so the underline found below is not something the input
  // method asked for.
  QInputMethodEvent composing(QStringLiteral("xy"), {});
  QCoreApplication::sendEvent(field, &composing);
  EXPECT_EQ(controller->preeditText(), "xy");
  EXPECT_EQ(controller->text(), "a" + kissSmile + "b");

  const QTextLayout* layout = document()->lastBlock().layout();
  // The layout counts display characters: "a", the picture and "b" put the composed text at 3,
  // although the controller's caret is at 24.
  ASSERT_EQ(layout->preeditAreaPosition(), 3);
  QList<QTextLayout::FormatRange> underlined;
  for (const QTextLayout::FormatRange& range : layout->formats()) {
    if (range.format.fontUnderline()) underlined.append(range);
  }
  // Exactly one underlined range, covering the two composed characters, also proves that the
  // picture at offset 1 has none.
  ASSERT_EQ(underlined.size(), 1);
  EXPECT_EQ(underlined[0].start, 3);
  EXPECT_EQ(underlined[0].length, 2);

  // An event with a commit string and no preedit text ends the composition, so "xy" moves from
  // preeditText() into text().
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("xy"));
  QCoreApplication::sendEvent(field, &commit);
  EXPECT_EQ(controller->preeditText(), "");
  EXPECT_EQ(controller->text(), "a" + kissSmile + "bxy");
}
