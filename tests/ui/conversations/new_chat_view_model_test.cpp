// The new-chat screen's view state over a recording source: which contacts
// and bots it lists and finds, the members picked for a group, the set-up
// pages it pushes and what their answers lead to, failures and the busy
// guard; and the set-up screens' own rules.
#include "ui/conversations/new_chat_view_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_exception.h"
#include "core/errors/argument_error.h"
#include "tests/support/run_task.h"
#include "tests/ui/conversations/fake_new_chat_source.h"
#include "tests/ui/support/window_screens.h"
#include "ui/conversations/channel_setup_view_model.h"
#include "ui/conversations/group_setup_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The window's notifier is shared by all the tests and queues its messages, so one dismissal may
// only bring up the next. The loop runs until nothing is current, and a message left by one test
// can't pass for the next test's.
void clearSnackBars() {
  while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
}

// Header rows are included, so an expected list names the section headers along with the rows
// under them.
QStringList titles(const NewChatListModel& rows) {
  QStringList out;
  for (const NewChatRow& row : rows.rows()) out << row.title;
  return out;
}

// A null string leaves the field out of the record, while an empty one writes an empty field. The
// tests need both shapes: QString() for a bot without a name, "" for one whose name is blank.
Json botContact(const QString& id, const QString& name, const QString& username) {
  Json record = Json::object();
  record["id"] = toJson(id);
  if (!name.isNull()) record["displayName"] = toJson(name);
  if (!username.isNull()) record["username"] = toJson(username);
  return record;
}

// Each test starts on the stack /chats, /new-chat with no snack bar and no chat selected. A test
// opens the screen with open() or loaded(), waits for setupRoute when a set-up page is due, and
// replies with answerSetup() or pops the route to back out.
class NewChatViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The page belongs to the test's window: its screens navigate there.
    ScreenContext::attach(page, &windowScreens());
    // The router, the selection and the notifier outlive a test, so they are emptied both here and
    // in TearDown.
    windowRouter().reset();
    OpenChat::clearDesktopSelection();
    clearSnackBars();
    AppRouter& router = windowRouter();
    router.pushNamed(QStringLiteral("/chats"));
    route = router.pushNamed(QStringLiteral("/new-chat"));
    // The view-model belongs to the page that shows the route.
    router.bindItem(route, &page);
    // Connected after the two pushes above, so setupRoute stays 0 until the code under test pushes
    // a page.
    pushed = connect();
  }
  void TearDown() override {
    // The lambda captures this fixture while the router lives on, so the connection has to go
    // before the fixture does.
    QObject::disconnect(pushed);
    // A test that deletes the screen itself must also null the pointer, or it would be deleted
    // twice here.
    delete screen;
    windowRouter().reset();
    OpenChat::clearDesktopSelection();
    clearSnackBars();
  }

  // Keeps only the latest pushed page. A test that expects a second set-up page sets setupRoute
  // back to 0 first, otherwise its wait would end at once on the old value.
  QMetaObject::Connection connect() {
    return QObject::connect(&windowRouter(), &AppRouter::pagePushed,
                            [this](int id, const QUrl& url, const QVariantMap& properties) {
                              setupRoute = id;
                              setupScreen = url.toString();
                              setupProperties = properties;
                            });
  }

  // Sets the intent and loads nothing, so the state before the first load can be checked. It
  // overwrites the screen pointer: delete and null the previous one before opening another.
  NewChatViewModel& open(const QString& intent) {
    screen = new NewChatViewModel(source, &page);
    screen->setIntent(intent);
    return *screen;
  }
  // Opened and loaded, bots included.
  NewChatViewModel& loaded(const QString& intent) {
    NewChatViewModel& model = open(intent);
    runTask(model.loadContacts());
    // The source answers at once: the synchronisation and the bots are in.
    EXPECT_FALSE(model.loading());
    return model;
  }

  // Looks through the rows shown now, so a contact hidden by the search gives an empty key.
  // Headers are skipped because they have titles too, and the first match wins.
  QString keyOf(const QString& title) const {
    for (const NewChatRow& row : screen->rows()->rows())
      if (row.title == title && row.kind != NewChatListModel::Header) return row.key;
    return {};
  }
  // The set-up page's answer, and its route closed as its create button does.
  void answerSetup(const GroupSetupResult& result) {
    auto* answer = setupProperties.value(QStringLiteral("result")).value<PopupResult*>();
    ASSERT_TRUE(answer);
    // The answer goes in before the route is popped. A pop without an answer is how the tests back
    // out, so the other order would read as a cancel.
    answer->answer(result.toMap());
    windowRouter().pop();
  }
  QString snack() const { return windowNotifier().current(); }

  // Declared before the page, so it is destroyed after it: the view-model is built on this source
  // and on that page.
  FakeNewChatSource source;
  QObject page;
  NewChatViewModel* screen = nullptr;
  int route = 0;
  QMetaObject::Connection pushed;
  // Zero means that no page has been pushed since the fixture connected or the test last reset it.
  int setupRoute = 0;
  QString setupScreen;
  QVariantMap setupProperties;
};

