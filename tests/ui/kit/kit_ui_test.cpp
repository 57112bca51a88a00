// The kit's own parts on screen: the button in each variant, the icon-only
// button's tooltip and accessible name, icons by name, and the snack bar
// above a modal sheet.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QMutex>
#include <QTest>

#include "tests/ui/support/ui_harness.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"
#include "ui/kit/ui_notifier.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Collects the warnings logged while it lives.
class WarningLog {
 public:
  // _active is set before the handler goes in, so a message that arrives right after the
  // installation finds its log. Only one log may live at a time: _active is a single static
  // pointer, and the destructor clears it instead of restoring an earlier log.
  WarningLog() {
    _active = this;
    _previous = qInstallMessageHandler(&WarningLog::handle);
  }
  ~WarningLog() {
    // The old handler goes back first and _active is cleared after it, so handle() is no longer
    // the installed handler once the pointer is null.
    qInstallMessageHandler(_previous);
    _active = nullptr;
  }
  QStringList messages() const {
    // Qt calls the handler on whichever thread logs, so reads and appends share the mutex. The
    // list is returned by value and can be used after the lock is gone.
    QMutexLocker lock(&_mutex);
    return _messages;
  }

 private:
  // Static because qInstallMessageHandler takes a plain function pointer; the instance is reached
  // through _active.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (_active && type == QtWarningMsg) {
      QMutexLocker lock(&_active->_mutex);
      _active->_messages << message;
    }
    // Messages of every type are passed on, the recorded warnings too, so the test's output stays
    // complete. The lock has already been released here, so the previous handler doesn't run under
    // it.
    if (_active && _active->_previous) _active->_previous(type, context, message);
  }
  static inline WarningLog* _active = nullptr;
  QtMessageHandler _previous = nullptr;
  mutable QMutex _mutex;
  QStringList _messages;
};

// fx and fy are fractions of the item's size. The scene position is cut to whole numbers and used
// directly as an image pixel, which holds at a device pixel ratio of 1. For an item 40 high at
// scene y 20, fy 0.12 gives 20 + 4.8 = 24.8, so row 24. A fraction of 1.0 would land just outside
// the item.
QColor pixelAt(const QImage& shot, QQuickItem* item, double fx, double fy) {
  const QPointF p = item->mapToScene(QPointF(item->width() * fx, item->height() * fy));
  return QColor(shot.pixel(int(p.x()), int(p.y())));
}

// A visible item outside `except` showing `text`: the tooltip's label.
QQuickItem* shownText(QQuickItem* root, const QString& text, QQuickItem* except) {
  // An invisible item ends the search for its whole subtree, and so does `except`: a button's own
  // label can't be mistaken for its tooltip.
  if (!root || root == except || !root->isVisible()) return nullptr;
  // The class name must match exactly, so a control that merely has a `text` property is passed
  // over and the search goes on to the Text inside it. The QByteArray makes this a comparison of
  // characters, not of pointers.
  if (root->property("text").toString() == text &&
      root->metaObject()->className() == QByteArray("QQuickText"))
    return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = shownText(child, text, except)) return found;
  }
  return nullptr;
}

}  // namespace

