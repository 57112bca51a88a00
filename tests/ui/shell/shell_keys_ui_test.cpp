// The home shell from the keyboard, with real key events: Tab reaches the
// chat list, Up and Down move its current row, Enter opens it, Ctrl+K goes
// to the search field, Ctrl+Up and Ctrl+Down open the chat before or after
// the open one. And every control on screen says what it is to assistive
// technology: a name and a role.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickStyle>
#include <QTest>
#include <algorithm>

#include "tests/ui/support/accessibility_walk.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_composer_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

ChatSummary chat(const QString& id, const QString& title, const QString& preview) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.avatar = title.left(1);
  c.lastMessagePreview = preview;
  c.updatedAt = QDateTime::currentDateTime();
  return c;
}

ChatMessage message(const QString& id, const QString& sender, const QString& text, qint64 seconds) {
  ChatMessage m;
  m.id = id;
  m.chatId = "d1";
  m.senderId = sender;
  m.text = text;
  m.createdAt = QDateTime::currentDateTime().addSecs(-600 + seconds);
  m.sentAt = m.createdAt;
  m.deliveryStatus = MessageDeliveryStatus::read;
  return m;
}

QString selectedChat() { return OpenChat::instance().selectedChatId(); }

class ShellKeysUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    OpenChat::clearDesktopSelection();
    windowScreens().chatList = &chatList;
    windowScreens().stories = &chatList;
    windowScreens().chatThread = &thread;
    windowScreens().composer = &composer;
    chatList.chats = {chat("d1", "Анна", "До завтра"), chat("d2", "Борис", "Фото"),
                      chat("d3", "Вера", "Привет")};
    thread.stored = {message("m1", "peer", "Привет", 0), message("m2", "me", "Здравствуй", 60)};
  }
  void TearDown() override {
    OpenChat::clearDesktopSelection();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A thread's older-page lookup answers from the event loop; it ends here,
    // while the source it waits on is still alive.
    EXPECT_TRUE(waitUntil([this] { return thread.pendingAnswers == 0; }));
    windowScreens().composer = nullptr;
    windowScreens().chatThread = nullptr;
    windowScreens().chatList = standInScreens().chatList;
    windowScreens().stories = standInScreens().stories;
  }

  // The shell with its chats listed, its window active so shortcuts apply.
  static bool openShell(AppWindow& app) {
    if (!app.waitForItem("chatRow_d3")) return false;
    app.window->requestActivate();
    return QTest::qWaitForWindowActive(app.window);
  }

  FakeShellServices services;
  FakeChatListSource chatList;
  StoredThreadSource thread;
  // Without a source that lets the chat post, the composer is disabled and
  // takes no focus.
  FakeComposerSource composer;
};

}  // namespace

TEST_F(ShellKeysUi, TabReachesTheListWhereArrowsMoveAndEnterOpens) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  QQuickItem* list = app.item("chatsList");
  ASSERT_TRUE(list);

  int tabs = 0;
  while (!list->hasActiveFocus() && tabs < 40) {
    QTest::keyClick(app.window, Qt::Key_Tab);
    ++tabs;
  }
  ASSERT_TRUE(list->hasActiveFocus()) << "after " << tabs << " tabs";
  // The list takes the focus on its first chat, past the section title.
  EXPECT_EQ(list->property("currentIndex").toInt(), 1);

  QTest::keyClick(app.window, Qt::Key_Down);
  QTest::keyClick(app.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d2"; }));
  ASSERT_TRUE(app.waitForItem("chatThreadScreen"));
  // Up at the top stays on the first chat; the section title is skipped.
  QTest::keyClick(app.window, Qt::Key_Up);
  QTest::keyClick(app.window, Qt::Key_Up);
  QTest::keyClick(app.window, Qt::Key_Enter);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d1"; }));
}

TEST_F(ShellKeysUi, CtrlKFocusesTheSearchAndCtrlArrowsOpenTheNeighbourChats) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  QQuickItem* search = app.item("chatSearchField");
  ASSERT_TRUE(search);

  // With no chat open, Ctrl+Down opens the first chat and Ctrl+Up the last.
  QTest::keyClick(app.window, Qt::Key_Down, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d1"; }));
  OpenChat::clearDesktopSelection();
  QTest::keyClick(app.window, Qt::Key_Up, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d3"; }));

  OpenChat::open(&windowRouter(), "d2", "Борис");
  ASSERT_TRUE(app.waitForItem("composerField"));
  // From the composer too.
  app.item("composerField")->forceActiveFocus();
  ASSERT_TRUE(app.item("composerField")->hasActiveFocus());
  QTest::keyClick(app.window, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return search->hasActiveFocus(); }));

  QTest::keyClick(app.window, Qt::Key_Down, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d3"; }));
  // The last chat has no next one.
  QTest::keyClick(app.window, Qt::Key_Down, Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(selectedChat(), "d3");
  QTest::keyClick(app.window, Qt::Key_Up, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d2"; }));

  // Escape from the search field still closes the chat.
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([] { return selectedChat().isEmpty(); }));
}

TEST_F(ShellKeysUi, ShortcutsWaitWhileAPageCoversTheShell) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  windowRouter().pushNamed("/contacts");
  ASSERT_TRUE(waitUntil([&] { return !app.item("desktopHomeShell")->isVisible(); }));
  QTest::keyClick(app.window, Qt::Key_Down, Qt::ControlModifier);
  processEvents();
  EXPECT_EQ(selectedChat(), "");
}