// Глеб is stored as not in the app and must be missing. A bot's title falls back from display name
// to user name, and a bot with neither still gets a row, with an empty title.
TEST_F(NewChatViewModelTest, ListsOnlyContactsInTheAppSortedByNameWithTheBotsFirstUnderTheirHeaders) {
  source.stored = {contact("вера", "+79990000003"), contact("Глеб", "+79990000004", false),
                   contact("Анна", "+79990000001"), contact("Борис", "+79990000002")};
  source.bots = {botContact("b1", "Погода", "weather_bot"), botContact("b2", QString(), "echo_bot"),
                 botContact("b3", "", "")};
  NewChatViewModel& model = loaded("direct");
  // Upper case before lower case: plain code-unit order.
  EXPECT_EQ(titles(*model.rows()),
            (QStringList{"Боты", "Погода", "echo_bot", "", "Контакты", "Анна", "Борис", "вера"}));
  // Row 0 is the bots' header, so the bots are rows 1 to 3, the contacts' header is row 4 and Анна
  // is row 5.
  EXPECT_EQ(model.rows()->rows()[1].subtitle, "@weather_bot");
  EXPECT_EQ(model.rows()->rows()[3].subtitle, "бот");
  EXPECT_EQ(model.rows()->rows()[5].subtitle, "+79990000001");
  EXPECT_EQ(model.body(), NewChatViewModel::List);
  EXPECT_EQ(model.screenTitle(), "Новый чат");
  EXPECT_EQ(model.hintText(), "Выберите контакт или бота и нажмите «Начать диалог».");
  // The whole list is compared, which fixes the order as well: the permission is asked before the
  // synchronisation, and the bots come last.
  EXPECT_EQ(source.calls, (QStringList{"permission", "sync", "bots"}));

  // A group lists the contacts alone, without headers.
  delete screen;
  screen = nullptr;
  // Without this the direct chat's calls would stay in the log and hide whether the group asks for
  // bots.
  source.calls.clear();
  NewChatViewModel& group = loaded("group");
  EXPECT_EQ(titles(*group.rows()), (QStringList{"Анна", "Борис", "вера"}));
  EXPECT_EQ(group.screenTitle(), "Новая группа");
  EXPECT_EQ(source.calls, (QStringList{"permission", "sync"}));
}