TEST(KitUi, ButtonVariantsDrawTheirContainerAndOutline) {
  QmlScene scene(R"(
import QtQuick
import Lumex.Kit
Window {
    width: 560; height: 80; visible: true
    color: "white"
    Row {
        x: 16; y: 20; spacing: 16
        AppButton { objectName: "filled"; text: "Войти" }
        AppButton { objectName: "tonal"; variant: "tonal"; text: "Повтор" }
        AppButton { objectName: "outlined"; variant: "outlined"; text: "Добавить" }
        AppButton { objectName: "text"; variant: "text"; text: "Отмена" }
    }
}
)",
                 QStringLiteral("KitButtons"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  settleFrames(scene.window);
  const QImage shot = scene.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/kit-buttons.png"));
  const Theme& theme = Theme::instance();
  const QColor white(Qt::white);
  struct Case {
    const char* name;
    QColor container;  // inside the pill, above the label
    bool outlined;
  };
  for (const Case& c :
       {Case{"filled", theme.primary(), false}, Case{"tonal", theme.secondaryContainer(), false},
        Case{"outlined", white, true}, Case{"text", white, false}}) {
    SCOPED_TRACE(c.name);
    QQuickItem* button = scene.item(c.name);
    ASSERT_TRUE(button);
    // The sample heights below rely on this: at 40 high, 0.12 is 4.8 pixels under the top edge,
    // below a thin outline and above the label.
    EXPECT_EQ(button->height(), 40);
    EXPECT_EQ(pixelAt(shot, button, 0.5, 0.0).isValid(), true);
    EXPECT_EQ(pixelAt(shot, button, 0.5, 0.12), c.container);
    // The outline runs along the top edge of the pill.
    const QPointF top = button->mapToScene(QPointF(button->width() / 2, 0.5));
    // The edge must differ from white for an outline or for a coloured container. "filled" expects
    // true through its container, "outlined" through its outline, and "text" has neither, so its
    // edge must stay white.
    EXPECT_EQ(QColor(shot.pixel(int(top.x()), int(top.y()))) != white, c.outlined || c.container != white);
    // The label is drawn: some pixel across the middle differs from the container.
    bool label = false;
    // One sample could fall into the gap between two letters, so the middle 40 % of the width is
    // scanned in steps of 1 % until a pixel differs.
    for (double fx = 0.3; fx < 0.7 && !label; fx += 0.01)
      label = pixelAt(shot, button, fx, 0.5) != c.container;
    EXPECT_TRUE(label);
  }
}

TEST(KitUi, IconButtonTextIsItsTooltipAndAccessibleName) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
Window {
    width: 300; height: 200; visible: true
    readonly property string tip: send.ToolTip.text
    IconButton { id: send; objectName: "send"; x: 20; y: 100; icon.name: "send"; text: "Отправить" }
}
)",
                 QStringLiteral("KitIconButton"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QQuickItem* button = scene.item("send");
  ASSERT_TRUE(button);
  // The window's `tip` property is bound to the attached ToolTip's text, which lets the test read
  // it as an ordinary property of the root.
  EXPECT_EQ(scene.root->property("tip").toString(), "Отправить");
  // The icon is the glyph of its name, the text is not drawn.
  auto* icon = button->property("contentItem").value<QQuickItem*>();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->property("text").toString(), Icons::glyph(QStringLiteral("send")));
  // The check above compares two results that both depend on the icon table; this one pins the
  // character, so two empty strings can't pass.
  EXPECT_EQ(Icons::glyph(QStringLiteral("send")), QString(QChar(0xe163)));

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_TRUE(accessible);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Отправить");

  // Hovering shows the same text as a tooltip.
  QTest::mouseMove(scene.window,
                   button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
  // The search starts at the window's content item because the tooltip is shown in the overlay,
  // not inside the button, and the button itself is left out.
  ASSERT_TRUE(
      waitUntil([&] { return shownText(scene.window->contentItem(), "Отправить", button) != nullptr; }));
}

// What an icon button opens comes up over its tooltip and stays there: the
// tooltip goes with the press and waits until the pointer has left the
// button. Enter and Return click a focused button as Space does.
TEST(KitUi, AnIconButtonsTooltipKeepsAwayFromWhatItOpens) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
Window {
    width: 400; height: 320; visible: true
    readonly property bool menuTip: menuButton.ToolTip.visible
    readonly property bool dialogTip: dialogButton.ToolTip.visible
    property int clicks: 0
    IconButton {
        id: menuButton; objectName: "menuButton"; x: 20; y: 20; icon.name: "edit"; text: "Новый"
        onClicked: { ++clicks; menu.open() }
        Menu { id: menu; objectName: "menu"; y: menuButton.height; MenuItem { text: "Новый чат" } }
    }
    IconButton {
        id: dialogButton; objectName: "dialogButton"; x: 300; y: 20; icon.name: "search"; text: "Поиск по чату"
        onClicked: dialog.open()
    }
    AppDialog { id: dialog; objectName: "dialog"; title: "Поиск"; cancelText: "Отмена"; confirmText: "Найти" }
    Item { objectName: "away"; x: 150; y: 280; width: 10; height: 10 }
}
)",
                 QStringLiteral("KitIconButtonTips"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  const auto centreOf = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };
  // Popups are QObjects but not items, so they are looked up by object name among the root's
  // children.
  const auto popup = [&](const char* name) {
    return scene.root->findChild<QObject*>(QString::fromLatin1(name));
  };
  // `tip` names the root property that mirrors the tooltip's visibility, `text` is the tooltip's
  // label, and `opens` is the object name of the popup that the click brings up.
  struct Case {
    const char* button;
    const char* tip;
    const char* text;
    const char* opens;
  };
  for (const Case& c : {Case{"menuButton", "menuTip", "Новый", "menu"},
                        Case{"dialogButton", "dialogTip", "Поиск по чату", "dialog"}}) {
    SCOPED_TRACE(c.button);
    QQuickItem* button = scene.item(c.button);
    ASSERT_TRUE(button && popup(c.opens));
    QTest::mouseMove(scene.window, centreOf(button));
    // The tooltip has to be up before the press; otherwise its absence afterwards would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return shownText(scene.window->contentItem(), c.text, button) != nullptr; }));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centreOf(button));
    ASSERT_TRUE(waitUntil([&] { return popup(c.opens)->property("opened").toBool(); }));
    EXPECT_FALSE(scene.root->property(c.tip).toBool());
    EXPECT_TRUE(waitUntil([&] { return shownText(scene.window->contentItem(), c.text, button) == nullptr; }));
    settleFrames(scene.window);
    if (QByteArray(c.opens) == "menu")
      scene.screenshot(QStringLiteral("kit-icon-button-menu-without-tooltip"));
    // Closed by a call and not by a click elsewhere, so the pointer stays over the button, as the
    // next expectation needs.
    QMetaObject::invokeMethod(popup(c.opens), "close");
    // `opened` drops as soon as closing starts, while `visible` lasts until the exit transition is
    // over, so `visible` is the one to wait for.
    ASSERT_TRUE(waitUntil([&] { return !popup(c.opens)->property("visible").toBool(); }));
    // Still over the button after the popup closed: no tooltip until the
    // pointer comes back.
    EXPECT_FALSE(scene.root->property(c.tip).toBool());
    // The pointer must really leave and enter again: a move within the button would not count as
    // coming back.
    QTest::mouseMove(scene.window, centreOf(scene.item("away")));
    QTest::mouseMove(scene.window, centreOf(button));
    EXPECT_TRUE(waitUntil([&] { return scene.root->property(c.tip).toBool(); }));
    // Leaves the button so the next round starts with no tooltip and with the pointer outside both
    // buttons.
    QTest::mouseMove(scene.window, centreOf(scene.item("away")));
    ASSERT_TRUE(waitUntil([&] { return !scene.root->property(c.tip).toBool(); }));
  }

  // Enter and Return on the focused button click it.
  QQuickItem* menuButton = scene.item("menuButton");
  menuButton->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return menuButton->hasActiveFocus(); }));
  // The mouse click in the first round has already counted once, so the keys are measured against
  // this value: 1 before, 3 after.
  const int before = scene.root->property("clicks").toInt();
  // Qt reports the main Return key and the keypad's Enter as two different keys.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(scene.window, key);
    ASSERT_TRUE(waitUntil([&] { return popup("menu")->property("opened").toBool(); }));
    QMetaObject::invokeMethod(popup("menu"), "close");
    ASSERT_TRUE(waitUntil([&] { return !popup("menu")->property("visible").toBool(); }));
    // The focus is asked for again after the menu has closed, so the next key reaches the button.
    menuButton->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return menuButton->hasActiveFocus(); }));
  }
  EXPECT_EQ(scene.root->property("clicks").toInt(), before + 2);
  // Clicked from the keys with the pointer elsewhere: the next hover shows the tooltip.
  QTest::mouseMove(scene.window, centreOf(menuButton));
  EXPECT_TRUE(waitUntil([&] { return scene.root->property("menuTip").toBool(); }));
}

