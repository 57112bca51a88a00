// The chat list and the archive on screen at 1280×800: the sectioned list,
// a search with title hits and no message hits, and the empty archive, each
// saved as a picture.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickStyle>
#include <QTest>

#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/kit/theme.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Builds one list entry. The avatar is the title's first character, and the update time is the
// moment of the call, so a row counts as fresh unless the caller sets an older date afterwards.
ChatSummary chat(const QString& id, const QString& title, const QString& preview, qint64 unread = 0) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.avatar = title.left(1);
  c.lastMessagePreview = preview;
  c.unreadCount = unread;
  c.updatedAt = QDateTime::currentDateTime();
  return c;
}

// Puts one fake source behind both the chat list and the stories of the shared windowScreens(). A
// test body fills the source first and creates its AppWindow afterwards, so the window starts with
// the prepared data.
class ChatsListUi : public ::testing::Test {
 protected:
  // Qt Quick Controls takes its style before the first Controls import is loaded, so the style is
  // set ahead of the first window and not again for each test.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    // The open chat is shared by the whole process. A selection left from elsewhere would colour a
    // row here, so it is dropped both before and after a test.
    OpenChat::clearDesktopSelection();
    windowScreens().chatList = &source;
    windowScreens().stories = &source;
  }
  // Runs after the test body's window is gone and before the fixture's members are destroyed, so
  // the shared screens stop pointing at source while it still exists.
  void TearDown() override {
    windowScreens().chatList = standInScreens().chatList;
    windowScreens().stories = standInScreens().stories;
    OpenChat::clearDesktopSelection();
  }

  // Gives the source five chats, two archived chats and two story buckets. Each chat carries a
  // different trait that the tests look for, so a change here can break expectations in several of
  // them.
  void fill() {
    const QDateTime now = QDateTime::currentDateTime();
    ChatSummary anna = chat("d1", "Анна Петрова", "До завтра :smile_mini_kiss_mini:", 3);
    ChatSummary boris = chat("d2", "Борис", "Фото с выходных");
    boris.updatedAt = now.addDays(-1);
    boris.isMuted = true;
    ChatSummary vera = chat("d3", "Вера", "");
    // Resetting leaves no preview at all, which differs from the empty string passed to chat()
    // above. The row then has just the pinned message's preview to offer.
    vera.lastMessagePreview.reset();
    vera.pinnedMessagePreview = "Адрес: Ленина, 5";
    vera.isPinned = true;
    vera.updatedAt = now.addDays(-40);
    // 150 unread messages go past the two digits a badge shows, so SectionedList expects "99+" on
    // this row.
    ChatSummary family = chat("g1", "Семья", "Мама: купи хлеба", 150);
    family.isGroup = true;
    family.avatar = "👥";
    ChatSummary news = chat("c1", "Новости города", "Дороги перекрыты до вечера");
    // One row is both a channel and a bot, so both icons can be checked on it, while its section
    // heading remains the channels' one.
    news.isChannel = true;
    news.isBot = true;
    news.avatar = "📢";
    // A fixed date, unlike the relative ones above, gives a row time that can be compared as an
    // exact text: "05.03.24".
    news.updatedAt = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
    source.chats = {anna, boris, vera, family, news};
    // The size of this list is what the archive entry reports: two chats give "2 в архиве".
    source.archived = {chat("a1", "Старый чат", "—"), chat("a2", "Работа", "—")};
    source.buckets = {StoryBucket{"u2", "Борис", "", true}, StoryBucket{"u3", "Вера", "", false}};
  }

  FakeShellServices services;
  FakeChatListSource source;
};

// Collects the "text" of the visible items with the given objectName, walking depth first: an item
// comes before its children, and the children in childItems() order. isVisible() also takes hidden
// parents into account. A null root gives an empty list, so a missing item fails the comparison
// and does not crash.
QStringList texts(QQuickItem* root, const QString& objectName) {
  QStringList out;
  if (!root) return out;
  if (root->objectName() == objectName && root->isVisible()) out << root->property("text").toString();
  for (QQuickItem* child : root->childItems()) out << texts(child, objectName);
  return out;
}

}  // namespace