// One loaded model serves all the queries, so each must replace the filter before it. A section
// without a match loses its header as well: "БОР" leaves Контакты and Борис but no Боты.
TEST_F(NewChatViewModelTest, SearchCases) {
  struct Case {
    const char* name;
    const char* query;
    QStringList shown;
    const char* empty;  // the empty text, or nullptr when rows show
  };
  // "0002" occurs in +79990000002 and in no other stored phone. Глеб would match by name, yet he
  // isn't in the app, so the search can't bring him up.
  const QList<Case> cases = {
      {"name in any case", "БОР", {"Контакты", "Борис"}, nullptr},
      {"phone as stored", "0002", {"Контакты", "Борис"}, nullptr},
      {"not in the app whatever the text", "Глеб", {}, "Никого не найдено по запросу «Глеб»"},
      {"bot by @ and the start of its user name", "@wea", {"Боты", "Погода"}, nullptr},
      {"bot by display name", "пого", {"Боты", "Погода"}, nullptr},
      {"blanks filter nothing", "   ", {"Боты", "Погода", "Контакты", "Анна", "Борис"}, nullptr},
      {"no match", "zzz", {}, "Никого не найдено по запросу «zzz»"},
  };
  source.stored = {contact("Анна", "+79990000001"), contact("Борис", "+79990000002"),
                   contact("Глеб", "+79990000004", false)};
  source.bots = {botContact("b1", "Погода", "weather_bot")};
  NewChatViewModel& model = loaded("direct");
  for (const Case& c : cases) {
    model.setSearchText(QString::fromUtf8(c.query));
    EXPECT_EQ(titles(*model.rows()), c.shown) << c.name;
    if (c.empty) {
      EXPECT_EQ(model.body(), NewChatViewModel::Empty) << c.name;
      EXPECT_EQ(model.emptyText(), QString::fromUtf8(c.empty)) << c.name;
    } else {
      EXPECT_EQ(model.body(), NewChatViewModel::List) << c.name;
    }
  }
}

// Blanks don't filter, but the empty text depends on whether anything was typed: untouched it is
// the invitation, and after two blanks it quotes them untrimmed.
TEST_F(NewChatViewModelTest, WithNobodyTheEmptyTextInvitesAndStillQuotesBlanks) {
  NewChatViewModel& model = loaded("direct");
  EXPECT_EQ(model.body(), NewChatViewModel::Empty);
  EXPECT_EQ(model.emptyText(), NewChatViewModel::nobodyText);
  model.setSearchText("  ");
  EXPECT_EQ(model.emptyText(), "Никого не найдено по запросу «  »");
  // "Обновить список" forces the synchronisation.
  source.afterSync = QList<ContactEntry>{contact("Анна", "+79990000001")};
  // The two blanks are still the query here, so the list that appears also shows that they hide
  // nobody.
  runTask(model.refreshContacts(true));
  EXPECT_TRUE(source.calls.contains("sync:force"));
  EXPECT_EQ(model.body(), NewChatViewModel::List);
}

// The two halves differ in what is stored before the load. With nothing stored even a failed
// synchronisation has to end the spinner, and the body becomes Empty.
TEST_F(NewChatViewModelTest, LoadingShowsUntilTheFirstSyncUnlessContactsWereStored) {
  // Nothing stored: the spinner holds until the synchronisation is over,
  // failed or not.
  source.syncFails = true;
  NewChatViewModel& model = open("group");
  // Loading is already on before loadContacts() is called, so a new screen doesn't flash the empty
  // text first.
  EXPECT_TRUE(model.loading());
  EXPECT_EQ(model.body(), NewChatViewModel::Loading);
  runTask(model.loadContacts());
  EXPECT_TRUE(waitUntil([&] { return !model.loading(); }));
  EXPECT_EQ(model.body(), NewChatViewModel::Empty);
  delete screen;
  screen = nullptr;

  // Stored contacts show at once.
  source.syncFails = false;
  source.stored = {contact("Анна", "+79990000001")};
  source.hold = nullptr;
  NewChatViewModel& again = open("group");
  runTask(again.loadContacts());
  EXPECT_FALSE(again.loading());
  EXPECT_EQ(titles(*again.rows()), QStringList{"Анна"});
}