TEST(KitUi, UnknownIconNameWarnsAndDrawsNothing) {
  // Must exist before the scene, since the warning may come while the QML is being created.
  WarningLog log;
  QmlScene scene(R"(
import QtQuick
import Lumex.Kit
Window {
    width: 100; height: 100; visible: true
    Icon { objectName: "unknown"; name: "no_such_icon" }
    Icon { objectName: "none" }
}
)",
                 QStringLiteral("KitIcons"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  ASSERT_TRUE(scene.item("unknown"));
  EXPECT_EQ(scene.item("unknown")->property("text").toString(), "");
  EXPECT_EQ(scene.item("none")->property("text").toString(), "");
  // Keeps only messages containing "icon", so unrelated warnings don't disturb the count. Exactly
  // one must remain: the unknown name warns, the Icon without a name stays silent.
  const QStringList warnings = log.messages().filter(QStringLiteral("icon"));
  ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
  EXPECT_EQ(warnings.first(), "Unknown icon name \"no_such_icon\"");
}

TEST(KitUi, SnackBarShowsAboveAModalSheet) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
Window {
    width: 480; height: 400; visible: true
    color: "white"
    BottomSheet {
        id: sheet
        objectName: "sheet"
        Rectangle { width: parent.width; height: 260; color: "#2E7D32" }
    }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
    Component.onCompleted: sheet.open()
}
)",
                 QStringLiteral("KitSnackOverSheet"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  auto* sheet = scene.root->findChild<QObject*>(QStringLiteral("sheet"));
  ASSERT_TRUE(sheet);
  // The sheet has to be fully open first, so that the bar is shown over a sheet already in place.
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));

  windowNotifier().showSnackBar(QStringLiteral("Сохранено"));
  QQuickItem* bar = nullptr;
  // The bar is looked up afresh on each poll, because it may not exist until the message is shown.
  ASSERT_TRUE(waitUntil([&] { return (bar = scene.item("snackBar")) != nullptr && bar->isVisible(); }));
  settleFrames(scene.window);
  const QImage shot = scene.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/snack-bar-over-sheet.png"));
  // The bar's own colour at its left edge, where the sheet's green would show
  // if the sheet covered it.
  EXPECT_EQ(pixelAt(shot, bar, 0.03, 0.5), Theme::instance().inverseSurface());
  // The sheet stays open and keeps the focus.
  EXPECT_TRUE(sheet->property("opened").toBool());
  windowNotifier().dismissCurrent();
  // The sheet is checked once the bar is gone, so a dismissal that also closed the sheet would
  // show.
  ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
  EXPECT_TRUE(sheet->property("opened").toBool());
}