TEST_F(ShellKeysUi, EveryControlOfTheShellAndTheThreadHasANameAndARole) {
  QAccessible::setActive(true);
  {
    AppWindow app;
    ASSERT_TRUE(openShell(app));
    OpenChat::open(&windowRouter(), "d1", "Анна");
    ASSERT_TRUE(app.waitForItem("composerField"));
    settleFrames(app.window);
    QStringList nameless;
    collectNameless(app.window->contentItem(), nameless);
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join("\n").toStdString();
  }
  QAccessible::setActive(false);
}

namespace {

// The popup named `name` (a QObject, not an item): a child object of some
// item of the window, where it is declared.
QObject* popupNamed(QQuickItem* item, const QString& name) {
  for (QObject* child : item->children()) {
    if (child->objectName() == name && !child->isWidgetType() && !qobject_cast<QQuickItem*>(child))
      return child;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QObject* found = popupNamed(child, name)) return found;
  }
  return nullptr;
}
QObject* popupNamed(AppWindow& app, const QString& name) {
  return popupNamed(app.window->contentItem(), name);
}

// An open menu declared in some item of the window.
QObject* openedMenu(QQuickItem* item) {
  for (QObject* child : item->children()) {
    if (child->inherits("QQuickMenu") && child->property("opened").toBool()) return child;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QObject* found = openedMenu(child)) return found;
  }
  return nullptr;
}

void clickAt(AppWindow& app, QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) {
  ASSERT_TRUE(item);
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(app.window, button, Qt::NoModifier, centre.toPoint());
}

}  // namespace

TEST_F(ShellKeysUi, ArrowsAndEnterWorkInTheListWhereverTheKeyboardStarts) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  QQuickItem* list = app.item("chatsList");
  QQuickItem* search = app.item("chatSearchField");
  ASSERT_TRUE(list && search);
  // The keys are told where a person looks for them: the search field's tooltip.
  const QString help = app.item("chatsListPane")->property("keysHelp").toString();
  for (const char* key : {"Ctrl+K", "↑ ↓", "Enter", "Ctrl+↑", "Esc", "Tab"})
    EXPECT_TRUE(help.contains(QString::fromUtf8(key))) << key;

  // Nothing focused yet: Down goes into the list on its first chat.
  QTest::keyClick(app.window, Qt::Key_Down);
  ASSERT_TRUE(waitUntil([&] { return list->hasActiveFocus(); }));
  EXPECT_EQ(list->property("currentIndex").toInt(), 1);
  QTest::keyClick(app.window, Qt::Key_Down);
  QTest::keyClick(app.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d2"; }));

  // From the search field (Ctrl+K): Down to the list, Enter opens.
  QTest::keyClick(app.window, Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return search->hasActiveFocus(); }));
  QTest::keyClick(app.window, Qt::Key_Down);
  ASSERT_TRUE(waitUntil([&] { return list->hasActiveFocus(); }));
  QTest::keyClick(app.window, Qt::Key_Down);
  QTest::keyClick(app.window, Qt::Key_Enter);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d3"; }));

  // After a click on a row the arrows go on from that row.
  clickAt(app, app.item("chatRow_d1"));
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d1"; }));
  QTest::keyClick(app.window, Qt::Key_Down);
  QTest::keyClick(app.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([] { return selectedChat() == "d2"; }));
}

TEST_F(ShellKeysUi, EscapeClosesTheTopmostThingOnly) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  OpenChat::open(&windowRouter(), "d1", "Анна");
  ASSERT_TRUE(app.waitForItem("bubble_m1"));
  settleFrames(app.window);

  // The message sheet first, then the chat.
  clickAt(app, app.item("bubble_m1"), Qt::RightButton);
  QObject* sheet = popupNamed(app, "messageActionSheet");
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
  processEvents();
  EXPECT_EQ(selectedChat(), "d1");
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([] { return selectedChat().isEmpty(); }));

  // The pencil menu of the list, over an open chat.
  OpenChat::open(&windowRouter(), "d2", "Борис");
  ASSERT_TRUE(app.waitForItem("composerField"));
  clickAt(app, app.item("newConversationButton"));
  QObject* menu = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    menu = openedMenu(app.window->contentItem());
    return menu != nullptr;
  }));
  settleFrames(app.window);
  app.screenshot(QStringLiteral("shell-new-conversation-menu"));
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
  processEvents();
  EXPECT_EQ(selectedChat(), "d2");
}

