// The new-chat and set-up screens in the app's window at 1280×800, opened
// from the rail's three buttons: a direct chat with bots and contacts, a
// group with a member ticked and its set-up page, the channel set-up page
// over the new-chat screen, and a search without a match; each saved as a
// picture.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QQuickStyle>
#include <QTest>

#include "tests/ui/conversations/fake_new_chat_source.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/conversations/new_chat_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Walks the item tree depth first and returns the first visible item whose "text" property equals
// the text exactly, or null. An item without that property reads as an empty string, so the text
// sought must not be empty. A null root gives null, which lets clickRail pass its lookups on
// unchecked.
QQuickItem* findByText(QQuickItem* root, const QString& text) {
  if (!root) return nullptr;
  if (root->property("text").toString() == text && root->isVisible()) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = findByText(child, text)) return found;
  }
  return nullptr;
}

Json bot(const QString& id, const QString& name, const QString& username) {
  Json record = Json::object();
  record["id"] = toJson(id);
  record["displayName"] = toJson(name);
  record["username"] = toJson(username);
  return record;
}

// Each test fills the fakes, opens the window with openShell, drives it with click and typeInto
// and then reads the items, the view model and the calls the source recorded. The window's
// screens, router, notifier and open chat are shared by the whole process, so SetUp and TearDown
// must leave none of this test's state in them.
class NewChatUi : public ::testing::Test {
 protected:
  // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this is
  // set once, ahead of every window in the suite.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    // The selected chat outlives a test. An id left from the one before could satisfy a wait for
    // the chat to open.
    OpenChat::clearDesktopSelection();
    // The fakes are registered by address before openShell makes the window, so the fixture has to
    // own them for as long as they stand here.
    windowScreens().chatList = &chats;
    windowScreens().stories = &chats;
    windowScreens().newChat = &source;
    // Глеб differs from the rest by the last argument, false: the direct chat list must leave him
    // out.
    source.stored = {contact("Анна Петрова", "+79990000001"), contact("Борис", "+79990000002"),
                     contact("Вера", "+79990000003"), contact("Глеб", "+79990000004", false)};
    source.bots = {bot("b1", "Погода", "weather_bot"), bot("b2", "Эхо", "echo_bot")};
  }
  void TearDown() override {
    // The window goes first, while the sources its screens were given are still in place.
    app.reset();
    // The fakes die with the fixture, so no pointer to them may stay behind for the next test.
    windowScreens().newChat = nullptr;
    windowScreens().chatList = standInScreens().chatList;
    windowScreens().stories = standInScreens().stories;
    OpenChat::clearDesktopSelection();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  void openShell() {
    app = std::make_unique<AppWindow>();
    ASSERT_TRUE(app->window);
    ASSERT_TRUE(app->waitForItem("desktopHomeShell"));
  }
  // Sends a real mouse click to the middle of the item, through the window, so whatever lies on
  // top at that point receives it. An item 100×40 at (200, 300) is clicked at (250, 320). A null
  // target fails here, so callers may hand over a lookup directly.
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    // Once it no longer moves (a row of buttons lays itself out again).
    RestProbe probe(app->window);
    ASSERT_TRUE(waitUntil([&] { return probe.atRest(target); }));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Focuses the field and sends key events carrying each character.
  void typeInto(const QString& objectName, const QString& text) {
    QQuickItem* field = app->item(objectName);
    ASSERT_TRUE(field);
    // Key events sent to the window go to the item with the active focus, so typing before the
    // focus has arrived would lose characters.
    field->forceActiveFocus();
    ASSERT_TRUE(waitUntil([field] { return field->hasActiveFocus(); }));
    for (const QChar c : text) {
      // The character travels as the event's text with no key code, which lets Cyrillic letters
      // and digits take the same path. Nothing is cleared first: the text is added to what the
      // field already holds.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app->window, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app->window, &release);
    }
  }
  // The search stays inside the rail because the page that opens can carry the same words: "Новый
  // чат" is also the new-chat page's title.
  void clickRail(const QString& text) { click(findByText(app->item("desktopRail"), text)); }
  // The page once it has slid in and rests.
  QQuickItem* settled(const QString& objectName) {
    if (!app->waitForItem(objectName)) return nullptr;
    // The page may be destroyed while the wait below runs. The guarded pointer then turns null,
    // which ends the wait, and null is returned instead of a dangling pointer.
    QPointer<QQuickItem> page = app->item(objectName);
    waitUntil([&] { return !page || (page->mapToScene(QPointF(0, 0)).x() == 0 && page->opacity() == 1); });
    // The pointer leaves the rail, so no tooltip stays over the page.
    QTest::mouseMove(app->window, QPoint(1200, 650));
    settleFrames(app->window);
    return page;
  }
  // A picture of the window at rest, the pointer away from every control.
  void picture(const QString& name) {
    // Clicks made since settled() have brought the pointer back over some control, so it is moved
    // away again before the picture.
    QTest::mouseMove(app->window, QPoint(1200, 650));
    settleFrames(app->window, 6);
    app->screenshot(name);
  }
  // Looked up afresh on each call, since the page and its view model come and go with the route.
  // Null while the page is not there.
  NewChatViewModel* screen() const {
    QQuickItem* page = app->item("newChatPage");
    return page ? page->findChild<NewChatViewModel*>() : nullptr;
  }
  // A missing item also reads as an empty string, so comparing with "" does not prove that the
  // item exists.
  QString text(const QString& objectName) const {
    QQuickItem* found = app->item(objectName);
    return found ? found->property("text").toString() : QString();
  }
  // A row of the new-chat list by its title.
  QQuickItem* row(const QString& title) const {
    // Goes from title to item in two steps: the model's row gives the key, and the item is found
    // under that key as its object name. With equal titles the first row wins. The result is null
    // when no row has the title or its item has not been made.
    NewChatViewModel* model = screen();
    if (!model) return nullptr;
    for (const NewChatRow& r : model->rows()->rows())
      if (r.title == title) return app->item(r.key);
    return nullptr;
  }

  FakeShellServices services;
  FakeChatListSource chats;
  FakeNewChatSource source;
  // Declared last, so it is destroyed before the fakes even if TearDown did not reset it.
  std::unique_ptr<AppWindow> app;
};

