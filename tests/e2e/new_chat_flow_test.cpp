// New chats end to end, from the rail's buttons through the real screens
// and services to the loopback server: a new user registers, starts a direct
// chat with a contact, creates a group of three and writes into it, and the
// other members' devices read the message; and the new-chat screen's cases
// over the server's answers (someone not in the app, the user themself, a
// blocked contact, a bot, a group without members, a search without match).
#include <QPointer>

#include "core/e2ee/sender_key_group_path.h"
#include "core/errors/state_error.h"
#include "desktop_app_e2e.h"
#include "features/settings/data/account_repository.h"
#include "testserver/test_control_routes.h"
#include "ui/conversations/new_chat_view_model.h"

namespace lumex::test {
namespace {

class NewChatFlowE2e : public DesktopAppE2e {
 protected:
  static inline const QString veraPhone = QStringLiteral("+79990000003");
  static inline const QString dimaPhone = QStringLiteral("+79990000009");

  void SetUp() override {
    DesktopAppE2e::SetUp();
    auto [id, devices] = seed(veraPhone, QString::fromUtf8("Вера"), 1);
    veraUserId = id;
    vera = std::move(devices[0]);
    registerDevice(*vera);
    for (E2eeDevice* device : {boris1.get(), boris2.get(), vera.get()}) {
      device->crypto->setGroupPath(
          std::make_unique<SenderKeyGroupPath>(*device->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
    }
  }

  // The server's contact book of a user: names and phones as the phone book
  // of their first device held them.
  void giveContactBook(const QString& userId, const QList<QPair<QString, QString>>& people) {
    Json contacts = Json::array();
    for (const auto& [name, phone] : people)
      contacts.push_back(Json{{"name", name.toStdString()}, {"phone", phone.toStdString()}});
    testserver::UserRecord* user = server->core().store.user(userId);
    ASSERT_TRUE(user);
    user->contactBook =
        Json{{"source", "first_device"}, {"sourceDeviceName", "Linux"}, {"contacts", contacts}};
  }

  QQuickItem* findByText(QQuickItem* root, const QString& text) const {
    if (!root) return nullptr;
    if (root->property("text").toString() == text && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = findByText(child, text)) return found;
    }
    return nullptr;
  }
  void clickItem(QPointer<QQuickItem> target) {
    ASSERT_TRUE(target);
    ASSERT_TRUE(waitUntil([&] { return target && target->isVisible() && target->isEnabled(); }))
        << (target ? target->objectName().toStdString() : std::string("(gone)")) << " visible "
        << (target && target->isVisible()) << " enabled " << (target && target->isEnabled());
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Opens the new-chat screen from the rail's button and waits until it rests.
  void openFromRail(const QString& button, const QString& page) {
    // The last one has slid out and is gone.
    ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("newChatPage")); }));
    clickItem(findByText(app->item(QStringLiteral("desktopRail")), button));
    ASSERT_NO_FATAL_FAILURE(atRest(page));
  }
  // Waits until the page has slid in: the page stack takes no clicks before.
  void atRest(const QString& page) {
    ASSERT_TRUE(app->waitForItem(page));
    QPointer<QQuickItem> shown = app->item(page);
    ASSERT_TRUE(waitUntil(
        [&] { return shown && shown->mapToScene(QPointF(0, 0)).x() == 0 && shown->opacity() == 1; }));
    QQuickItem* stack = app->item(QStringLiteral("navigator"));
    ASSERT_TRUE(stack);
    ASSERT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
  }
  NewChatViewModel* newChat() const {
    QQuickItem* page = app->item(QStringLiteral("newChatPage"));
    return page ? page->findChild<NewChatViewModel*>() : nullptr;
  }
  // A row of the new-chat list by its title, once it shows.
  QQuickItem* row(const QString& title) const {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      NewChatViewModel* model = newChat();
      if (!model) return false;
      for (const NewChatRow& r : model->rows()->rows()) {
        if (r.title == title && r.kind != NewChatListModel::Header) found = app->item(r.key);
      }
      return found && found->isVisible();
    });
    return found;
  }
  QString shownTitles() const {
    QStringList titles;
    if (NewChatViewModel* model = newChat()) {
      for (const NewChatRow& r : model->rows()->rows()) titles << r.title;
    }
    return titles.join(QStringLiteral(", "));
  }
  QString snack() const { return notifier().current(); }

  // Fetches the chat on `device` and answers the plaintext body of `messageId`,
  // taking in the key distributions before it.
  QString readOn(E2eeDevice& device, const QString& groupId, const QString& messageId) {
    for (const Json& message : runTask(device.api->getMessages(groupId))) {
      const QString id = textForm(message, "id");
      const auto ingested = runTask(device.crypto->ingestRemoteMessage(groupId, message));
      if (ingested.isKeyDistribution() || id != messageId) continue;
      const QString sender = textForm(message, "senderUserId");
      try {
        const QString plain = runTask(device.crypto->decryptMessage(
            groupId, id, E2eeMessageCrypto::packRemoteCiphertext(message), sender, sender));
        return MessageEnvelopeCodec::parse(plain).body;
      } catch (const StateError& error) {
        return error.message();
      }
    }
    return QStringLiteral("(not listed)");
  }

  QString veraUserId;
  std::unique_ptr<E2eeDevice> vera;
};

