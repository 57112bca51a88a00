// The contacts screen on screen over the real account repository and
// contact sync against the loopback server: the order and the in-app count,
// the search, the first silent sync, adding by number (also refused),
// removing, inviting, opening a chat (also refused by the server), calling
// and the profile.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "core/errors/state_error.h"
#include "core/phone/phone_number.h"
#include "features/settings/account_fixture.h"
#include "features/settings/data/phone_book_contact_sync.h"
#include "tests/ui/support/ui_harness.h"
#include "testserver/fault_injector.h"
#include "ui/contacts/account_contacts_source.h"
#include "ui/contacts/contact_search.h"
#include "ui/contacts/contacts_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Drives the contacts page from the outside and checks what it shows, what it stores and what it
// asks of the server. SetUp() joins the repository, the contact sync and a contacts source, whose
// hooks lead back into the fixture for opening chats and calling. A test first creates server
// users and saves contacts, then calls show(), then clicks, and reads the result from the item
// tree, the repository or the snack bars. The router, the notifier, the screen context and the
// chat selection outlive a test, so the fixture resets them around each one.
const QString emptyText = QStringLiteral(
    "Контактов пока нет. Добавьте вручную или откройте чат с человеком — он появится в списке.");

// The test parts are layered: the source uses the sync, the page uses the source, and the model
// tester watches the page's rows. Creation follows that order and TearDown() undoes it from the
// top.
class ContactsScreenUi : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
    contactSync = std::make_unique<PhoneBookContactSync>(*repo, sessions, *korvo, clock);
    AccountContactsSource::Hooks hooks;
    // The hooks are plain lambdas returning the tasks of member coroutines. A lambda that was
    // itself a coroutine would reach `this` through the lambda object, which may be gone when the
    // coroutine resumes.
    hooks.syncContacts = [this](bool force) { return contactSync->sync(force); };
    hooks.openDirectChat = [this](QString, QString phone) { return openChat(std::move(phone)); };
    hooks.startCall = [this](QString name, QString phone) {
      return recordCall(std::move(name), std::move(phone));
    };
    source = std::make_unique<AccountContactsSource>(*repo, sessions, *korvo, std::move(hooks));
    // The context keeps a bare pointer, so it has to be set before show() creates the page and
    // cleared in TearDown() while the source is still alive.
    windowScreens().contacts = source.get();
    windowRouter().reset();
    // Gives every test the same starting route; tests that expect no navigation, or a return to
    // the chats, compare against it.
    windowRouter().pushNamed("/chats");
    OpenChat::clearDesktopSelection();
  }
  void TearDown() override {
    // The tester goes first because it watches a model reached through the page, and the page goes
    // before the context loses its source.
    tester.reset();
    scene.reset();
    windowScreens().contacts = nullptr;
    windowRouter().reset();
    OpenChat::clearDesktopSelection();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  // The phone is taken by value because the coroutine suspends on the request and a reference
  // could dangle by then. A reply without an "id" gives an empty string, and a refused request
  // leaves through the task as an exception.
  QCoro::Task<QString> openChat(QString phone) {
    const Json chat = co_await korvo->createDirectChat(normalizePhone(phone));
    const QString id = textOr(chat, "id", QString());
    co_return id;
  }
  QCoro::Task<> recordCall(QString name, QString phone) {
    // Recorded before the failure is thrown, so a refused call still appears in `calls` and a test
    // can tell that it got this far.
    calls << name + " " + phone;
    if (callFails)
      throw StateError(QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."));
    co_return;
  }

  void save(const QString& name, const QString& phone, bool inApp) {
    // addContact() returns nothing on success and a refusal otherwise. A failed ASSERT leaves only
    // this helper, not the calling test. With `inApp` set, the user must already exist in
    // serverStore(), or the registration check below fails.
    ASSERT_EQ(runTask(repo->addContact(name, phone)), std::nullopt) << name.toStdString();
    if (inApp) {
      // The server knows the number: the registration check marks it.
      ASSERT_TRUE(runTask(source->checkContactRegistered(phone))) << name.toStdString();
    }
  }

  // Call it after saving the contacts the page should open with: opened on an empty list, the page
  // starts a sync of its own.
  void show() {
    scene = std::make_unique<QmlScene>(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Contacts
ApplicationWindow {
    width: 560; height: 720; visible: true
    ContactsPage { objectName: "page"; anchors.fill: parent }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)");
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    // The view model is created by the page itself, so it is looked up among the page's children.
    // The pointer is valid only as long as `scene`.
    screen = scene->item("page")->findChild<ContactsViewModel*>();
    ASSERT_TRUE(screen);
    // Fatal mode stops the run at the first inconsistent change of the rows, such as an insert
    // signal that does not fit the row count.
    tester = std::make_unique<QAbstractItemModelTester>(
        screen->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  // Top to bottom as shown.
  QStringList shown(const char* objectName, const char* property = "text") const {
    // The order of child items need not be the order on screen, so each match is kept with its
    // scene y and sorted by it. Only rows the list has created can be found, so the contacts of a
    // test should fit in the window.
    QList<std::pair<qreal, QString>> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == QLatin1String(objectName) && item->isVisible())
        found.append({item->mapToScene(QPointF(0, 0)).y(), item->property(property).toString()});
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scene->item("contactsList"));
    // Only y is compared; the stable sort keeps items at the same height in the order the walk met
    // them.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& [y, text] : found) texts << text;
    return texts;
  }
  QQuickItem* rowPart(const QString& phone, const char* objectName) const {
    // Row names contain the stored form of the number, so pass "+79990000052" rather than "8 (999)
    // ...". A missing row or part gives null, which click() reports as a failure.
    QQuickItem* row = scene->item(QStringLiteral("contactRow_") + phone);
    return row ? findItem(row, QString::fromLatin1(objectName)) : nullptr;
  }
  // A visible item in the window's overlay (popups) or page.
  QQuickItem* anywhere(const char* objectName) const {
    // Depth first, stopping at the first match. isVisible() also takes the parents into account,
    // so an item inside a hidden popup does not count; tests rely on null to show that an action
    // is not offered.
    const std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
      if (item->objectName() == QLatin1String(objectName) && item->isVisible()) return item;
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* hit = walk(child)) return hit;
      }
      return nullptr;
    };
    return walk(scene->window->contentItem());
  }
  // A popup's item once its entry animation is over: inside the window and
  // no longer moving.
  QQuickItem* settled(const char* objectName) {
    // Each poll looks the item up again, lets a frame pass and compares its y with that of the
    // poll before. With `lastY` starting at -1, an item inside the window needs at least two
    // polls. If the wait gives up, the last item found is returned, or null.
    QQuickItem* found = nullptr;
    qreal lastY = -1;
    waitUntil([&] {
      found = anywhere(objectName);
      if (!found) return false;
      settleFrames(scene->window, 1);
      const qreal y = found->mapToScene(QPointF(0, 0)).y();
      const bool still = y == lastY && y + found->height() <= scene->window->height();
      lastY = y;
      return still;
    });
    return found;
  }
  void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
    // A failed ASSERT returns only from this helper. The test goes on, and its next wait usually
    // fails too.
    ASSERT_TRUE(target);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, button, Qt::NoModifier, centre.toPoint());
  }
  // The snack bars shown since the last call, oldest first.
  QStringList snacks() {
    // Reading also empties the queue. Tests depend on that: a later wait for a non-empty current()
    // must see a new message, not one already checked.
    QStringList texts;
    while (!windowNotifier().current().isEmpty()) {
      texts << windowNotifier().current();
      windowNotifier().dismissCurrent();
    }
    return texts;
  }

  // Declared before `source`, whose sync hook calls into it, so it is also destroyed after it.
  std::unique_ptr<PhoneBookContactSync> contactSync;
  std::unique_ptr<AccountContactsSource> source;
  std::unique_ptr<QmlScene> scene;
  ContactsViewModel* screen = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;
  // One "name phone" entry for each call that reached the hook; a call refused earlier by the view
  // model leaves no entry.
  QStringList calls;
  // Read at the time of each call, so a test can switch it on after the page is shown.
  bool callFails = false;
};

}  // namespace

