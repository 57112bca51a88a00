// Contacts and their synchronisation from the server's contact book.
#include "account_fixture.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/settings/data/phone_book_contact_sync.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Adds a second registered user, Борис, and a contact sync working on the fixture's repo. As a
// member of the derived class, contactSync is destroyed before the repo and korvo it was built on.
class AccountContactsTest : public lumex::test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
    auto& boris = serverStore().createUser("+79990000002", "Борис");
    boris.avatarUrl = "fileId:av1";
    borisId = boris.id;
    contactSync = std::make_unique<PhoneBookContactSync>(*repo, sessions, *korvo, clock);
    // Counts the runs of the hook, so a test can tell that a sync asked for the chat avatars to
    // follow the contacts.
    contactSync->syncDirectChatAvatarsFromContacts = [this]() -> QCoro::Task<> {
      ++avatarSyncs;
      co_return;
    };
  }
  // Replaces the signed-in user's whole book on the server. The device name is padded with spaces
  // on purpose: the sync is expected to trim it to "Pixel".
  void seedBook(Json rows) {
    serverUser().contactBook =
        Json{{"source", "first_device"}, {"sourceDeviceName", " Pixel "}, {"contacts", rows}};
  }
  // Tells a throttled sync from one that ran but found nothing new, since both return 0.
  int bookFetches() { return requests("GET", "/v1/auth/contacts/book"); }

  QString borisId;
  int avatarSyncs = 0;
  std::unique_ptr<PhoneBookContactSync> contactSync;
};

// Four rows go in and three contacts come out. "8 (999) 123-45-67" loses its punctuation and its
// leading 8 becomes +7, giving +79991234567; a blank name is replaced by the normalised phone;
// "12345" is not a usable number and its row is dropped.
TEST_F(AccountContactsTest, ServerContactBookBecomesTheContacts) {
  seedBook(Json::array({Json{{"phone", "+79990000002"}, {"name", "Боря"}},
                        Json{{"phone", "8 (999) 123-45-67"}, {"name", "Вера"}},
                        Json{{"phone", "+7 999 765-43-21"}, {"name", "  "}},
                        Json{{"phone", "12345"}, {"name", "Короткий"}}}));
  EXPECT_EQ(runTask(contactSync->sync()), 3);

  const QList<ContactEntry> contacts = repo->contacts();
  ASSERT_EQ(contacts.size(), 3);
  EXPECT_EQ(contacts[0].name, "Боря");
  EXPECT_EQ(contacts[0].phone, "+79990000002");
  EXPECT_TRUE(contacts[0].isInApp);
  EXPECT_EQ(contacts[0].userId, borisId);
  // The stored avatar is the resolved display address, not the raw "fileId:av1" the server holds.
  EXPECT_EQ(contacts[0].avatarUrl, resolveAvatarDisplayUrl(QString("fileId:av1"), borisId));
  EXPECT_EQ(contacts[1].name, "Вера");
  EXPECT_EQ(contacts[1].phone, "+79991234567");
  EXPECT_FALSE(contacts[1].isInApp);
  EXPECT_EQ(contacts[1].userId, std::nullopt);
  EXPECT_EQ(contacts[2].name, "+79997654321");
  EXPECT_EQ(repo->contactBookSourceName(), QString("Pixel"));
  EXPECT_EQ(avatarSyncs, 1);
  EXPECT_TRUE(repo->installedPhones().contains("+79990000002"));

  // Stored, and read back by another instance.
  auto other = makeRepository();
  // The second instance shares only the preferences and folders with the first, and it has to be
  // bound to the user before it can show that user's contacts.
  runTask(other->bindToUser(userId));
  EXPECT_EQ(other->contacts(), contacts);
  EXPECT_EQ(other->displayNameForPhone("8 999 123 45 67"), "Вера");
  // A number without a contact comes back exactly as it was typed, not normalised.
  EXPECT_EQ(other->displayNameForPhone("8 999 000 00 99"), "8 999 000 00 99");
  EXPECT_EQ(other->avatarUrlForPhone("+79990000002"), contacts[0].avatarUrl);
  EXPECT_EQ(other->avatarUrlForPhone("+79991234567"), std::nullopt);
}

// The clock is moved by hand. At minute 9 a plain sync is held back and a forced one fetches; at
// minute 19, exactly ten minutes after the forced run, a plain sync fetches again.
TEST_F(AccountContactsTest, SynchronisationIsThrottledForTenMinutes) {
  seedBook(Json::array({Json{{"phone", "+79990000002"}, {"name", "Боря"}}}));
  EXPECT_EQ(runTask(contactSync->sync()), 1);
  EXPECT_EQ(bookFetches(), 1);

  clock.advance(std::chrono::minutes(9));
  EXPECT_EQ(runTask(contactSync->sync()), 0);
  EXPECT_EQ(bookFetches(), 1);
  EXPECT_EQ(runTask(contactSync->sync(true)), 0);  // forced: runs, nothing new
  EXPECT_EQ(bookFetches(), 2);

  clock.advance(std::chrono::minutes(10));
  runTask(contactSync->sync());
  EXPECT_EQ(bookFetches(), 3);

  // With no contacts the window does not hold.
  runTask(repo->removeContact("+79990000002"));
  // The clock has not moved since the third fetch, so only the empty contact list can let this one
  // through.
  runTask(contactSync->sync());
  EXPECT_EQ(bookFetches(), 4);
}