TEST_F(NewChatFlowE2e, ANewUserStartsADirectChatThenAGroupOfThreeWhoseMembersReadIt) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  const QString glebPhone = QStringLiteral("+79990000005");
  ASSERT_NO_FATAL_FAILURE(
      enterNumberAndCode(QStringLiteral("9990000005"), glebPhone, QStringLiteral("Далее")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("authNameField")));
  type(QStringLiteral("authNameField"), QString::fromUtf8("Глеб"));
  click(QStringLiteral("authCreateButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  const QString glebUserId =
      runTask(registry->services().authSessionRepository().readActiveUserId()).value_or(QString());
  ASSERT_FALSE(glebUserId.isEmpty());
  // His first phone's book, kept on the server: two people in the app, one not.
  ASSERT_NO_FATAL_FAILURE(giveContactBook(glebUserId, {{QString::fromUtf8("Борис"), borisPhone},
                                                       {QString::fromUtf8("Вера"), veraPhone},
                                                       {QString::fromUtf8("Дима"), dimaPhone}}));

  // A direct chat with Борис.
  ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8("Новый чат"), QStringLiteral("newChatPage")));
  QQuickItem* boris = row(QString::fromUtf8("Борис"));
  ASSERT_TRUE(boris) << "contacts: " << newChat()->rows()->rowCount();
  EXPECT_FALSE(row(QString::fromUtf8("Дима")));
  app->screenshot(QStringLiteral("e2e-new-chat-direct"));
  clickItem(findItem(boris, QStringLiteral("rowStart")));
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().desktopSelection().has_value(); }))
      << snack().toStdString();
  const QString directId = OpenChat::instance().selectedChatId();
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8("Борис"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_EQ(property(QStringLiteral("chatThreadTitle"), "text"), QString::fromUtf8("Борис"));
  const testserver::ChatRecord* direct = server->core().store.chat(directId);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->type, QStringLiteral("direct"));
  EXPECT_TRUE(direct->memberUserIds.contains(borisUserId));
  EXPECT_TRUE(direct->memberUserIds.contains(glebUserId));

  // A group with Борис and Вера.
  ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8("Новая группа"), QStringLiteral("newChatPage")));
  QQuickItem* veraRow = row(QString::fromUtf8("Вера"));
  ASSERT_TRUE(veraRow);
  clickItem(findItem(veraRow, QStringLiteral("rowCheck")));
  clickItem(findItem(row(QString::fromUtf8("Борис")), QStringLiteral("rowCheck")));
  ASSERT_TRUE(
      waitUntil([&] { return property(QStringLiteral("newChatSelection"), "text") == "Выбрано: 2"; }));
  click(QStringLiteral("newChatContinue"));
  ASSERT_NO_FATAL_FAILURE(atRest(QStringLiteral("groupSetupPage")));
  EXPECT_EQ(property(QStringLiteral("setupMembersTitle"), "text"), QString::fromUtf8("Участники (2)"));
  type(QStringLiteral("setupTitleField"), QString::fromUtf8("Дача"));
  ASSERT_EQ(property(QStringLiteral("setupTitleField"), "text"), QString::fromUtf8("Дача"));
  click(QStringLiteral("setupCreate"));
  ASSERT_TRUE(waitUntil([&] {
    return OpenChat::instance().desktopSelection() && OpenChat::instance().selectedChatId() != directId;
  })) << snack().toStdString();
  const QString groupId = OpenChat::instance().selectedChatId();
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8("Дача"));
  EXPECT_TRUE(waitUntil([&] { return router().routeNames() == QStringList{"/chats"}; }));
  const testserver::ChatRecord* group = server->core().store.chat(groupId);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->type, QStringLiteral("group"));
  EXPECT_EQ(group->memberUserIds.size(), 3);

  // Глеб writes into it once his device's keys are on the server.
  const QString glebDevice =
      runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
  ASSERT_TRUE(waitUntil([&] { return server->core().store.bundles.count(glebDevice) == 1; }));
  ASSERT_TRUE(waitUntil(
      [&] { return property(QStringLiteral("chatThreadTitle"), "text") == QString::fromUtf8("Дача"); }));
  const QString hello = QString::fromUtf8("Всем привет! Едем в субботу?");
  type(QStringLiteral("composerField"), hello);
  QTest::keyClick(app->window, Qt::Key_Return);
  QString sentId;
  ASSERT_TRUE(waitUntil([&] {
    for (const Json& message : server->storedMessages(groupId)) {
      if (textForm(message, "senderUserId") == glebUserId &&
          textForm(message, "messageType") != "key_distribution")
        sentId = textForm(message, "id");
    }
    return !sentId.isEmpty();
  }));
  app->screenshot(QStringLiteral("e2e-new-group-thread"));

  // Every other member's device reads it.
  EXPECT_EQ(readOn(*boris1, groupId, sentId), hello);
  EXPECT_EQ(readOn(*boris2, groupId, sentId), hello);
  EXPECT_EQ(readOn(*vera, groupId, sentId), hello);
}