TEST(ContactSearch, MatchesByNameDigitsOrTheWholeNumber) {
  const ContactEntry ivan{"Иван Петров", "+79001234567"};
  const ContactEntry other{"Мария", "+79995554433"};
  struct Case {
    const char* query;
    bool matchesIvan;
    bool matchesOther;
  };
  // Blank queries match everybody, and names match in any case with outer spaces ignored. "+7
  // (900) 12" becomes 790012, a part of 79001234567. "89001234567" is no part of it and matches
  // only as a whole number with 8 read as +7. "ab" has no digits, and that empty digit string must
  // not match every phone.
  const Case cases[] = {
      {"", true, true},
      {"   ", true, true},
      {"  ив ", true, false},
      {"ПЕТР", true, false},
      {"1234", true, false},
      {"+7 (900) 12", true, false},
      {"123-45", true, false},
      {"8 (900) 123-45-67", true, false},
      {"89001234567", true, false},
      {"ия", false, true},
      {"ab", false, false},
      {"Олег", false, false},
      {"0000", false, false},
  };
  for (const Case& c : cases) {
    const QString query = QString::fromUtf8(c.query);
    EXPECT_EQ(contactMatchesQuery(ivan, query), c.matchesIvan) << c.query;
    EXPECT_EQ(contactMatchesQuery(other, query), c.matchesOther) << c.query;
  }
}