TEST_F(NewChatUi, NewChatFromTheRailListsBotsAndContactsAndOpensTheChosenChat) {
  openShell();
  clickRail("Новый чат");
  ASSERT_TRUE(settled("newChatPage"));
  EXPECT_EQ(text("newChatTitle"), "Новый чат");
  // One bot and one contact are awaited, so both lists are in before the checks below. Without
  // this, Глеб could be absent merely because nothing had loaded.
  ASSERT_TRUE(waitUntil([&] { return row("Погода") && row("Вера"); }));
  EXPECT_TRUE(app->item("header:bots"));
  EXPECT_TRUE(app->item("header:contacts"));
  EXPECT_FALSE(row("Глеб"));
  EXPECT_FALSE(app->item("newChatContinue")->isVisible());
  EXPECT_FALSE(app->item("newChatSelection")->isVisible());
  EXPECT_EQ(app->item("newChatSearch")->property("placeholderText").toString(), "Имя или номер");
  picture("new-chat-direct");

  // Set before the click, because this is the id under which the fake's chat opens.
  source.chatId = "d-boris";
  click(findItem(row("Борис"), "rowStart"));
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().selectedChatId() == "d-boris"; }));
  // The new-chat page must leave the route stack too, so that the chat stands directly on the home
  // shell.
  EXPECT_TRUE(waitUntil([] { return windowRouter().routeNames() == QStringList{"/chats"}; }));
  EXPECT_TRUE(source.calls.contains("direct:Борис|+79990000002"));
}

TEST_F(NewChatUi, ASearchWithoutAMatchSaysSo) {
  openShell();
  clickRail("Новый чат");
  ASSERT_TRUE(settled("newChatPage"));
  typeInto("newChatSearch", "zzz");
  ASSERT_TRUE(app->waitForItem("newChatEmpty"));
  EXPECT_EQ(text("newChatEmptyText"), "Никого не найдено по запросу «zzz»");
  EXPECT_TRUE(app->item("newChatReload")->isVisible());
  // Emptied so that the "sync:force" found below can only come from the reload button.
  source.calls.clear();
  click(app->item("newChatReload"));
  EXPECT_TRUE(waitUntil([&] { return source.calls.contains("sync:force"); }));
  picture("new-chat-no-match");
}