// A new user whose first phone left no contact book on the server (this
// desktop has no phone book of its own) types a number into "Новый чат",
// adds the person there, starts the chat from the row that appears and
// writes; the other side's device reads it.
TEST_F(NewChatFlowE2e, ANewUserStartsAChatByNumberFromTheNewChatScreen) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  const QString glebPhone = QStringLiteral("+79990000005");
  ASSERT_NO_FATAL_FAILURE(
      enterNumberAndCode(QStringLiteral("9990000005"), glebPhone, QStringLiteral("Далее")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("authNameField")));
  type(QStringLiteral("authNameField"), QString::fromUtf8("Глеб"));
  click(QStringLiteral("authCreateButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  const QString glebUserId =
      runTask(registry->services().authSessionRepository().readActiveUserId()).value_or(QString());
  ASSERT_FALSE(glebUserId.isEmpty());

  ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8("Новый чат"), QStringLiteral("newChatPage")));
  ASSERT_TRUE(waitUntil([&] { return newChat() && !newChat()->loading(); }));
  EXPECT_TRUE(newChat()->inAppContacts().isEmpty());
  const QString typed = QStringLiteral("+7 999 000-00-03");
  type(QStringLiteral("newChatSearch"), typed);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("newChatEmpty")));
  EXPECT_EQ(property(QStringLiteral("newChatEmptyText"), "text"),
            QString::fromUtf8("Никого не найдено по запросу «") + typed + QString::fromUtf8("»"));
  click(QStringLiteral("newChatAddContact"));
  ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("newChatContactPhone"), "text") == typed; }));
  type(QStringLiteral("newChatContactName"), QString::fromUtf8("Вера"));
  app->screenshot(QStringLiteral("e2e-new-chat-add-contact"));
  click(QStringLiteral("newChatContactSave"));

  // The contact is listed at once, as one who uses the app.
  QQuickItem* veraRow = row(QString::fromUtf8("Вера"));
  ASSERT_TRUE(veraRow) << shownTitles().toStdString() << " / " << snack().toStdString();
  EXPECT_EQ(property(QStringLiteral("newChatSearch"), "text"), QString());
  const QList<ContactEntry> saved = registry->services().accountRepository().contacts();
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved.first().phone, veraPhone);
  EXPECT_TRUE(saved.first().isInApp);
  app->screenshot(QStringLiteral("e2e-new-chat-contact-added"));
  // Once the contact dialog's veil has gone (it takes clicks while it fades)
  // and the list has settled (the footer that offered adding has gone).
  ASSERT_TRUE(modalPopupsClosed());
  RestProbe probe(app->window);
  QPointer<QQuickItem> start;
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* shown = row(QString::fromUtf8("Вера"));
    start = shown ? findItem(shown, QStringLiteral("rowStart")) : nullptr;
    return start && start->isEnabled() && probe.atRest(start);
  }));
  clickItem(start);
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().desktopSelection().has_value(); }))
      << snack().toStdString();
  const QString chatWithVera = OpenChat::instance().selectedChatId();
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8("Вера"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  const testserver::ChatRecord* direct = server->core().store.chat(chatWithVera);
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->memberUserIds.contains(veraUserId));
  EXPECT_TRUE(direct->memberUserIds.contains(glebUserId));

  // Глеб writes once his device's keys are on the server; Вера reads it.
  const QString glebDevice =
      runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
  ASSERT_TRUE(waitUntil([&] { return server->core().store.bundles.count(glebDevice) == 1; }));
  const QString hello = QString::fromUtf8("Вера, привет! Это Глеб.");
  type(QStringLiteral("composerField"), hello);
  QTest::keyClick(app->window, Qt::Key_Return);
  QString sentId;
  ASSERT_TRUE(waitUntil([&] {
    for (const Json& message : server->storedMessages(chatWithVera)) {
      if (textForm(message, "senderUserId") == glebUserId) sentId = textForm(message, "id");
    }
    return !sentId.isEmpty();
  }));
  EXPECT_EQ(readOn(*vera, chatWithVera, sentId), hello);
}