// No book is seeded, so the sync asks the server about each stored contact instead. Unlike a
// merge, this check can also take isInApp away.
TEST_F(AccountContactsTest, EmptyBookChecksEveryContactWithTheServer) {
  runTask(repo->addContact("Боря", "89990000002"));
  runTask(repo->addContact("Бывший", "+79990000077"));
  // No server user has this number, so the flag set here is wrong by the server's account and the
  // check has something to correct.
  runTask(repo->simulateContactJoinedFromInvite("+79990000077"));  // marked as in the app locally
  ASSERT_TRUE(repo->findContactByPhone("+79990000077")->isInApp);

  EXPECT_EQ(runTask(contactSync->sync()), 2);
  EXPECT_TRUE(repo->findContactByPhone("+79990000002")->isInApp);
  EXPECT_FALSE(repo->findContactByPhone("+79990000077")->isInApp);  // the server answered 404
  EXPECT_EQ(repo->contactBookSourceName(), std::nullopt);
  // No merge time is recorded by the fallback, so the unforced sync further down is not throttled
  // although the clock stands still.
  EXPECT_EQ(contactSync->lastMergeAtMillis(), std::nullopt);
  EXPECT_EQ(serverUser().importedPhones.size(), 2);

  // A failing contact book also falls back to the check and forgets the source.
  repo->setContactBookSourceName(QString("Pixel"));
  addFault("GET", "/v1/auth/contacts/book", 500);
  EXPECT_EQ(runTask(contactSync->sync()), 0);
  EXPECT_EQ(repo->contactBookSourceName(), std::nullopt);
}

// A match for a stored phone fills in isInApp and the user id but leaves the user's own name
// alone, while a match without a contact is added under its displayName. The result 2 counts one
// contact updated and one added.
TEST_F(AccountContactsTest, MergeKeepsStoredContactsAndAddsMatches) {
  runTask(repo->addContact("Мой Боря", "+79990000002"));
  QList<Json> matches{
      Json{{"phone", "+79990000002"}, {"id", "b"}, {"displayName", "Борис"}},
      Json{{"phone", "+79990000005"}, {"id", "e"}, {"displayName", "Ева"}, {"avatarUrl", "🙂"}}};
  QList<PhoneBookEntry> book{{"", "+79990000002"}};
  EXPECT_EQ(runTask(repo->mergePhoneBookSync(matches, book)), 2);
  const QList<ContactEntry> contacts = repo->contacts();
  ASSERT_EQ(contacts.size(), 2);
  EXPECT_EQ(contacts[0].name, "Мой Боря");
  EXPECT_TRUE(contacts[0].isInApp);
  EXPECT_EQ(contacts[0].userId, QString("b"));
  EXPECT_EQ(contacts[1].name, "Ева");
  // An emoji avatar is stored as it is, without being turned into an address.
  EXPECT_EQ(contacts[1].avatarUrl, QString("🙂"));

  // A later merge without a match never takes isInApp away.
  EXPECT_EQ(runTask(repo->mergePhoneBookSync({}, book)), 0);
  EXPECT_TRUE(repo->findContactByPhone("+79990000002")->isInApp);
}

TEST_F(AccountContactsTest, AddingContacts) {
  struct Case {
    const char* name;
    const char* phone;
    // The message for the user, or nullopt when the contact was added.
    std::optional<QString> answer;
  };
  // The rows run in order against the same repository: the third stores +79990000003, which is
  // what makes the fourth a duplicate although the two are written differently.
  const Case cases[] = {
      {" ", "+79990000003", QString("Введите имя")},
      {"Кто-то", "12345", QString("Некорректный номер телефона")},
      {"Кто-то", "8 (999) 000-00-03", std::nullopt},
      {"Ещё раз", "+79990000003", QString("Контакт с таким номером уже есть")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    EXPECT_EQ(runTask(repo->addContact(c.name, c.phone)), c.answer);
  }
  ASSERT_EQ(repo->contacts().size(), 1);
  EXPECT_EQ(repo->contacts().first().phone, "+79990000003");
  // The invitation is only recorded for a stored contact; the number below, which has none, gives
  // false.
  EXPECT_TRUE(runTask(repo->inviteContactBySms("+79990000003")));
  EXPECT_TRUE(repo->contacts().first().inviteSentBySms);
  EXPECT_FALSE(runTask(repo->inviteContactBySms("+79990000004")));

  // The one-contact check fills in the user id of a registered contact.
  serverStore().createUser("+79990000003", "Третий");
  KorvoApi& api = *korvo;
  AccountRepository::UserLookup lookup = [&api](QString phone) { return api.fetchUserByPhone(phone); };
  AccountRepository::RegistrationCheck check = [&api](QString phone) { return api.isUserRegistered(phone); };
  // The repository gets both server calls as callbacks. A positive answer also clears the
  // invitation mark, since the contact has now joined.
  EXPECT_TRUE(runTask(repo->checkContactRegisteredFromApi(lookup, check, "+79990000003")));
  const ContactEntry checked = *repo->findContactByPhone("+79990000003");
  EXPECT_TRUE(checked.isInApp);
  EXPECT_FALSE(checked.inviteSentBySms);
  EXPECT_EQ(checked.userId, serverStore().userByPhone("+79990000003")->id);
}

}  // namespace
