// The chat thread's header at work over an in-memory chat: the "Ещё" menu's
// entries by chat kind and where each leads, the tap on the title, clearing
// the history after a confirmation, the in-chat search dialog and the call
// buttons, each driven through the screen as a person would.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQuickItem>
#include <QTest>

#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"
#include "ui/thread/chat_thread_header_view_model.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The page with its header and no composer. The title is put into a QML string as it is, so it
// must hold no double quote, backslash or line break.
QByteArray screenQml(const QString& title) {
  return QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 960; height: 640; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "%1"; embedded: true }
}
)")
      .arg(title)
      .toUtf8();
}

// Every snack bar asked for since the last call, oldest first.
QStringList takeSnacks() {
  QStringList shown;
  UiNotifier& notifier = windowNotifier();
  // Dismissing the current bar brings up the next, so the loop ends when the queue is empty.
  // Reading is also clearing: a second call straight after answers an empty list, and HeaderScreen
  // uses this to drop leftovers.
  while (!notifier.current().isEmpty()) {
    shown << notifier.current();
    notifier.dismissCurrent();
  }
  return shown;
}

// Key events carrying each character, as a keyboard sends them.
void typeText(QQuickWindow* window, const QString& text) {
  for (const QChar c : text) {
    // The field takes its input from the event's text, not from the key code, so Cyrillic letters
    // need no key of their own. The events go to whatever has focus in the window; callers must
    // wait for the field's focus first.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &release);
  }
}

// One open chat screen over a source. The source must be declared before it, so that it outlives
// the screen, and only one can exist at a time because the router, the notifier and
// windowScreens() are shared by the whole process.
struct HeaderScreen {
  // The comma expression does the preparation before the scene is built: old routes and snack bars
  // go, the source is registered, and only its last part, the QML, is handed to the scene. The
  // page opens its chat while loading, so registering the source in the constructor's body would
  // be too late.
  explicit HeaderScreen(StoredThreadSource& source, const QString& title = QStringLiteral("Анна Петрова"))
      : scene(
            (windowRouter().reset(), takeSnacks(), windowScreens().chatThread = &source, screenQml(title))) {}
  ~HeaderScreen() {
    // A profile or settings route still open lets its waiting tap finish.
    windowRouter().reset();
    // The page is destroyed while its source is still registered. Snack bars are dropped last, so
    // that any raised while closing do not reach the next case.
    scene.root.reset();
    windowScreens().chatThread = nullptr;
    takeSnacks();
  }
  // Looks the page up on each call and expects it to exist, so tests first assert that the scene
  // has a window.
  ChatThreadViewModel* thread() const {
    return scene.item("screen")->property("viewModel").value<ChatThreadViewModel*>();
  }
  // Open alone is not enough: the first load must be over too, or the header and the messages
  // could still change under the test.
  bool opened() const {
    ChatThreadViewModel* vm = thread();
    return vm && vm->isOpen() && !vm->initialOpenInProgress();
  }
  QQuickItem* item(const QString& name) const { return scene.item(name); }
  // Dialogs and menus are objects, not items.
  QObject* object(const QString& name) const { return scene.root->findChild<QObject*>(name); }
  // Stricter than visible: an item that is fading in at opacity 0.5, or that has no width yet,
  // does not count. The limit is 0.99 and not 1 to leave room for rounding.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible() && found->width() > 0 && found->opacity() > 0.99;
  }
  void click(const QString& name) {
    RestProbe probe(scene.window);
    // The order of the two checks matters: shown() is false for a missing item, so atRest() is
    // asked only about one that exists. The item is looked up again on every try, since a dialog
    // may create it late.
    ASSERT_TRUE(waitUntil([&] { return shown(name) && probe.atRest(item(name)); })) << name.toStdString();
    QQuickItem* target = item(name);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Opens the "Ещё" menu; answers its entries' values as drawn, top to bottom.
  QStringList openMenu() {
    click("threadMenuButton");
    // The menu scales and fades in: its entries have their places only once
    // its opening transition is over and a frame has laid them out.
    RestProbe probe(scene.window);
    // "clear" is the one entry that every kind of chat here has, so its coming to rest stands for
    // the whole menu. If it does not appear the answer is empty, which the callers' checks then
    // report.
    if (!waitUntil([&] { return shown("threadMenu_clear") && probe.atRest(item("threadMenu_clear")); }))
      return {};
    const QList<QPair<qreal, QString>> entries = menuEntries();
    QStringList values;
    for (const auto& entry : entries) values << entry.second;
    return values;
  }
  // The visible entries with their places, top to bottom.
  QList<QPair<qreal, QString>> menuEntries() const {
    // Pairs of the height on screen and the value. Pairs sort by their first part, so ("clear",
    // drawn at 108) comes after ("group_settings", drawn at 60) whatever the order of the names in
    // the loop; the test thus sees the order as drawn.
    QList<QPair<qreal, QString>> entries;
    for (const char* value : {"verify", "group_settings", "clear"}) {
      const QString name = QStringLiteral("threadMenu_") + value;
      if (QQuickItem* entry = item(name); entry && entry->isVisible())
        entries.append({entry->mapToScene(QPointF(0, 0)).y(), QString::fromLatin1(value)});
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }
  // Empty for an entry that does not exist, so a comparison fails instead of the test crashing.
  QString menuText(const QString& value) const {
    QQuickItem* entry = item(QStringLiteral("threadMenu_") + value);
    return entry ? entry->property("text").toString() : QString();
  }
  bool menuClosed() const { return !shown("threadMenu_clear"); }

  QmlScene scene;
};

enum class Kind { direct, group, channel, bot };

// Sets all three flags on each call, so at most one is true. A direct chat is the one with none of
// them.
void setKind(StoredThreadSource& source, Kind kind) {
  source.group = kind == Kind::group;
  source.channel = kind == Kind::channel;
  source.bot = kind == Kind::bot;
}

// Null when no route is open. The pointer leads into the router's own list and holds only until
// the next push, pop or reset.
const AppRouter::Entry* topRoute() {
  const QList<AppRouter::Entry>& entries = windowRouter().entries();
  return entries.isEmpty() ? nullptr : &entries.last();
}

}  // namespace