// Анна and Вера are both new here and show their numbers only to people in
// their own contacts. Анна saves Вера's number first: the server shows it
// to nobody who is not in Вера's contacts, so the app does not call the
// number absent from the app, and Анна's saved numbers reach the server at
// once. Вера then saves Анна in her own app and finds her there; Анна, on
// opening "Новый чат" again, finds Вера.
TEST_F(NewChatFlowE2e, TwoNewPeopleWhoShowTheirNumbersOnlyToTheirContactsFindEachOther) {
  for (const QString& id : {annaUserId, veraUserId}) {
    testserver::UserRecord* user = server->core().store.user(id);
    ASSERT_TRUE(user);
    user->phoneVisibility = QStringLiteral("contacts");
  }
  PeerApp veraApp(server->baseUrl().toString(), clock, *vera, veraPhone, QString::fromUtf8("Вера"));
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());

  ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8("Новый чат"), QStringLiteral("newChatPage")));
  ASSERT_TRUE(waitUntil([&] { return newChat() && !newChat()->loading(); }));
  type(QStringLiteral("newChatSearch"), QStringLiteral("+7 999 000-00-03"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("newChatEmpty")));
  click(QStringLiteral("newChatAddContact"));
  ASSERT_TRUE(waitUntil([&] { return !property(QStringLiteral("newChatContactPhone"), "text").isEmpty(); }));
  type(QStringLiteral("newChatContactName"), QString::fromUtf8("Вера"));
  click(QStringLiteral("newChatContactSave"));
  EXPECT_TRUE(snackShown(NewChatViewModel::addedNotFoundText)) << snack().toStdString();
  const testserver::UserRecord* anna = server->core().store.user(annaUserId);
  ASSERT_TRUE(anna);
  EXPECT_TRUE(anna->importedPhones.contains(veraPhone)) << anna->importedPhones.join(' ').toStdString();
  const QList<ContactEntry> annas = registry->services().accountRepository().contacts();
  ASSERT_EQ(annas.size(), 1);
  EXPECT_FALSE(annas.first().isInApp);

  // Вера saves Анна from a contact card in her own app and refreshes her
  // contacts: Анна's number shows to her.
  EXPECT_EQ(runTask(veraApp.registry->addContact(QString::fromUtf8("Анна"), annaPhone)), std::nullopt);
  runTask(veraApp.services().syncPhoneBookContacts(true));
  const std::optional<ContactEntry> annaForVera =
      veraApp.services().accountRepository().findContactByPhone(annaPhone);
  ASSERT_TRUE(annaForVera);
  EXPECT_TRUE(annaForVera->isInApp);

  // Анна opens "Новый чат" again: Вера is listed as someone in the app.
  router().popUntil(QStringLiteral("/chats"));
  ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8("Новый чат"), QStringLiteral("newChatPage")));
  EXPECT_TRUE(row(QString::fromUtf8("Вера"))) << shownTitles().toStdString();
}