// A contact is stored in both halves and must not be listed in either. The group has nothing else
// to offer and asks for the permission, while the direct chat still has its bots and shows them
// without a contacts header.
TEST_F(NewChatViewModelTest, WithoutThePermissionAGroupAsksForItAndADirectChatListsOnlyBots) {
  source.permission = false;
  source.stored = {contact("Анна", "+79990000001")};
  source.bots = {botContact("b1", "Погода", "weather_bot")};
  NewChatViewModel& group = loaded("group");
  EXPECT_EQ(group.body(), NewChatViewModel::Permission);
  source.calls.clear();
  group.retry();
  // Retrying goes straight to a forced synchronisation: the exact comparison rules out a separate
  // permission call before it.
  EXPECT_EQ(source.calls, QStringList{"sync:force"});
  delete screen;
  screen = nullptr;

  NewChatViewModel& direct = loaded("direct");
  EXPECT_EQ(titles(*direct.rows()), (QStringList{"Боты", "Погода"}));
}

// Only the bot section drops out, header included. The contacts stay under their own header, as in
// any direct chat.
TEST_F(NewChatViewModelTest, AFailedBotListKeepsTheContacts) {
  source.stored = {contact("Анна", "+79990000001")};
  source.botsFail = true;
  NewChatViewModel& model = loaded("direct");
  EXPECT_EQ(titles(*model.rows()), (QStringList{"Контакты", "Анна"}));
}

// Fields of the wrong type must not throw. A numeric id becomes its digits, 42 to "42", while an
// array or an object in a text field reads as an empty string.
TEST_F(NewChatViewModelTest, ServerBotRecordsOfOtherShapesReadAsEmptyTextAndTheListIsBounded) {
  Json odd = Json::object();
  odd["id"] = 42;
  odd["displayName"] = Json::array({"x"});
  odd["username"] = Json::object();
  Json noId = Json::object();
  noId["id"] = Json::array();
  noId["username"] = "ghost";
  source.bots = {odd, noId, Json("not a record")};
  // With the three records above this makes maxBots + 13, so the list has to be cut to maxBots.
  // The odd records come first and keep places 0 and 1.
  for (int i = 0; i < NewChatViewModel::maxBots + 10; ++i)
    source.bots.append(botContact(QString::number(1000 + i), "B", "b"));
  NewChatViewModel& model = loaded("direct");
  const QList<NewChatBot> bots = model.filteredBots();
  ASSERT_EQ(bots.size(), NewChatViewModel::maxBots);
  EXPECT_EQ(bots[0].id, "42");
  EXPECT_EQ(bots[0].displayName, "");
  // The passed text is used only when both names are empty. The next bot has a user name, so its
  // title is "ghost" and the empty fallback plays no part.
  EXPECT_EQ(bots[0].title(QStringLiteral("Бот")), "Бот");
  EXPECT_EQ(bots[1].id, "");
  EXPECT_EQ(bots[1].title(QString()), "ghost");

  // A bot without an id opens nothing.
  runTask(model.startBotChat(bots[1]));
  // The calls are joined into one string so that a single search covers them all. Opening a bot
  // chat is logged with the prefix "bot:".
  EXPECT_FALSE(source.calls.join(' ').contains("bot:"));
  EXPECT_FALSE(model.busy());
}