TEST_F(ChatsListUi, SectionedList) {
  fill();
  // The chat is opened before the window exists, so row d2 is already the selected one when the
  // list is first built.
  OpenChat::open(&windowRouter(), "d2", "Борис");
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  ASSERT_TRUE(app.waitForItem("chatRow_c1"));
  ASSERT_TRUE(app.waitForItem("storyCircle1"));
  // The whole list is compared, so an extra heading or another order fails as well. The three
  // personal chats share one heading.
  EXPECT_EQ(texts(app.window->contentItem(), "sectionTitle"),
            (QStringList{"Личные чаты", "Группы", "Каналы"}));
  EXPECT_EQ(texts(app.item("archiveEntry"), "archiveSubtitle"), QStringList{"2 в архиве"});
  EXPECT_EQ(findItem(app.item("chatRow_g1"), "unreadBadge")->property("text").toString(), "99+");
  EXPECT_TRUE(findItem(app.item("chatRow_c1"), "channelIcon")->isVisible());
  EXPECT_TRUE(findItem(app.item("chatRow_c1"), "botIcon")->isVisible());
  // Boris's chat is the open one, so his tile has the theme's highlight colour.
  EXPECT_EQ(findItem(app.item("chatRow_d2"), "tileBackground")->property("color").value<QColor>(),
            Theme::instance().primaryContainer());
  // This chat is dated 40 days before the run, so its text changes from day to day and the test
  // asks just for some text.
  EXPECT_EQ(findItem(app.item("chatRow_d3"), "tileTime")->property("text").toString().isEmpty(), false);
  EXPECT_EQ(findItem(app.item("chatRow_c1"), "tileTime")->property("text").toString(), "05.03.24");
  app.screenshot("chat-list-sections");
}

TEST_F(ChatsListUi, SearchWithTitleHitsAndNoMessageHits) {
  fill();
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d1"));
  QQuickItem* field = app.item("chatSearchField");
  ASSERT_TRUE(field);
  // The field and the view model get the same words separately. The count of one below shows that
  // the two together still lead to a single search in the source.
  field->setProperty("text", "бор");
  auto* screen = app.item("chatsListPane")->property("screen").value<ChatListViewModel*>();
  ASSERT_TRUE(screen);
  screen->setQuery("бор");
  // Both halves matter: searchingMessages() alone could already be false before the search has
  // begun, and the count alone could be reached while the search still runs.
  ASSERT_TRUE(waitUntil([&] { return source.count("search:бор") == 1 && !screen->searchingMessages(); }));
  ASSERT_TRUE(app.waitForItem("listText"));
  // During a search the headings by kind of chat give way to one for title hits and one for
  // message hits. The second stays although it has no rows, with the "no matches" text under it.
  EXPECT_EQ(texts(app.window->contentItem(), "sectionTitle"), (QStringList{"Чаты", "Сообщения"}));
  EXPECT_EQ(texts(app.window->contentItem(), "listText"), QStringList{"В сообщениях нет совпадений"});
  // The lower-case "бор" finds "Борис", so title matching ignores case; Anna's row has to leave
  // the list.
  EXPECT_TRUE(app.item("chatRow_d2"));
  EXPECT_FALSE(app.item("chatRow_d1"));
  EXPECT_TRUE(app.item("chatSearchClear")->isVisible());
  app.screenshot("chat-list-search");
}