// A new user has no contact and this desktop no phone book: the screen
// offers adding one by number, the typed number filled in, and a contact
// who uses the app is listed at once, ready for "Начать диалог".
TEST_F(NewChatUi, ANewUserAddsAContactByNumberAndSeesItListedAtOnce) {
  // These replace what SetUp stored, and must do so before the window opens and the screen reads
  // them.
  source.stored = {};
  source.bots = {bot("b2", "Echo", "echo_bot")};
  source.registered = {"+7 999 000-00-05"};
  openShell();
  clickRail("Новый чат");
  ASSERT_TRUE(settled("newChatPage"));
  ASSERT_TRUE(waitUntil([&] { return row("Echo") != nullptr; }));
  // The bot alone: adding a contact is offered under it.
  ASSERT_TRUE(app->waitForItem("newChatListAddContact"));
  EXPECT_EQ(text("newChatListAddContact"), "Добавить контакт по номеру");
  picture("new-chat-new-user");

  typeInto("newChatSearch", "+7 999 000-00-05");
  ASSERT_TRUE(app->waitForItem("newChatEmpty"));
  EXPECT_EQ(text("newChatEmptyText"), "Никого не найдено по запросу «+7 999 000-00-05»");
  ASSERT_TRUE(app->waitForItem("newChatAddContact"));
  picture("new-chat-number-no-match");
  click(app->item("newChatAddContact"));
  // A Qt Quick popup is a plain object and not an item, so it is sought among the window's
  // children. Its "opened" turns true only once the opening transition is over.
  QObject* dialog = app->window->findChild<QObject*>("newChatContactDialog");
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
  EXPECT_EQ(text("newChatContactPhone"), "+7 999 000-00-05");
  EXPECT_EQ(text("newChatContactName"), "");
  typeInto("newChatContactName", "Дина");
  picture("new-chat-add-contact");
  click(app->item("newChatContactSave"));

  // Listed at once, the search emptied; "Начать диалог" opens the chat.
  ASSERT_TRUE(waitUntil([&] { return row("Дина") != nullptr; }));
  EXPECT_EQ(text("newChatSearch"), "");
  EXPECT_TRUE(source.calls.contains("add:Дина|+7 999 000-00-05"));
  // Either outcome counts, the button destroyed or only hidden: with a contact listed, the offer
  // under the bots has to go.
  EXPECT_TRUE(waitUntil([&] {
    return !app->item("newChatListAddContact") || !app->item("newChatListAddContact")->isVisible();
  }));
  source.chatId = "d-dina";
  QQuickItem* start = findItem(row("Дина"), "rowStart");
  // A dialog's veil takes clicks until the dialog has gone.
  ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
  ASSERT_TRUE(waitUntil([&] { return start->isEnabled(); }));
  click(start);
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().selectedChatId() == "d-dina"; }));
  EXPECT_TRUE(source.calls.contains("direct:Дина|+7 999 000-00-05"));
}

// Works on the view model and answers the dialog in code, so several inputs run through one open
// page.
TEST_F(NewChatUi, AContactAddedHereThatIsNotInTheAppOrIsRefusedIsSaidSo) {
  source.stored = {};
  source.bots = {};
  openShell();
  clickRail("Новый чат");
  ASSERT_TRUE(settled("newChatPage"));
  ASSERT_TRUE(app->waitForItem("newChatAddContact"));
  NewChatViewModel* model = screen();
  ASSERT_TRUE(model);
  struct Case {
    const char* search;
    const char* name;
    const char* phone;
    const char* expectedName;  // what the dialog starts with
    const char* expectedPhone;
    const char* snack;
  };
  // The search text decides what the dialog starts with. "Зоя" goes into the name and leaves the
  // phone at "+7"; "(999) 123" goes into the phone as typed and leaves the name empty; an empty
  // search gives an empty name and "+7". The second case then answers with an empty name and is
  // refused.
  const Case cases[] = {
      {"", "Глеб", "+79990000009", "", "+7",
       "Контакт сохранён. Lumex пока не показывает этот номер: его ещё нет в приложении или владелец скрыл "
       "номер"},
      {"Зоя", "", "+79990000010", "Зоя", "+7", "Введите имя"},
      {"(999) 123", "Ян", "+7999123", "", "(999) 123",
       "Контакт сохранён. Lumex пока не показывает этот номер: его ещё нет в приложении или владелец скрыл "
       "номер"},
  };
  for (const Case& c : cases) {
    model->setSearchText(QString::fromUtf8(c.search));
    // The task runs as far as the dialog and waits there for the answer. It is kept in a variable
    // so that it can be run to its end after the answer, before the snack bar is read.
    auto asking = model->askNewContact();
    ASSERT_TRUE(waitUntil([&] { return model->addContactAnswer() != nullptr; })) << c.search;
    EXPECT_EQ(model->addContactName(), QString::fromUtf8(c.expectedName)) << c.search;
    EXPECT_EQ(model->addContactPhone(), QString::fromUtf8(c.expectedPhone)) << c.search;
    QVariantMap typed{{"name", QString::fromUtf8(c.name)}, {"phone", QString::fromUtf8(c.phone)}};
    model->addContactAnswer()->answer(typed);
    runTask(std::move(asking));
    EXPECT_EQ(windowNotifier().current(), QString::fromUtf8(c.snack)) << c.search;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    // Holds after every pass, as the cases share one model: a contact saved but not in the app
    // must not appear among those who can be chosen.
    EXPECT_TRUE(model->inAppContacts().isEmpty()) << c.search;
  }
}