// The selection text counts distinct phone numbers, while selected() returns contact entries.
// 89990000001 and +79990000001 are the same number in two forms, so Аня and Анна count as one
// person.
TEST_F(NewChatViewModelTest, TickingCountsPhonesAndSurvivesTheSearch) {
  // Two entries of one person, the second stored in another form.
  source.stored = {contact("Анна", "+79990000001"), contact("Аня", "89990000001"),
                   contact("Борис", "+79990000002")};
  NewChatViewModel& model = loaded("group");
  EXPECT_EQ(model.continueText(), "Выберите участника");
  EXPECT_TRUE(model.selectionText().isEmpty());
  model.toggle(keyOf("Аня"));
  EXPECT_EQ(model.selectionText(), "Выбрано: 1");
  // Both rows of the same number are ticked together.
  for (const NewChatRow& row : model.rows()->rows())
    EXPECT_EQ(row.checked, row.title != "Борис") << row.title.toStdString();
  EXPECT_EQ(model.continueText(), "Создать группу");

  model.setSearchText("бор");
  // Анна and Аня are hidden by the search at this point, and their ticks must outlast both the
  // filter and its clearing.
  model.toggle(keyOf("Борис"));
  model.setSearchText("");
  EXPECT_EQ(model.selectionText(), "Выбрано: 2");
  // Two numbers but three entries: Анна, Аня and Борис.
  EXPECT_EQ(model.selected().size(), 3);
  // Анна was ticked through Аня's row. Toggling her own row unticks the shared number, which takes
  // both entries out and leaves Борис alone.
  model.toggle(keyOf("Анна"));
  EXPECT_EQ(model.selectionText(), "Выбрано: 1");
}

// The check comes before any navigation: no set-up page is pushed and the picker stays on top.
TEST_F(NewChatViewModelTest, ContinuingWithNobodyPickedOnlySaysSo) {
  source.stored = {contact("Анна", "+79990000001")};
  NewChatViewModel& model = loaded("group");
  runTask(model.continueGroup());
  EXPECT_EQ(snack(), "Выберите хотя бы одного участника с приложением");
  EXPECT_EQ(setupRoute, 0);
  EXPECT_EQ(windowRouter().topRoute(), "/new-chat");
}

// Борис is ticked before Анна on purpose. Both the set-up page and the creation call must follow
// the contacts' order, not the order of the clicks.
TEST_F(NewChatViewModelTest, TheGroupIsCreatedFromTheSetUpAnswerAndOpened) {
  source.stored = {contact("Анна", "+79990000001"), contact("Борис", "+79990000002")};
  source.chatId = "g-1";
  NewChatViewModel& model = loaded("group");
  model.toggle(keyOf("Борис"));
  model.toggle(keyOf("Анна"));
  // The task stays suspended until the set-up page is answered, so it is kept here and run to its
  // end only after answerSetup(). Running it now would wait for an answer nobody has given.
  auto task = model.continueGroup();
  ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; }));
  EXPECT_EQ(windowRouter().topRoute(), "/group-setup");
  EXPECT_EQ(setupScreen, "qrc:/qt/qml/Lumex/Conversations/GroupSetupPage.qml");
  const QVariantList contacts = setupProperties.value("contacts").toList();
  ASSERT_EQ(contacts.size(), 2);
  EXPECT_EQ(contacts[0].toMap().value("name"), "Анна");  // in the contacts' order
  answerSetup({"Дача", "👥", true});
  runTask(std::move(task));
  // The logged call holds the title, the avatar, the policy and the phones. The true in the answer
  // is what turns into "admins".
  EXPECT_TRUE(source.calls.contains("group:Дача|👥|admins|+79990000001,+79990000002"))
      << source.calls.join('\n').toStdString();
  ASSERT_TRUE(OpenChat::instance().desktopSelection().has_value());
  EXPECT_EQ(OpenChat::instance().selectedChatId(), "g-1");
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Дача");
  // Back on the chat list.
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});
}

TEST_F(NewChatViewModelTest, BackingOutOfTheGroupSetUpKeepsTheSelectionAndCreatesNothing) {
  source.stored = {contact("Анна", "+79990000001")};
  NewChatViewModel& model = loaded("group");
  model.toggle(keyOf("Анна"));
  auto task = model.continueGroup();
  ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; }));
  // The route goes without an answer. The waiting task must take that as a cancel and finish, or
  // runTask() below would never see it end.
  windowRouter().pop();
  runTask(std::move(task));
  EXPECT_EQ(windowRouter().topRoute(), "/new-chat");
  EXPECT_EQ(model.selectionText(), "Выбрано: 1");
  EXPECT_FALSE(source.calls.join(' ').contains("group:"));
  EXPECT_FALSE(model.busy());
}