// While the stored messages are still being read, a search waits for them
// and says it is preparing, never "nothing found"; the hits come once they
// are in.
TEST_F(ChatsListUi, ASearchWhileTheMessagesLoadSaysItIsPreparingThenShowsTheHits) {
  fill();
  source.hits["фонтан"] = {ChatSearchHit{"d2", "Борис", "встретимся у фонтана", {}, false}};
  // Keeps the search call unanswered until settle() below, so the test can look at the states in
  // between without racing the result.
  source.hold = {"search"};
  source.setMessagesLoading(true);
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d1"));
  auto* screen = app.item("chatsListPane")->property("screen").value<ChatListViewModel*>();
  ASSERT_TRUE(screen);
  app.item("chatSearchField")->setProperty("text", "фонтан");
  screen->setQuery("фонтан");
  const QString preparing = "Поиск готовится: сообщения ещё загружаются";
  // A held call proves that the query reached the source, and comparing the full list proves that
  // the preparing text is the one text shown.
  ASSERT_TRUE(waitUntil([&] {
    return source.lastHeld("search") &&
           texts(app.window->contentItem(), "listText") == QStringList{preparing};
  }));
  EXPECT_TRUE(app.waitForItem("messageSearchProgress"));
  EXPECT_FALSE(app.item("hitRow"));

  // The messages are in; the search still runs, and no longer says it waits.
  source.setMessagesLoading(false);
  ASSERT_TRUE(waitUntil([&] { return texts(app.window->contentItem(), "listText").isEmpty(); }));
  // Loading has ended but the held search has not, so the progress mark stays while the preparing
  // text goes.
  EXPECT_TRUE(screen->searchingMessages());
  EXPECT_TRUE(app.item("messageSearchProgress"));

  // Lets the held search finish with the hit registered above.
  source.lastHeld("search")->settle();
  ASSERT_TRUE(waitUntil([&] { return !screen->searchingMessages(); }));
  ASSERT_TRUE(app.waitForItem("hitRow"));
  EXPECT_EQ(texts(app.window->contentItem(), "hitSnippet").size(), 1);
  EXPECT_TRUE(texts(app.window->contentItem(), "listText").isEmpty());
}