TEST_F(ShellKeysUi, TabLeavesTheComposerAndTheFocusedControlShowsARing) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  OpenChat::open(&windowRouter(), "d1", "Анна");
  ASSERT_TRUE(app.waitForItem("composerField"));
  QQuickItem* field = app.item("composerField");
  field->forceActiveFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  for (const char c : QByteArrayLiteral("privet")) QTest::keyClick(app.window, c);
  QTest::keyClick(app.window, Qt::Key_Tab);
  ASSERT_TRUE(waitUntil([&] { return !field->hasActiveFocus(); }));
  EXPECT_EQ(field->property("text").toString(), "privet");

  // The control that took the focus by Tab wears the kit's ring.
  QQuickItem* focused = app.window->activeFocusItem();
  ASSERT_TRUE(focused);
  QQuickItem* ring = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    ring = findItem(app.window->contentItem(), QStringLiteral("focusRing"));
    return ring && ring->isVisible() && ring->parentItem() == app.window->activeFocusItem();
  })) << focused->metaObject()->className();
  settleFrames(app.window);
  const QImage shot = app.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/shell-focus-ring.png"));
  const QPointF edge = ring->mapToScene(QPointF(ring->width() / 2, 1));
  const QColor drawn(shot.pixel(int(edge.x()), int(edge.y())));
  EXPECT_EQ(drawn, ring->property("border").value<QObject*>()->property("color").value<QColor>())
      << drawn.name().toStdString();

  // Shift+Tab comes back to the composer, which keeps its text; no ring on a text field.
  QTest::keyClick(app.window, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  EXPECT_EQ(field->property("text").toString(), "privet");
  EXPECT_FALSE(ring->isVisible());
  // A mouse click focuses without a ring.
  clickAt(app, app.item("composerSmilesButton"));
  processEvents();
  EXPECT_FALSE(ring->isVisible());
}