// An ArgumentError carries a text meant for the user and is shown as it is. Any other exception
// here is technical, so "socket: EOF" must be replaced by the general text.
TEST_F(NewChatViewModelTest, AFailedGroupCreationSaysWhyAndKeepsThePicker) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
  };
  const QList<Case> cases = {
      {"ready text",
       std::make_exception_ptr(ArgumentError(QStringLiteral("Добавьте хотя бы одного участника"))),
       "Добавьте хотя бы одного участника"},
      {"technical text", std::make_exception_ptr(std::runtime_error("socket: EOF")),
       NewChatViewModel::groupFailedText},
  };
  source.stored = {contact("Анна", "+79990000001")};
  NewChatViewModel& model = loaded("group");
  model.toggle(keyOf("Анна"));
  // Both cases use one view-model and one tick. The second can reach the set-up page only if the
  // first failure cleared the busy state and kept the selection.
  for (const Case& c : cases) {
    clearSnackBars();
    setupRoute = 0;
    source.failure = c.error;
    auto task = model.continueGroup();
    ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; })) << c.name;
    answerSetup({"Дача", "👥", false});
    runTask(std::move(task));
    EXPECT_EQ(snack(), c.text) << c.name;
    EXPECT_EQ(windowRouter().topRoute(), "/new-chat") << c.name;
    EXPECT_EQ(model.selectionText(), "Выбрано: 1") << c.name;
    EXPECT_FALSE(model.busy()) << c.name;
  }
}

// In channel mode there is no picker to return to, so backing out of the set-up page must close
// /new-chat too, unlike in a group.
TEST_F(NewChatViewModelTest, AChannelIsNamedOnItsSetUpPageAndBackingOutClosesTheScreenToo) {
  NewChatViewModel& model = open("channel");
  model.start();
  ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; }));
  EXPECT_EQ(setupScreen, "qrc:/qt/qml/Lumex/Conversations/ChannelSetupPage.qml");
  EXPECT_TRUE(source.calls.isEmpty());  // no contacts in channel mode
  windowRouter().pop();
  // Polled because start() returns no task to run: the screen closes some time after the pop.
  EXPECT_TRUE(waitUntil([] { return windowRouter().routeNames() == QStringList{"/chats"}; }));
  EXPECT_TRUE(source.calls.isEmpty());
}

TEST_F(NewChatViewModelTest, ChannelCreationOpensTheChannelOrSaysWhyAndCloses) {
  source.chatId = "ch-1";
  NewChatViewModel& model = open("channel");
  auto task = model.openChannelSetup();
  ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; }));
  answerSetup({"Новости", "📢", true});
  runTask(std::move(task));
  // The answer's policy flag doesn't appear in a channel's call, which holds the title and the
  // avatar only.
  EXPECT_TRUE(source.calls.contains("channel:Новости|📢"));
  EXPECT_EQ(OpenChat::instance().selectedChatId(), "ch-1");
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});

  // A failure: the snack bar, and the screen closes.
  OpenChat::clearDesktopSelection();
  // The success above closed the screen's route, so the same view-model gets a new one. It is
  // bound to the page again, as in SetUp, so that the view-model has a route to close.
  route = windowRouter().pushNamed(QStringLiteral("/new-chat"));
  windowRouter().bindItem(route, &page);
  setupRoute = 0;
  source.failure = std::make_exception_ptr(std::runtime_error("HTTP 500"));
  auto failing = model.openChannelSetup();
  ASSERT_TRUE(waitUntil([&] { return setupRoute != 0; }));
  answerSetup({"Новости", "📢", true});
  runTask(std::move(failing));
  EXPECT_EQ(snack(), "Не удалось создать канал. Попробуйте ещё раз.");
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});
  EXPECT_FALSE(OpenChat::instance().desktopSelection().has_value());
}