// The menu holds only what the chat offers, in order; each entry reaches its
// route or says why it cannot.
TEST(ChatThreadHeaderUi, MenuEntriesByChatKindReachTheirRoutes) {
  // One row is one chat: what its menu must show, which entry is tapped, and what follows. An
  // empty string means that nothing of that sort is expected, and a case with no entry to tap only
  // looks at the menu.
  struct Case {
    const char* name;
    Kind kind;
    // The other person's id, or none when the source does not know it.
    std::optional<QString> peer;
    QStringList values;
    // The entry tried, and the route it opens ("" for none).
    const char* chosen;
    const char* route;
    const char* snack;
  };
  const QString anna = QStringLiteral("u-anna");
  // With the peer unknown "verify" is still listed; the tap is what gets refused, with a message
  // and no route. Groups and channels share one entry and one route and differ in the label, the
  // avatar and isChannel.
  const Case cases[] = {
      {"direct", Kind::direct, anna, {"verify", "clear"}, "verify", "/verify-contact", ""},
      {"direct, peer unknown",
       Kind::direct,
       std::nullopt,
       {"verify", "clear"},
       "verify",
       "",
       "Проверка контакта доступна только в личном чате"},
      {"group",
       Kind::group,
       std::nullopt,
       {"group_settings", "clear"},
       "group_settings",
       "/group-settings",
       ""},
      {"channel",
       Kind::channel,
       std::nullopt,
       {"group_settings", "clear"},
       "group_settings",
       "/group-settings",
       ""},
      {"bot", Kind::bot, QStringLiteral("u-bot"), {"clear"}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool channel = c.kind == Kind::channel;
    StoredThreadSource source;
    setKind(source, c.kind);
    source.peer = c.peer;
    // The source is complete by now: kind and peer are set before the screen opens the chat.
    HeaderScreen screen(source);
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

    EXPECT_EQ(screen.openMenu(), c.values);
    EXPECT_EQ(screen.menuText("clear"), "Очистить чат");
    if (c.values.contains("verify")) {
      EXPECT_EQ(screen.menuText("verify"), "Проверить контакт");
    }
    if (c.values.contains("group_settings")) {
      EXPECT_EQ(screen.menuText("group_settings"), channel ? "Настройки канала" : "Настройки группы");
    }
    if (QString(c.chosen).isEmpty()) {
      // The bot's menu has only "clear", which has a test of its own, so the menu is closed by key
      // and must leave no route behind.
      QTest::keyClick(screen.scene.window, Qt::Key_Escape);
      ASSERT_TRUE(waitUntil([&] { return screen.menuClosed(); }));
      EXPECT_EQ(windowRouter().depth(), 0);
      continue;
    }
    screen.click(QStringLiteral("threadMenu_") + c.chosen);
    ASSERT_TRUE(waitUntil([&] { return screen.menuClosed(); }));
    // The tap's work may finish after the menu has closed; pending events run first, so that a
    // route or a message is there to be checked.
    processEvents();
    // Checked for every tapped entry: one that opens a route must do so without a message as well.
    EXPECT_EQ(takeSnacks(), QString(c.snack).isEmpty() ? QStringList() : QStringList{c.snack});
    if (QString(c.route).isEmpty()) {
      EXPECT_EQ(windowRouter().depth(), 0);
      continue;
    }
    ASSERT_TRUE(topRoute());
    EXPECT_EQ(topRoute()->name, c.route);
    // Each route carries its own argument type. A QVariant asked for another type answers a
    // default value, so the branch has to follow the route.
    if (QString(c.route) == "/verify-contact") {
      const auto args = topRoute()->args.value<VerifyContactArgs>();
      EXPECT_EQ(args.chatId, "c1");
      EXPECT_EQ(args.peerName, "Анна Петрова");
      EXPECT_EQ(args.peerUserId, "u-anna");
    } else {
      const auto args = topRoute()->args.value<GroupSettingsArgs>();
      EXPECT_EQ(args.chatId, "c1");
      EXPECT_EQ(args.title, "Анна Петрова");
      EXPECT_EQ(args.avatar, channel ? "📢" : "👥");
      EXPECT_EQ(args.isChannel, channel);
    }
  }
}

// A direct chat leads to the profile whether or not the person is a saved contact; the contact
// only adds the phone. Groups and channels lead to their settings, and a bot's title leads
// nowhere.
TEST(ChatThreadHeaderUi, TitleOpensTheProfileOrTheGroupSettings) {
  struct Case {
    const char* name;
    Kind kind;
    const char* title;
    const char* route;
  };
  const Case cases[] = {
      {"direct, a saved contact of exactly that name", Kind::direct, "Анна Петрова", "/user-profile"},
      {"direct, no contact of exactly that name", Kind::direct, "Анна", "/user-profile"},
      {"group", Kind::group, "Семья", "/group-settings"},
      {"channel", Kind::channel, "Новости", "/group-settings"},
      {"bot", Kind::bot, "Помощник", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoredThreadSource source;
    setKind(source, c.kind);
    source.peer = QStringLiteral("u-peer");
    // Names that differ only in case or spaces do not count.
    source.contacts = {
        ContactEntry{"анна петрова", "+79990000009"}, ContactEntry{"Анна Петрова ", "+79990000008"},
        ContactEntry{"Анна Петрова", "+79990000001"}, ContactEntry{"Анна Петрова", "+79990000002"}};
    HeaderScreen screen(source, QString::fromUtf8(c.title));
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

    // The title's text, away from the avatar (whose tap previews it).
    QQuickItem* title = screen.item("chatThreadTitle");
    ASSERT_TRUE(title);
    const QPointF onTitle = title->mapToScene(QPointF(20, title->height() / 2));
    QTest::mouseClick(screen.scene.window, Qt::LeftButton, Qt::NoModifier, onTitle.toPoint());
    // Gives a wrong push the chance to happen before the bot case asserts that the router is
    // empty.
    processEvents();
    if (QString(c.route).isEmpty()) {
      EXPECT_EQ(windowRouter().depth(), 0);
      continue;
    }
    // Exactly one route: a tap handled twice would make the depth 2.
    ASSERT_TRUE(waitUntil([] { return windowRouter().depth() == 1; }));
    EXPECT_EQ(topRoute()->name, c.route);
    if (QString(c.route) == "/user-profile") {
      const auto args = topRoute()->args.value<UserProfileArgs>();
      EXPECT_EQ(args.displayName, c.title);
      EXPECT_EQ(args.userId, "u-peer");
      if (QString(c.title) == "Анна Петрова") {
        // Two contacts bear exactly this name and the first in the list wins, so the number ending
        // in 1 is expected and not the one ending in 2. The near matches stand before both, so a
        // loose comparison would pick one of them and fail.
        EXPECT_EQ(args.phone, "+79990000001");
      } else {
        // "Анна" is only the beginning of the saved names; a part of a name does not count, and
        // the phone stays unset instead of empty.
        EXPECT_EQ(args.phone, std::nullopt);
      }
      // The first letter of the title, which is the same for both direct cases.
      EXPECT_EQ(args.avatarUrl, "А");
      EXPECT_EQ(args.chatId, "c1");
    } else {
      const auto args = topRoute()->args.value<GroupSettingsArgs>();
      EXPECT_EQ(args.title, c.title);
      EXPECT_EQ(args.isChannel, c.kind == Kind::channel);
    }
  }
}

// "Очистить чат" asks first: "Очистить" empties the chat here and says so,
// "Отмена" or closing the dialog leaves everything as it was.
TEST(ChatThreadHeaderUi, ClearingTheHistoryAsksFirst) {
  // The answer is the object name of the button to click, except "escape", which stands for the
  // key. Every case has its own source and screen, so one that clears leaves nothing for the next
  // to trip over.
  struct Case {
    const char* answer;
    bool clears;
  };
  for (const Case& c : {Case{"dialogConfirm", true}, Case{"dialogCancel", false}, Case{"escape", false}}) {
    SCOPED_TRACE(c.answer);
    StoredThreadSource source;
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
    source.stored = {threadMessage("m1", "peer", "Привет", today),
                     threadMessage("m2", source.own, "Здравствуй", today.addSecs(60))};
    // A system notice is among the messages because the dialog promises that these go too: the
    // count must fall from 3 to 0, not to 1.
    ChatMessage notice = threadMessage("s1", "system", "Анна сменила номер", today.addSecs(120));
    notice.isSystem = true;
    source.stored << notice;
    HeaderScreen screen(source);
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    // The messages must be there first. Otherwise the later count of 0 would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return screen.opened() && screen.thread()->heldCount() == 3; }));

    ASSERT_TRUE(screen.openMenu().contains("clear"));
    screen.click("threadMenu_clear");
    ASSERT_TRUE(waitUntil([&] { return screen.shown("dialogConfirm"); }));
    QObject* dialog = screen.object("clearChatDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->property("title").toString(), "Очистить чат?");
    EXPECT_EQ(
        dialog->property("text").toString(),
        "Все сообщения исчезнут только у вас, включая системные уведомления. Собеседник по-прежнему видит "
        "историю.");
    EXPECT_EQ(screen.item("dialogConfirm")->property("text").toString(), "Очистить");
    EXPECT_EQ(screen.item("dialogCancel")->property("text").toString(), "Отмена");
    if (c.clears) screen.scene.screenshot("chat-thread-clear-dialog");

    if (QString(c.answer) == "escape") {
      QTest::keyClick(screen.scene.window, Qt::Key_Escape);
    } else {
      screen.click(c.answer);
    }
    ASSERT_TRUE(waitUntil([&] { return !screen.shown("dialogConfirm"); }));
    if (c.clears) {
      ASSERT_TRUE(waitUntil([&] { return screen.thread()->heldCount() == 0; }));
      // The source is told once, with this chat's id. The held messages, the drawn list and the
      // user's message are then checked apart, as each could lag behind the others.
      EXPECT_EQ(source.cleared, QStringList{"c1"});
      EXPECT_EQ(screen.item("messageList")->property("count").toInt(), 0);
      EXPECT_EQ(takeSnacks(), QStringList{"История чата очищена"});
    } else {
      // Lets anything still pending run, so that a clearing started by mistake would be seen by
      // the three checks below.
      processEvents();
      EXPECT_TRUE(source.cleared.isEmpty());
      EXPECT_EQ(screen.thread()->heldCount(), 3);
      EXPECT_TRUE(takeSnacks().isEmpty());
    }
  }
}

// The search dialog starts with the current search; "Найти" (or Enter) shows
// only the matching messages, "Сбросить" shows all again, and closing it any
// other way keeps the search as it was.
TEST(ChatThreadHeaderUi, SearchDialogFiltersTheThread) {
  StoredThreadSource source;
  const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
  // The word searched for is in m1 in small letters, in m3 with a capital, and in the notice; m2
  // alone has "семи". Each search below therefore has one right answer.
  source.stored = {threadMessage("m1", "peer", "Встречаемся у метро", today),
                   threadMessage("m2", source.own, "Хорошо, буду к семи", today.addSecs(60)),
                   threadMessage("m3", "peer", "Метро закрыто, давай у кафе", today.addSecs(120))};
  // Its text contains the word on purpose: it can be missing from the result only because of what
  // it is, not because it did not match.
  ChatMessage notice = threadMessage("s1", "system", "Сообщение удалено (метро)", today.addSecs(180));
  notice.isSystem = true;
  notice.isDeletedForAll = true;
  source.stored << notice;
  HeaderScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened() && screen.thread()->heldCount() == 4; }));
  QQuickItem* list = screen.item("messageList");

  screen.click("threadSearchButton");
  ASSERT_TRUE(waitUntil([&] { return screen.shown("chatSearchField"); }));
  // Kept for the whole test. The later checks read it after the dialog was closed and opened
  // again, so they rely on the dialog keeping the same field.
  QQuickItem* field = screen.item("chatSearchField");
  EXPECT_EQ(screen.object("chatSearchDialog")->property("title").toString(), "Поиск по чату");
  EXPECT_EQ(field->property("placeholderText").toString(), "Введите фрагмент текста…");
  EXPECT_EQ(field->property("text").toString(), "");
  // Typed keys go to the focused item, and the field gets focus only some time after the dialog
  // appears.
  ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
  typeText(screen.scene.window, "МЕТРО");
  EXPECT_EQ(field->property("text").toString(), "МЕТРО");
  screen.scene.screenshot("chat-thread-search-dialog");
  screen.click("chatSearchFind");
  ASSERT_TRUE(waitUntil([&] { return screen.thread()->search()->query() == "МЕТРО"; }));
  // Any letter case; neither notices nor messages deleted for everybody.
  EXPECT_EQ(list->property("count").toInt(), 2);
  ASSERT_TRUE(waitUntil([&] { return screen.shown("searchBanner"); }));
  // The matches are m1 and m3. The total of 4 counts every message held, the notice included.
  EXPECT_EQ(screen.thread()->search()->bannerText(), "Поиск: совпадений 2 из 4");

  // Opened again, it starts with the search; closed from outside, it keeps it.
  screen.click("threadSearchButton");
  ASSERT_TRUE(waitUntil([&] { return screen.shown("chatSearchField"); }));
  EXPECT_EQ(field->property("text").toString(), "МЕТРО");
  // Changes the field to "МЕТР" before the dialog is closed, so the check below shows that an edit
  // counts only once it is confirmed.
  QTest::keyClick(screen.scene.window, Qt::Key_Backspace);
  // Ten pixels from the left and bottom edges of the 960 by 640 window, which is outside the
  // dialog.
  QTest::mouseClick(screen.scene.window, Qt::LeftButton, Qt::NoModifier, QPoint(10, 630));
  ASSERT_TRUE(waitUntil([&] { return !screen.shown("chatSearchField"); }));
  processEvents();
  EXPECT_EQ(screen.thread()->search()->query(), "МЕТРО");

  // Enter in the field searches too.
  screen.click("threadSearchButton");
  ASSERT_TRUE(waitUntil([&] { return screen.shown("chatSearchField") && field->hasActiveFocus(); }));
  // The field opens with the old search in it. Selecting all makes the typed text replace it;
  // otherwise the query would hold both words.
  QTest::keyClick(screen.scene.window, Qt::Key_A, Qt::ControlModifier);
  typeText(screen.scene.window, "семи");
  QTest::keyClick(screen.scene.window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return screen.thread()->search()->query() == "семи"; }));
  // Only m2 matches, so the new search replaced the old one and was not added to it.
  EXPECT_EQ(list->property("count").toInt(), 1);

  // "Сбросить" clears it.
  screen.click("threadSearchButton");
  ASSERT_TRUE(waitUntil([&] { return screen.shown("chatSearchReset"); }));
  screen.click("chatSearchReset");
  ASSERT_TRUE(waitUntil([&] { return screen.thread()->search()->query().isEmpty(); }));
  // All four again: the notice, left out of the search results, is part of the thread when no
  // search is on.
  EXPECT_EQ(list->property("count").toInt(), 4);
  EXPECT_FALSE(screen.shown("searchBanner"));
}