TEST_F(ShellKeysUi, TheSmilePanelClosesBeforeTheChatAndOnAPressOnTheList) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  OpenChat::open(&windowRouter(), "d1", "Анна");
  ASSERT_TRUE(app.waitForItem("composerSmilesButton"));
  ASSERT_TRUE(app.waitForItem("bubble_m2"));
  settleFrames(app.window);
  QQuickItem* panel = app.item("composerSmilePanel");
  ASSERT_TRUE(panel);

  clickAt(app, app.item("composerSmilesButton"));
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  // "Закрыть" hides the panel only; a second one closes the chat.
  clickAt(app, app.item("threadLeadingButton"));
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  processEvents();
  EXPECT_EQ(selectedChat(), "d1");

  // A press on the message list hides it too.
  clickAt(app, app.item("composerSmilesButton"));
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  QQuickItem* list = app.item("messageList");
  ASSERT_TRUE(list);
  QTest::mouseClick(app.window, Qt::LeftButton, Qt::NoModifier,
                    list->mapToScene(QPointF(list->width() / 2, 20)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  EXPECT_EQ(selectedChat(), "d1");

  // Escape hides it as well, before it closes the chat.
  clickAt(app, app.item("composerSmilesButton"));
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
  processEvents();
  EXPECT_EQ(selectedChat(), "d1");

  clickAt(app, app.item("threadLeadingButton"));
  ASSERT_TRUE(waitUntil([] { return selectedChat().isEmpty(); }));
}

// The messages take the keys: Tab reaches the message list, Up and Down
// move over the messages, and Enter, Space, the menu key and Shift+F10 open
// the current message's sheet as a right click does. "Ответить" and
// "Редактировать" leave the keys in the composer, so the text typed next
// lands there.
TEST_F(ShellKeysUi, AMessageOpensItsSheetFromTheKeysAndTheComposerTakesTheReply) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  OpenChat::open(&windowRouter(), "d1", "Анна");
  ASSERT_TRUE(app.waitForItem("bubble_m2"));
  ASSERT_TRUE(app.waitForItem("composerField"));
  settleFrames(app.window);
  QQuickItem* list = app.item("messageList");
  QQuickItem* field = app.item("composerField");
  ASSERT_TRUE(list && field);
  QObject* sheet = popupNamed(app, "messageActionSheet");
  ASSERT_TRUE(sheet);

  // The keys on a message: the list or its current row has them, not a
  // control inside a bubble.
  const auto onRow = [&] {
    QQuickItem* focused = app.window->activeFocusItem();
    return focused == list || (focused && focused == list->property("currentItem").value<QQuickItem*>());
  };
  // After the header's last button, Tab comes to the list, on the newest message.
  QQuickItem* menuButton = app.item("threadMenuButton");
  ASSERT_TRUE(menuButton);
  menuButton->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return menuButton->hasActiveFocus(); }));
  QTest::keyClick(app.window, Qt::Key_Tab);
  ASSERT_TRUE(waitUntil(onRow)) << (app.window->activeFocusItem()
                                        ? describe(app.window->activeFocusItem()).toStdString()
                                        : std::string("nothing"));
  EXPECT_EQ(list->property("currentIndex").toInt(), 1);
  QQuickItem* ring = app.item("messageKeyRing");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->isVisible());
  settleFrames(app.window);
  app.screenshot(QStringLiteral("thread-message-key-ring"));

  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* what;
  };
  for (const Key& k :
       {Key{Qt::Key_Return, Qt::NoModifier, "Enter"}, Key{Qt::Key_Enter, Qt::NoModifier, "keypad Enter"},
        Key{Qt::Key_Space, Qt::NoModifier, "Space"}, Key{Qt::Key_Menu, Qt::NoModifier, "Menu"},
        Key{Qt::Key_F10, Qt::ShiftModifier, "Shift+F10"}}) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(waitUntil(onRow));
    QTest::keyClick(app.window, k.key, k.modifiers);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }))
        << "visible " << sheet->property("visible").toBool() << " focus "
        << (app.window->activeFocusItem() ? describe(app.window->activeFocusItem()).toStdString() : "none");
    EXPECT_EQ(sheet->property("messageId").toString(), "m2");
    QTest::keyClick(app.window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    processEvents();
    EXPECT_EQ(selectedChat(), "d1");
  }
  // F10 alone opens nothing.
  ASSERT_TRUE(waitUntil(onRow));
  QTest::keyClick(app.window, Qt::Key_F10);
  processEvents();
  EXPECT_FALSE(sheet->property("visible").toBool());

  // Up goes to the older message, whose sheet then opens.
  QTest::keyClick(app.window, Qt::Key_Up);
  EXPECT_EQ(list->property("currentIndex").toInt(), 0);
  QTest::keyClick(app.window, Qt::Key_Up);
  EXPECT_EQ(list->property("currentIndex").toInt(), 0);
  QTest::keyClick(app.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("messageId").toString(), "m1");

  // A sheet entry chosen with the mouse; the sheet closes and the
  // composer has the keys.
  const auto choose = [&](const QString& entry) {
    QQuickItem* row = nullptr;
    const bool shown = waitUntil([&] {
      row = app.item(entry);
      return row && row->isVisible();
    });
    if (!shown) return false;
    clickAt(app, row);
    const bool composing =
        waitUntil([&] { return !sheet->property("visible").toBool() && field->hasActiveFocus(); });
    processEvents();
    return composing;
  };

  // "Ответить": the reply is typed at once.
  ASSERT_TRUE(choose("messageAction_reply"));
  for (const char c : QByteArrayLiteral("da")) QTest::keyClick(app.window, c);
  EXPECT_EQ(field->property("text").toString(), "da");
  EXPECT_TRUE(app.item("composerReplyBanner")->isVisible());

  // "Редактировать" on the own message, from the keys as well.
  list->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil(onRow));
  QTest::keyClick(app.window, Qt::Key_Down);
  EXPECT_EQ(list->property("currentIndex").toInt(), 1);
  QTest::keyClick(app.window, Qt::Key_Menu);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("messageId").toString(), "m2");
  ASSERT_TRUE(choose("messageAction_edit"));
  QTest::keyClick(app.window, '!');
  EXPECT_EQ(field->property("text").toString(), "Здравствуй!");

  // On a control inside a bubble, Shift+F10 opens that bubble's sheet, and
  // Space is the control's own.
  QQuickItem* react = findItem(app.item("bubble_m1"), "addReaction");
  ASSERT_TRUE(react);
  react->forceActiveFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return react->hasActiveFocus(); }));
  QTest::keyClick(app.window, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(sheet->property("messageId").toString(), "m1");
  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
}

// On the rail, Enter and Return act on the focused button as Space does.
TEST_F(ShellKeysUi, EnterActsOnTheFocusedRailButton) {
  AppWindow app;
  ASSERT_TRUE(openShell(app));
  QQuickItem* settings = app.item("settingsButton");
  ASSERT_TRUE(settings);
  AppRouter& router = windowRouter();
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    settings->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return settings->hasActiveFocus(); }));
    QTest::keyClick(app.window, key);
    ASSERT_TRUE(waitUntil([&] { return router.routeNames().value(router.depth() - 1) == "/settings"; }))
        << router.routeNames().join(",").toStdString();
    router.pop();
    ASSERT_TRUE(waitUntil([&] { return !router.routeNames().contains("/settings"); }));
  }
}