// The gate holds back the opening of a chat but not the loading, so loaded() gets through with it
// set and the clicks below land while the first opening is pending.
TEST_F(NewChatViewModelTest, DirectAndBotChatsOpenWithTheirTitlesAndASecondClickWhileBusyDoesNothing) {
  Gate hold;
  source.hold = &hold;
  source.stored = {contact("Анна", "+79990000001")};
  source.bots = {botContact("b1", QString(), "echo_bot")};
  NewChatViewModel& model = loaded("direct");
  // The rows' buttons reach the view-model through the list.
  model.rows()->start(keyOf("Анна"));
  EXPECT_TRUE(model.busy());
  EXPECT_TRUE(model.rows()->busy());
  model.rows()->start(keyOf("Анна"));
  model.rows()->start(keyOf("echo_bot"));
  hold.release();
  EXPECT_TRUE(waitUntil([&] { return OpenChat::instance().selectedChatId() == "chat-1"; }));
  // Three clicks, one call. Both kinds are added up because the third click was on a bot, and the
  // busy guard has to cover the whole list.
  EXPECT_EQ(source.calls.filter("direct:").size() + source.calls.filter("bot:").size(), 1);
  EXPECT_TRUE(source.calls.contains("direct:Анна|+79990000001"));
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Анна");

  route = windowRouter().pushNamed(QStringLiteral("/new-chat"));
  source.chatId = "bot-chat";
  runTask(model.startBotChat(model.filteredBots().first()));
  EXPECT_TRUE(source.calls.contains("bot:echo_bot|b1"));
  // The bot has no display name, so the opened chat takes its title from the user name.
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "echo_bot");
}

// The status is 400 in each case, so the text can only come from the error code.
TEST_F(NewChatViewModelTest, AFailedDirectChatShowsTheDirectChatTextAndTheScreenStays) {
  struct Case {
    const char* name;
    QString code;
    QString text;
  };
  // The last text has a non-breaking hyphen, U+2011. An ordinary hyphen typed in its place would
  // look the same and fail the comparison.
  const QList<Case> cases = {
      {"not registered", "user_by_phone_not_found", "Этот номер ещё не зарегистрирован в Lumex"},
      {"the user themself", "cannot_create_direct_with_self", "Нельзя написать самому себе"},
      {"blocked", "cannot_open_chat_due_to_block", QString::fromUtf8("Чат недоступен из\u2011за блокировки")},
  };
  source.stored = {contact("Анна", "+79990000001")};
  NewChatViewModel& model = loaded("direct");
  for (const Case& c : cases) {
    clearSnackBars();
    source.failure = std::make_exception_ptr(ApiException(400, c.code));
    runTask(model.startDirectChat(source.stored.first()));
    EXPECT_EQ(snack(), c.text) << c.name;
    EXPECT_EQ(windowRouter().topRoute(), "/new-chat") << c.name;
    EXPECT_FALSE(model.busy()) << c.name;
  }
}

// The screen is deleted while the source still holds the call, which then fails. The coroutine
// resumes without its view-model and must end without using it or showing the late error.
TEST_F(NewChatViewModelTest, NothingIsTouchedOnceTheScreenIsGone) {
  Gate hold;
  source.hold = &hold;
  source.stored = {contact("Анна", "+79990000001")};
  source.failure = std::make_exception_ptr(std::runtime_error("late"));
  NewChatViewModel& model = loaded("direct");
  auto task = model.startDirectChat(source.stored.first());
  delete screen;
  screen = nullptr;
  // Released only after the deletion: the other order would test an ordinary failure on a living
  // screen.
  hold.release();
  runTask(std::move(task));
  EXPECT_TRUE(snack().isEmpty());
}

// ---- The set-up screens ----

class SetUpScreens : public ::testing::Test {
 protected:
  void SetUp() override { clearSnackBars(); }
  void TearDown() override { clearSnackBars(); }
};