TEST_F(NewChatUi, ANewGroupPicksMembersThenIsNamedOnItsSetUpPage) {
  openShell();
  clickRail("Новая группа");
  ASSERT_TRUE(settled("newChatPage"));
  EXPECT_EQ(text("newChatTitle"), "Новая группа");
  ASSERT_TRUE(waitUntil([&] { return row("Вера") != nullptr; }));
  EXPECT_FALSE(app->item("header:contacts"));
  EXPECT_EQ(text("newChatContinue"), "Выберите участника");

  // Nothing ticked: the button says so and pushes nothing.
  click(app->item("newChatContinue"));
  EXPECT_TRUE(waitUntil(
      [] { return windowNotifier().current() == "Выберите хотя бы одного участника с приложением"; }));
  EXPECT_EQ(windowRouter().topRoute(), "/new-chat");
  windowNotifier().dismissCurrent();

  // A click on the row ticks it, a click on its box too.
  click(findItem(row("Вера"), "rowTitle"));
  click(findItem(row("Анна Петрова"), "rowCheck"));
  // The count also shows that a click on the box is handled once. If box and row both reacted to
  // it, Анна would be ticked and unticked again and the count would stay at 1.
  ASSERT_TRUE(waitUntil([&] { return text("newChatSelection") == "Выбрано: 2"; }));
  EXPECT_TRUE(findItem(row("Вера"), "rowCheck")->property("checked").toBool());
  EXPECT_TRUE(findItem(row("Анна Петрова"), "rowCheck")->property("checked").toBool());
  EXPECT_FALSE(findItem(row("Борис"), "rowCheck")->property("checked").toBool());
  EXPECT_EQ(text("newChatContinue"), "Создать группу");
  picture("new-chat-group");

  click(app->item("newChatContinue"));
  ASSERT_TRUE(settled("groupSetupPage"));
  EXPECT_EQ(text("setupMembersTitle"), "Участники (2)");
  // A blank title is refused.
  click(app->item("setupCreate"));
  EXPECT_TRUE(waitUntil([] { return windowNotifier().current() == "Введите название группы"; }));
  EXPECT_EQ(windowRouter().topRoute(), "/group-setup");
  windowNotifier().dismissCurrent();
  typeInto("setupTitleField", "Дача");
  click(app->item("setupOnlyAdmins"));
  EXPECT_TRUE(app->item("setupOnlyAdmins")->property("checked").toBool());
  picture("group-setup");

  source.chatId = "g-dacha";
  click(app->item("setupCreate"));
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().selectedChatId() == "g-dacha"; }));
  // The recorded call reads title, avatar, who may add, phones. The avatar is the default one, as
  // none was chosen. Анна's number comes first although Вера was ticked before her, so the order
  // of the clicks does not show in it.
  EXPECT_TRUE(source.calls.contains("group:Дача|👥|admins|+79990000001,+79990000003"))
      << source.calls.join('\n').toStdString();
  EXPECT_TRUE(waitUntil([] { return windowRouter().routeNames() == QStringList{"/chats"}; }));
}

TEST_F(NewChatUi, ANewChannelShowsItsSetUpPageAndBackingOutLeavesBoth) {
  openShell();
  clickRail("Новый канал");
  ASSERT_TRUE(settled("channelSetupPage"));
  // The channel page is pushed over the new-chat page, so the stack holds both, and one step back
  // later has to remove the two together.
  EXPECT_EQ(windowRouter().routeNames(), (QStringList{"/chats", "/new-chat", "/channel-setup"}));
  EXPECT_TRUE(source.calls.isEmpty());
  EXPECT_TRUE(app->item("setupNote")->isVisible());
  EXPECT_EQ(text("setupAvatarButton"), "Аватар канала");
  typeInto("setupTitleField", "Новости района");
  picture("channel-setup");

  click(findByText(app->item("channelSetupPage"), "Назад"));
  EXPECT_TRUE(waitUntil([] { return windowRouter().routeNames() == QStringList{"/chats"}; }));
  // The title typed above must not have created anything on the way out.
  EXPECT_TRUE(source.calls.isEmpty());
  // Both pages slide out and are gone.
  ASSERT_TRUE(waitUntil([&] { return !app->item("channelSetupPage") && !app->item("newChatPage"); }));

  // Again, created this time.
  clickRail("Новый канал");
  // The wait for both pages to vanish matters here: a page still sliding out has the same object
  // name and could be taken for the new one.
  ASSERT_TRUE(settled("channelSetupPage"));
  typeInto("setupTitleField", "  Новости  ");
  source.chatId = "ch-news";
  click(app->item("setupCreate"));
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().selectedChatId() == "ch-news"; }));
  // The spaces around the typed title are cut off: "  Новости  " arrives as "Новости". A channel's
  // call carries only title and avatar, with neither members nor a rule on who may add.
  EXPECT_TRUE(source.calls.contains("channel:Новости|📢"));
  EXPECT_TRUE(waitUntil([] { return windowRouter().routeNames() == QStringList{"/chats"}; }));
}

}  // namespace