TEST_F(ContactsScreenUi, PeopleInTheAppFirstThenByNameAndTheCountIgnoresTheSearch) {
  serverStore().createUser("+79990000011", "Борис");
  serverStore().createUser("+79990000013", "Алла");
  // Saved in neither the expected order nor its reverse. By name alone "Анна" would stand before
  // "Борис"; she comes last because she is not in the app.
  save("Борис", "+79990000011", true);
  save("Анна", "+79990000012", false);
  save("Алла", "+79990000013", true);
  show();
  EXPECT_EQ(shown("contactName"), QStringList({"Алла", "Борис", "Анна"}));
  EXPECT_EQ(shown("contactAction"), QStringList({"Начать диалог", "Начать диалог", "Позвать"}));
  EXPECT_EQ(shown("contactPhone"), QStringList({"+79990000013", "+79990000011", "+79990000012"}));
  EXPECT_TRUE(scene->item("contactsInAppCount")->isVisible());
  EXPECT_EQ(scene->item("contactsInAppCount")->property("text").toString(), "В Lumex: 2");
  EXPECT_FALSE(scene->item("contactsEmpty")->isVisible());
  EXPECT_EQ(scene->item("contactsBannerText")->property("text").toString(),
            "На ПК нет телефонной книги. Если телефон с этим номером уже входил в Lumex — нажмите обновить. "
            "Иначе добавьте контакт вручную.");
  settleFrames(scene->window);
  scene->screenshot("contacts-list");

  // The search narrows the list, never the count.
  QQuickItem* field = scene->item("contactsSearchField");
  // The spaces are ignored and the case does not matter: "ан" is found in "Анна" but not in
  // "Алла". The next query, "0013", matches by digits and fits only the number ending in 13.
  field->setProperty("text", "  ан ");
  ASSERT_TRUE(waitUntil([&] { return shown("contactName") == QStringList({"Анна"}); }));
  EXPECT_EQ(scene->item("contactsInAppCount")->property("text").toString(), "В Lumex: 2");
  field->setProperty("text", "0013");
  ASSERT_TRUE(waitUntil([&] { return shown("contactName") == QStringList({"Алла"}); }));

  // Nothing matches: the empty text stands in place of the list.
  field->setProperty("text", "Олег");
  ASSERT_TRUE(waitUntil([&] { return scene->item("contactsEmpty")->isVisible(); }));
  EXPECT_EQ(scene->item("contactsEmpty")->property("text").toString(), emptyText);
  EXPECT_TRUE(shown("contactName").isEmpty());
  scene->screenshot("contacts-search-no-match");
  field->setProperty("text", "");
  ASSERT_TRUE(waitUntil([&] { return shown("contactName").size() == 3; }));
  // A page that opens with contacts does not fetch the book on its own, unlike the empty page in
  // the next test.
  EXPECT_EQ(requests("GET", "/v1/auth/contacts/book"), 0);
}