TEST_F(ChatsListUi, AFailedFirstListingSaysSoAndRetriesInsteadOfAnEmptyList) {
  fill();
  // The first listing and the first retry fail and the third listing succeeds, which gives the
  // test one failed retry and one that works.
  source.failListings = 2;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatsLoadFailed"));
  EXPECT_EQ(app.item("chatsLoadError")->property("text").toString(), "Не удалось загрузить список чатов.");
  EXPECT_FALSE(app.item("chatsLoading")->isVisible());
  EXPECT_FALSE(app.item("chatsList")->isVisible());
  EXPECT_EQ(app.item("chatsLoadRetry")->property("text").toString(), "Повторить");
  app.screenshot("chat-list-load-failed");

  // The retry fails once more: the text stays.
  auto click = [&](QQuickItem* target) {
    // mouseClick takes window coordinates, so the item's centre is mapped from its own coordinates
    // to the scene first.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  };
  click(app.item("chatsLoadRetry"));
  // The count of two shows that the click really started another listing; the visible error alone
  // could still be the one from the first failure.
  ASSERT_TRUE(
      waitUntil([&] { return source.count("list") == 2 && app.item("chatsLoadFailed")->isVisible(); }));
  click(app.item("chatsLoadRetry"));
  ASSERT_TRUE(app.waitForItem("chatRow_d1"));
  EXPECT_FALSE(app.item("chatsLoadFailed")->isVisible());
  // One listing at the start and one for each of the two clicks: nothing is listed again on its
  // own.
  EXPECT_EQ(source.count("list"), 3);
}

// fill() is left out on purpose: the archive has to be empty for this page.
TEST_F(ChatsListUi, EmptyArchive) {
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  windowRouter().pushNamed("/archived-chats");
  ASSERT_TRUE(app.waitForItem("archiveEmpty"));
  // The push slides the page in; the picture is of the page at rest.
  QQuickItem* page = app.item("archivedChatsPage");
  // Exact comparison works because a finished transition sets its end values; on the way the page
  // is still shifted or partly transparent.
  ASSERT_TRUE(waitUntil([&] { return page->mapToScene(QPointF(0, 0)).x() == 0 && page->opacity() == 1; }));
  EXPECT_FALSE(app.item("archiveLoading")->isVisible());
  app.screenshot("archive-empty");
}

TEST_F(ChatsListUi, LongPressSheetOffersTheChatsActionsAndDeleteAsksFirst) {
  fill();
  // A pinned chat makes the sheet offer "Открепить". The chat is not muted, so the mute entry
  // offers "Без звука".
  source.chats[0].isPinned = true;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d1"));
  auto* screen = app.item("chatsListPane")->property("screen").value<ChatListViewModel*>();
  // The view model is called directly in place of holding the mouse button on the row for the
  // long-press time.
  screen->longPress("d1");
  ASSERT_TRUE(app.waitForItem("sheetDelete"));
  const auto text = [&](const char* name) { return app.item(name)->property("text").toString(); };
  EXPECT_EQ(text("sheetPin"), "Открепить");
  EXPECT_EQ(text("sheetMute"), "Без звука");
  EXPECT_EQ(text("sheetArchive"), "В архив");
  EXPECT_EQ(text("sheetDelete"), "Удалить чат");
  // The sheet slides up; the picture is of it at rest.
  QQuickItem* last = app.item("sheetDelete");
  // The sheet comes up from below, so y shrinks as it moves. It has arrived once the lower edge of
  // its last action is at 784 or above, 16 pixels from the bottom of the 800 pixel window.
  ASSERT_TRUE(waitUntil([&] { return last->mapToScene(QPointF(0, last->height())).y() <= 800 - 16; }));
  app.screenshot("chat-list-sheet");

  // Emits the button's signal by name, so the step does not depend on where the button lies.
  QMetaObject::invokeMethod(app.item("sheetDelete"), "clicked");
  ASSERT_TRUE(app.waitForItem("dialogConfirm"));
  // The sheet's items may be destroyed or just hidden after closing, and either counts as closed.
  ASSERT_TRUE(waitUntil([&] { return !app.item("sheetDelete") || !app.item("sheetDelete")->isVisible(); }));
  app.screenshot("chat-list-delete-dialog");
  // Forgets the calls made while the window started, so the single "list" expected below is the
  // one that follows the deletion.
  source.calls.clear();
  QMetaObject::invokeMethod(app.item("dialogConfirm"), "clicked");
  ASSERT_TRUE(waitUntil([&] { return source.calls.contains("delete:d1") && source.count("list") == 1; }));
}

TEST_F(ChatsListUi, ATapOnTheRowOpensTheChatAndATapOnItsAvatarOnlyItsPreview) {
  fill();
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d1"));
  QQuickItem* row = app.item("chatRow_d1");
  QQuickItem* avatar = findItem(row, "rowAvatar");
  // A point inside the row as well as inside the avatar, so the click shows which of the two takes
  // it.
  const QPoint onAvatar = avatar->mapToScene(QPointF(avatar->width() / 2, avatar->height() / 2)).toPoint();
  QTest::mouseClick(app.window, Qt::LeftButton, {}, onAvatar);
  QObject* preview = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // A popup is a QObject but not a QQuickItem, so it is looked for among the QObject children
    // and not with findItem. inherits() goes by class name, which needs no private Qt header.
    for (QObject* child : avatar->findChildren<QObject*>())
      if (child->inherits("QQuickPopup") && child->property("visible").toBool()) preview = child;
    return preview != nullptr;
  }));
  // The avatar must keep the click to itself; had the row taken it too, a chat would be selected
  // now.
  EXPECT_FALSE(OpenChat::instance().desktopSelection().has_value());
  // A QPointer turns null when its object is destroyed. The raw pointer would dangle after the
  // close, so the wait uses this one.
  QPointer<QObject> shown = preview;
  QMetaObject::invokeMethod(preview, "close");
  ASSERT_TRUE(waitUntil([&] { return shown.isNull(); }));  // closed and gone

  QQuickItem* title = findItem(row, "tileTitle");
  // Ten pixels in from the title's left edge and half way down, which is well away from the
  // avatar.
  const QPoint onTitle = title->mapToScene(QPointF(10, title->height() / 2)).toPoint();
  QTest::mouseClick(app.window, Qt::LeftButton, {}, onTitle);
  ASSERT_TRUE(waitUntil([] { return OpenChat::instance().selectedChatId() == "d1"; }));
}