// Group and channel forms share these rules through ChatSetupForm: the title is trimmed, and a
// title that is blank after trimming gives a snack bar and no answer.
TEST_F(SetUpScreens, TitleAndAvatarCases) {
  struct Case {
    const char* name;
    bool channel;
    const char* typed;
    // The answer's title, avatar and policy; no answer without a title.
    const char* title;
    const char* avatar;
    bool onlyAdmins;
    const char* snack;
  };
  // The policy is never set here, so the last column shows the defaults: false for a group and
  // true for a channel.
  const Case cases[] = {
      {"blank group title", false, "   ", nullptr, nullptr, false, "Введите название группы"},
      {"blank channel title", true, "", nullptr, nullptr, false, "Введите название канала"},
      {"group title trimmed, default avatar", false, "  Дача  ", "Дача", "👥", false, ""},
      {"channel title trimmed, default avatar, admins only", true, "\tНовости ", "Новости", "📢", true, ""},
  };
  for (const Case& c : cases) {
    clearSnackBars();
    std::unique_ptr<ChatSetupForm> form;
    if (c.channel) {
      form = std::make_unique<ChannelSetupViewModel>();
    } else {
      form = std::make_unique<GroupSetupViewModel>();
    }
    // The form reports through the window it is attached to, and the check at the end of the loop
    // reads that window's notifier.
    ScreenContext::attach(*form, &windowScreens());
    form->setTitle(QString::fromUtf8(c.typed));
    const std::optional<GroupSetupResult> result = form->confirm();
    if (c.title) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->title, QString::fromUtf8(c.title)) << c.name;
      EXPECT_EQ(result->avatar, QString::fromUtf8(c.avatar)) << c.name;
      EXPECT_EQ(result->onlyAdminsCanAdd, c.onlyAdmins) << c.name;
    } else {
      EXPECT_FALSE(result.has_value()) << c.name;
    }
    // An empty expected text means that a successful confirm shows no snack bar at all.
    EXPECT_EQ(windowNotifier().current(), QString::fromUtf8(c.snack)) << c.name;
  }
}

TEST_F(SetUpScreens, TheGroupShowsItsMembersAndItsPolicyAndAnswersOnce) {
  GroupSetupViewModel group;
  group.setContacts({QVariantMap{{"name", "Анна"}, {"phone", "+79990000001"}}});
  EXPECT_EQ(group.membersTitle(), "Участники (1)");
  ASSERT_EQ(group.members()->rows().size(), 1);
  EXPECT_EQ(group.members()->rows()[0].subtitle, "+79990000001");
  group.setOnlyAdminsCanAdd(true);
  group.setTitle("Дача");

  PopupResult answer;
  QSignalSpy settled(&answer, &PopupResult::settledWith);
  group.setResult(&answer);
  group.create();
  // A second click on the button must not settle the result again; the spy counts one signal for
  // the two calls.
  group.create();
  ASSERT_EQ(settled.size(), 1);
  EXPECT_EQ(GroupSetupResult::fromVariant(settled[0][0]), (GroupSetupResult{"Дача", "👥", true}));
}

// An empty URL stands for a cancelled file dialog. It keeps whatever avatar is there, the default
// emoji at first and the picked image later.
TEST_F(SetUpScreens, APickedImageBecomesTheAvatarAndACancelKeepsIt) {
  ChannelSetupViewModel channel;
  channel.useImageFile(QUrl());
  EXPECT_EQ(channel.avatar(), "📢");
  channel.useImageFile(QUrl::fromLocalFile("/tmp/фото.png"));
  // The image is taken in asynchronously, so the avatar is polled. Its value is the prefix "img:"
  // followed by the local path.
  EXPECT_TRUE(waitUntil([&] { return channel.avatar() == "img:/tmp/фото.png"; }))
      << channel.avatar().toStdString();
  channel.useImageFile(QUrl());
  EXPECT_EQ(channel.avatar(), "img:/tmp/фото.png");
  // Only local files.
  channel.useImageFile(QUrl("https://example.com/a.png"));
  EXPECT_EQ(channel.avatar(), "img:/tmp/фото.png");
}

}  // namespace