TEST_F(ContactsScreenUi, WithoutContactsTheFirstVisitSyncsQuietlyAndOnlyARefreshSpeaks) {
  show();
  ASSERT_TRUE(
      waitUntil([&] { return requests("GET", "/v1/auth/contacts/book") == 1 && !screen->syncing(); }));
  EXPECT_TRUE(scene->item("contactsEmpty")->isVisible());
  EXPECT_FALSE(scene->item("contactsInAppCount")->isVisible());
  EXPECT_EQ(snacks(), QStringList());
  scene->screenshot("contacts-empty");

  click(scene->item("contactsRefresh"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(
      snacks(),
      QStringList({"Нет книги с другого устройства. Добавьте контакт вручную или напишите человеку в чат."}));

  // The first device's book arrives with the forced refresh of the banner.
  serverStore().createUser("+79990000021", "Вера");
  // Two contacts, but only "+79990000021" has an account. That is why the snack bar below says 2
  // while the in-app count says 1.
  serverUser().contactBook =
      Json{{"source", "first_device"},
           {"sourceDeviceName", "Pixel"},
           {"contacts", Json::array({Json{{"phone", "+79990000021"}, {"name", "Вера"}},
                                     Json{{"phone", "+79990000022"}, {"name", "Глеб"}}})}};
  click(scene->item("contactsBannerRefresh"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(snacks(), QStringList({"Контакты с устройства «Pixel»: 2"}));
  ASSERT_TRUE(waitUntil([&] { return shown("contactName") == QStringList({"Вера", "Глеб"}); }));
  EXPECT_EQ(scene->item("contactsBannerText")->property("text").toString(),
            "Список с первого устройства: Pixel");
  EXPECT_EQ(scene->item("contactsInAppCount")->property("text").toString(), "В Lumex: 1");
}

TEST_F(ContactsScreenUi, AddingByNumberRefusesBadInputAndMarksARegisteredNumber) {
  const QString borisId = serverStore().createUser("+79990000031", "Борис").id;
  save("Анна", "+79990000032", false);
  show();

  // Through the dialog: the number field starts with "+7" alone, which is no number.
  click(scene->item("contactsAdd"));
  ASSERT_TRUE(waitUntil([&] { return anywhere("newContactPhone") != nullptr; }));
  EXPECT_EQ(anywhere("newContactPhone")->property("text").toString(), "+7");
  anywhere("newContactName")->setProperty("text", "Олег");
  settleFrames(scene->window);
  scene->screenshot("contacts-add-dialog");
  click(settled("newContactSave"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(snacks(), QStringList({"Некорректный номер телефона"}));
  EXPECT_EQ(repo->contacts().size(), 1);
  // The dialog closes even when the number is refused. Waiting for that keeps the next click on
  // the add button from meeting the old dialog.
  ASSERT_TRUE(waitUntil([&] { return !screen->addAsked(); }));

  // Cancelling adds nothing and says nothing.
  click(scene->item("contactsAdd"));
  ASSERT_TRUE(waitUntil([&] { return anywhere("newContactCancel") != nullptr; }));
  anywhere("newContactName")->setProperty("text", "Олег");
  anywhere("newContactPhone")->setProperty("text", "+79990000099");
  click(settled("newContactCancel"));
  ASSERT_TRUE(waitUntil([&] { return !screen->addAsked(); }));
  EXPECT_EQ(repo->contacts().size(), 1);
  EXPECT_EQ(snacks(), QStringList());

  struct Case {
    const char* name;
    const char* phone;
    const char* refusal;
  };
  // The second entry is wrong in both fields and shows that the name is checked first. In the last
  // one "8 (999) 000-00-32" is normalised to +79990000032, the number already saved for "Анна".
  const Case refused[] = {
      {"   ", "+79990000040", "Введите имя"},
      {"", "+7", "Введите имя"},
      {"Олег", "12345", "Некорректный номер телефона"},
      {"Анна 2", "8 (999) 000-00-32", "Контакт с таким номером уже есть"},
  };
  for (const Case& c : refused) {
    // Calls the view model directly, without the dialog; runTask() has finished the save by the
    // time the messages are read.
    runTask(screen->saveNewContact(QString::fromUtf8(c.name), QString::fromUtf8(c.phone)));
    EXPECT_EQ(snacks(), QStringList({QString::fromUtf8(c.refusal)})) << c.phone;
  }
  EXPECT_EQ(repo->contacts().size(), 1);

  // A number with a leading 8 is kept as "+7"; the server knows it, so it is in the app.
  runTask(screen->saveNewContact("  Борис ", "8 (999) 000-00-31"));
  EXPECT_EQ(snacks(), QStringList());
  ASSERT_TRUE(repo->findContactByPhone("+79990000031"));
  EXPECT_EQ(repo->findContactByPhone("+79990000031")->name, "Борис");
  EXPECT_TRUE(repo->findContactByPhone("+79990000031")->isInApp);
  EXPECT_EQ(repo->findContactByPhone("+79990000031")->userId, borisId);
  // "Борис" is placed above "Анна" although he sorts after her by name, since the registration
  // check has marked him as in the app.
  ASSERT_TRUE(waitUntil([&] { return shown("contactName") == QStringList({"Борис", "Анна"}); }));
  EXPECT_EQ(scene->item("contactsInAppCount")->property("text").toString(), "В Lumex: 1");
}

TEST_F(ContactsScreenUi, TheActionSheetOffersWhatFitsAndRemovesWithoutAsking) {
  serverStore().createUser("+79990000051", "Борис");
  save("Борис", "+79990000051", true);
  save("Анна", "+79990000052", false);
  show();

  // A person not yet invited: only removal.
  click(rowPart("+79990000052", "contactName"), Qt::RightButton);
  ASSERT_TRUE(waitUntil([&] { return anywhere("contactSheetRemove") != nullptr; }));
  EXPECT_EQ(anywhere("contactSheetChat"), nullptr);
  EXPECT_EQ(anywhere("contactSheetInvite"), nullptr);
  click(settled("contactSheetRemove"));
  ASSERT_TRUE(waitUntil([&] { return shown("contactName") == QStringList({"Борис"}); }));
  EXPECT_FALSE(repo->findContactByPhone("+79990000052"));
  EXPECT_EQ(snacks(), QStringList());

  // A person in the app: chat, call, profile and removal.
  ASSERT_TRUE(waitUntil([&] { return !screen->sheetAsked(); }));
  click(rowPart("+79990000051", "contactName"), Qt::RightButton);
  ASSERT_TRUE(waitUntil([&] { return anywhere("contactSheetChat") != nullptr; }));
  EXPECT_NE(anywhere("contactSheetCall"), nullptr);
  EXPECT_NE(anywhere("contactSheetProfile"), nullptr);
  EXPECT_NE(anywhere("contactSheetRemove"), nullptr);
  EXPECT_EQ(anywhere("contactSheetInvite"), nullptr);
  settleFrames(scene->window);
  scene->screenshot("contacts-action-sheet");

  // Calling: the call service's failure text is shown.
  callFails = true;
  click(settled("contactSheetCall"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(snacks(), QStringList({"Нет соединения для звонка. Проверьте интернет и повторите."}));
  // The call reached the hook once with the name and the number, so the message above came from
  // the hook's exception and not from an earlier check.
  EXPECT_EQ(calls, QStringList({"Борис +79990000051"}));
}

TEST_F(ContactsScreenUi, InvitingIsRecordedAndSaidEachTime) {
  save("Анна", "+79990000062", false);
  show();
  // The first round turns the button into "Пригласить снова" and the second presses it in that
  // state. The row part is looked up afresh each time, because the list may rebuild the row after
  // the change.
  for (int i = 0; i < 2; ++i) {
    click(rowPart("+79990000062", "contactAction"));
    ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
    EXPECT_EQ(snacks(), QStringList({"Приглашение отправлено: +79990000062"}));
    ASSERT_TRUE(waitUntil([&] { return shown("contactAction") == QStringList({"Пригласить снова"}); }));
  }
  EXPECT_TRUE(repo->findContactByPhone("+79990000062")->inviteSentBySms);

  // The sheet of an invited person offers to invite again.
  click(rowPart("+79990000062", "contactName"), Qt::RightButton);
  // Before any invitation the sheet offers only removal, as the previous test shows; the invite
  // entry appears once `inviteSentBySms` is set.
  ASSERT_TRUE(waitUntil([&] { return anywhere("contactSheetInvite") != nullptr; }));
  click(settled("contactSheetInvite"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(snacks(), QStringList({"Приглашение отправлено: +79990000062"}));

  // A tap on a person not in the app opens nothing.
  click(rowPart("+79990000062", "contactName"));
  // There is no condition to wait for when nothing should happen, so a short fixed wait gives a
  // wrong navigation time to show up.
  QTest::qWait(50);
  EXPECT_EQ(windowRouter().topRoute(), "/chats");
}

TEST_F(ContactsScreenUi, StartingAChatOpensItInTheChatPaneOrSaysWhyNot) {
  serverStore().createUser("+79990000071", "Борис");
  save("Борис", "+79990000071", true);
  show();
  // Puts the contacts route on top. Without it the top route would already be "/chats" and the
  // check after the click would prove nothing.
  windowRouter().pushNamed("/contacts");

  click(rowPart("+79990000071", "contactAction"));
  ASSERT_TRUE(waitUntil([&] { return !OpenChat::instance().selectedChatId().isEmpty(); }));
  ASSERT_TRUE(OpenChat::instance().desktopSelection());
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Борис");
  // The navigator goes back to the chats.
  EXPECT_EQ(windowRouter().topRoute(), "/chats");
  EXPECT_EQ(snacks(), QStringList());

  // The server refuses the number now: its refusal is told in words.
  OpenChat::clearDesktopSelection();
  // From here the server answers the chat request with 404 and a message code. The page has to
  // turn that code into a sentence; the contact itself is still marked as in the app, so the
  // button still tries to open a chat.
  testserver::FaultRule gone;
  gone.method = "POST";
  gone.path = "/v1/chats/direct";
  gone.status = 404;
  gone.body = R"({"message":"user_by_phone_not_found"})";
  _server.core().faults.add(gone);
  click(rowPart("+79990000071", "contactAction"));
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(snacks(), QStringList({"Этот номер ещё не зарегистрирован в Lumex"}));
  EXPECT_TRUE(OpenChat::instance().selectedChatId().isEmpty());

  // A person not in the app whom the server does not know: no chat.
  save("Анна", "+79990000073", false);
  runTask(screen->openChat("+79990000073"));
  EXPECT_EQ(snacks(), QStringList({"Этот контакт ещё не в Lumex. Нажмите «Позвать»."}));
  runTask(screen->startCall("+79990000073"));
  EXPECT_EQ(snacks(), QStringList({"Звонок возможен только контактам в Lumex"}));
  // The refused call stopped before the hook, which would have added an entry to `calls`.
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ContactsScreenUi, ATapOnAPersonInTheAppOpensTheProfile) {
  const QString borisId = serverStore().createUser("+79990000081", "Борис").id;
  save("Борис", "+79990000081", true);
  show();
  // Attached after show() and before the click, so it counts only the navigation caused by the
  // click.
  QSignalSpy pushed(&windowRouter(), &AppRouter::pagePushed);
  click(rowPart("+79990000081", "contactName"));
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/user-profile"; }));
  ASSERT_EQ(pushed.size(), 1);
  // The third signal argument is the map of route arguments. Only its values are compared, so the
  // test does not depend on the key names; the id must be the one the server gave, stored by the
  // registration check in save().
  const QVariantList values = pushed.at(0).at(2).toMap().values();
  EXPECT_TRUE(values.contains(QVariant(QStringLiteral("Борис"))));
  EXPECT_TRUE(values.contains(QVariant(borisId)));
}