// The call buttons ask the call service; what it refuses with is shown.
TEST(ChatThreadHeaderUi, CallButtonsShowTheServicesRefusal) {
  // The call is written as chat id, title and kind in one string, as the source records it. No
  // refusal means that the call is accepted, and then no snack bar may appear.
  struct Case {
    const char* button;
    std::optional<QString> refusal;
    const char* call;
    QStringList snacks;
  };
  const Case cases[] = {
      {"threadCallButton",
       QStringLiteral("Уже идёт другой звонок"),
       "c1 Анна Петрова voice",
       {"Уже идёт другой звонок"}},
      {"threadVideoCallButton",
       QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."),
       "c1 Анна Петрова video",
       {"Нет соединения для звонка. Проверьте интернет и повторите."}},
      {"threadVideoCallButton", std::nullopt, "c1 Анна Петрова video", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    StoredThreadSource source;
    source.callRefusal = c.refusal;
    HeaderScreen screen(source);
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
    screen.click(c.button);
    // The source notes a call even when it refuses it, so this wait ends in all three cases.
    ASSERT_TRUE(waitUntil([&] { return !source.callsStarted.isEmpty(); }));
    processEvents();
    EXPECT_EQ(source.callsStarted, QStringList{c.call});
    // The refusal is shown word for word as the service gave it.
    EXPECT_EQ(takeSnacks(), c.snacks);
  }
}

// Groups and channels offer no call buttons; asked anyway, no call starts.
TEST(ChatThreadHeaderUi, NoCallsInGroups) {
  StoredThreadSource source;
  source.group = true;
  HeaderScreen screen(source, QStringLiteral("Семья"));
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  // The buttons exist in a group as well, only hidden.
  EXPECT_FALSE(screen.item("threadCallButton")->isVisible());
  EXPECT_FALSE(screen.item("threadVideoCallButton")->isVisible());
  // Goes to the header's view model directly, past the hidden buttons: the rule must hold there
  // too, since hiding a button does not stop other callers.
  auto* actions = screen.item("chatThreadHeader")->property("actions").value<ChatThreadHeaderViewModel*>();
  ASSERT_TRUE(actions);
  runTask(actions->startCall(false));
  EXPECT_TRUE(source.callsStarted.isEmpty());
  EXPECT_EQ(takeSnacks(), QStringList{"Звонки пока только в личных чатах"});
}

// Pictures of the open menu in a direct chat and in a channel.
TEST(ChatThreadHeaderUi, MenuPictures) {
  // The peer is set in both rounds; only the channel flag and the title differ, and without the
  // flag the chat is direct.
  for (const bool channel : {false, true}) {
    StoredThreadSource source;
    source.channel = channel;
    source.peer = QStringLiteral("u-anna");
    source.stored = {
        threadMessage("m1", "peer", "Привет! Как дела?", QDateTime(QDate::currentDate(), QTime(9, 0)))};
    HeaderScreen screen(source, channel ? QStringLiteral("Новости района") : QStringLiteral("Анна Петрова"));
    ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
    // openMenu() answers an empty list when the menu did not open, so no picture is taken of a
    // closed one.
    ASSERT_FALSE(screen.openMenu().isEmpty());
    // The entries are at rest by now; a few more frames let the window draw that state before it
    // is captured.
    settleFrames(screen.scene.window);
    screen.scene.screenshot(channel ? "chat-thread-menu-channel" : "chat-thread-menu-direct");
  }
}