TEST_F(NewChatFlowE2e, TheScreensCasesOverTheServersAnswers) {
  // Вера has blocked Анна; the server has a bot.
  runTask(vera->api->blockUserByPhone(annaPhone));
  testserver::TestControlRoutes::seedBot(server->core(),
                                         Json{{"displayName", "Погода"}, {"username", "weather_bot"}});
  ASSERT_NO_FATAL_FAILURE(giveContactBook(annaUserId, {{QString::fromUtf8("Борис"), borisPhone},
                                                       {QString::fromUtf8("Вера"), veraPhone},
                                                       {QString::fromUtf8("Дима"), dimaPhone},
                                                       {QString::fromUtf8("Я"), annaPhone}}));
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());

  enum class Act { search, start, continueEmpty };
  struct Case {
    const char* name;
    const char* button;  // on the rail
    Act act;
    const char* text;    // typed, or the row's title
    const char* snack;   // the snack bar afterwards, or nullptr
    const char* empty;   // the empty text afterwards, or nullptr
    const char* opened;  // the title of the chat opened, or nullptr
  };
  const Case cases[] = {
      {"a contact not in the app", "Новый чат", Act::search, "Дима", nullptr,
       "Никого не найдено по запросу «Дима»", nullptr},
      {"the user themself", "Новый чат", Act::start, "Я", "Нельзя написать самому себе", nullptr, nullptr},
      {"a blocked contact", "Новый чат", Act::start, "Вера", "Чат недоступен из\u2011за блокировки", nullptr,
       nullptr},
      {"a bot", "Новый чат", Act::start, "Погода", nullptr, nullptr, "Погода"},
      {"a group with no member in the app", "Новая группа", Act::continueEmpty, "",
       "Выберите хотя бы одного участника с приложением", nullptr, nullptr},
      {"a search with no match", "Новая группа", Act::search, "zzz", nullptr,
       "Никого не найдено по запросу «zzz»", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dismissSnacks();
    OpenChat::clearDesktopSelection();
    ASSERT_NO_FATAL_FAILURE(openFromRail(QString::fromUtf8(c.button), QStringLiteral("newChatPage")));
    ASSERT_TRUE(row(QString::fromUtf8("Борис")));
    const QString text = QString::fromUtf8(c.text);
    switch (c.act) {
      case Act::search:
        type(QStringLiteral("newChatSearch"), text);
        break;
      case Act::start: {
        QQuickItem* target = row(text);
        ASSERT_TRUE(target) << shownTitles().toStdString();
        clickItem(findItem(target, QStringLiteral("rowStart")));
        break;
      }
      case Act::continueEmpty:
        click(QStringLiteral("newChatContinue"));
        break;
    }
    if (c.snack) {
      EXPECT_TRUE(waitUntil([&] { return snack() == QString::fromUtf8(c.snack); })) << snack().toStdString();
      EXPECT_EQ(router().topRoute(), "/new-chat");
    }
    if (c.empty) {
      EXPECT_TRUE(app->waitForItem(QStringLiteral("newChatEmpty")));
      EXPECT_EQ(property(QStringLiteral("newChatEmptyText"), "text"), QString::fromUtf8(c.empty));
    }
    if (c.opened) {
      EXPECT_TRUE(waitUntil([] { return OpenChat::instance().desktopSelection().has_value(); }))
          << snack().toStdString();
      if (OpenChat::instance().desktopSelection()) {
        EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8(c.opened));
      }
      EXPECT_TRUE(waitUntil([&] { return router().routeNames() == QStringList{"/chats"}; }));
      EXPECT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    }
    router().popUntil(QStringLiteral("/chats"));
    ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("newChatPage")); }));
  }
}

}  // namespace
}  // namespace lumex::test
