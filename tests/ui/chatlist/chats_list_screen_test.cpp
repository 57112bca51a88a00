// The chat list's view state over a fake source and a manual clock: the
// three-stage load, the preview debounce against a running enrichment, the
// message search debounce and stale results, sections and the archive entry,
// the row texts, the long-press sheet, the stories, and the archive screen.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMetaEnum>
#include <QRegularExpression>
#include <ctime>
#include <memory>

#include "tests/support/run_task.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "ui/chatlist/archived_chats_view_model.h"
#include "ui/chatlist/chat_list_model.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/chatlist/chat_time_label.h"
#include "ui/chatlist/match_highlight.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;
using namespace std::chrono_literals;

namespace {

// The preview is derived from the title, so a test can predict the row text: the title "Вера"
// gives "сообщение от Вера". Both flags may be set together, which the section test uses for a
// chat that is group and channel at once.
ChatSummary screenChat(const QString& id, const QString& title, bool group = false, bool channel = false) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.isGroup = group;
  c.isChannel = channel;
  c.lastMessagePreview = "сообщение от " + title;
  return c;
}

// Works on a by-value copy, so it can wrap screenChat() inside a list and leaves a named chat
// passed to it as it was.
ChatSummary withPreview(ChatSummary c, const QString& preview) {
  c.lastMessagePreview = preview;
  return c;
}

ChatSummary withUnread(ChatSummary c, qint64 unread) {
  c.unreadCount = unread;
  return c;
}

// The kind and the title of each row, as "kind:title".
QStringList shape(const ChatListModel& model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    // valueToKey() returns null for a number the enum doesn't know, which would leave kind empty.
    // The line after needs a first character, so kindRole has to return a RowKind value for each
    // row.
    QString kind = QString::fromLatin1(QMetaEnum::fromType<ChatListModel::RowKind>().valueToKey(
        model.data(index, ChatListModel::kindRole).toInt()));
    // Enum keys start with a capital; lowering the first letter gives the spelling of the expected
    // lists, such as "emptyText". A row without a title ends in a bare colon, as in "divider:".
    kind[0] = kind[0].toLower();
    out << kind + ":" + model.data(index, ChatListModel::titleRole).toString();
  }
  return out;
}

class ChatListViewModelTest : public ::testing::Test {
 protected:
  // The desktop selection sits behind OpenChat::instance() and outlives a single test, so it is
  // cleared on both sides: a chat opened in one test must not appear selected in the next.
  void SetUp() override { OpenChat::clearDesktopSelection(); }
  void TearDown() override { OpenChat::clearDesktopSelection(); }

  // Construction already starts the load, and it runs through to the first held call before open()
  // returns. Set chats, cached, hold and the failure flags on the source before calling this;
  // later changes are seen only after a signal or a reload.
  std::unique_ptr<ChatListViewModel> open() {
    // One fake fills the first two parameters, so the calls made through both land in one log and
    // their order can be compared.
    auto screen = std::make_unique<ChatListViewModel>(source, source, services, clock);
    // Lives and dies with the model.
    new QAbstractItemModelTester(screen->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal,
                                 screen->rows());
    // Fatal mode aborts the run when a model's signals disagree with its rows, so each test that
    // uses open() also checks the row bookkeeping of the list and the strip.
    new QAbstractItemModelTester(screen->storyStrip(), QAbstractItemModelTester::FailureReportingMode::Fatal,
                                 screen->storyStrip());
    return screen;
  }

  FakeShellServices services;
  // Calls are logged by name in `calls`. A name listed in `hold` makes such calls wait as a
  // HeldCall until settle(), which lets a test choose the order in which overlapping loads end.
  FakeChatListSource source;
  // Debounce and expiry delays run on this clock, so they pass only through advance() and the
  // exact millisecond of a deadline can be tested.
  ManualClock clock;
};

}  // namespace

TEST_F(ChatListViewModelTest, LoadsTheSnapshotThenTheListingThenTheEnrichment) {
  // The snapshot and the listing share the id d1 but differ in title, so the title on screen tells
  // which stage supplied the row.
  source.cached = QList<ChatSummary>{screenChat("d1", "Снимок")};
  source.chats = {screenChat("d1", "Анна"), screenChat("d2", "Борис")};
  // Holding both stages stops the sequence twice: first with only the snapshot shown, then with
  // the listing shown and the enrichment still running.
  source.hold = {"list", "enrich"};
  auto screen = open();
  // A snapshot with rows is enough to end the loading state, even though the listing is still
  // held.
  EXPECT_FALSE(screen->loading());
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"section:Личные чаты", "chat:Снимок"}));

  source.held.back()->settle();  // the quick listing
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"section:Личные чаты", "chat:Анна", "chat:Борис"}));
  ASSERT_TRUE(source.lastHeld("enrich"));
  // Changed after the enrichment started, to one chat instead of two. The size of 2 checked below
  // shows that the held call answers with what it captured at its start.
  source.chats = {withUnread(screenChat("d1", "Анна"), 2)};
  source.lastHeld("enrich")->settle();
  EXPECT_EQ(screen->chats().size(), 2);  // the enrichment's rows are those at its start
  // Stories were loaded at the end of the sequence for the active user.
  EXPECT_TRUE(source.calls.contains("storySync:u1"));
  EXPECT_EQ(source.calls.first(), "ensureCloudCallbacks");
  EXPECT_EQ(source.count("heavyStartup"), 0);
  // The heavy startup is queued with a zero delay rather than run inline: its count is 0 after the
  // whole load and becomes 1 once the clock runs what is due.
  clock.advance(0ms);
  EXPECT_EQ(source.count("heavyStartup"), 1);
}

TEST_F(ChatListViewModelTest, AnEmptySnapshotKeepsLoadingUntilTheFirstListingEvenAnEmptyOne) {
  // The optional holds a value here, but an empty one. Such a snapshot must not count as an
  // answer, or "Чаты не найдены" would flash before the listing is known.
  source.cached = QList<ChatSummary>{};
  source.hold = {"list"};
  auto screen = open();
  EXPECT_TRUE(screen->loading());
  EXPECT_EQ(screen->rows()->rowCount(), 0);
  source.lastHeld("list")->settle();
  EXPECT_FALSE(screen->loading());
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"emptyText:Чаты не найдены"}));
}

TEST_F(ChatListViewModelTest, APreviewEventDuringAnEnrichmentDropsItAndReloadsAfterEightyMs) {
  source.chats = {screenChat("d1", "Анна")};
  source.hold = {"enrich"};
  auto screen = open();
  // Keep the pointer now: lastHeld() gives the newest held call of that name, and this test has to
  // settle this particular one after the reload.
  HeldCall* enrichment = source.lastHeld("enrich");
  ASSERT_TRUE(enrichment);

  source.chats = {withPreview(screenChat("d1", "Анна"), "новое")};
  // Opening the screen has already listed once, so the reload is measured against this count
  // rather than against zero.
  const int listsBefore = source.count("list");
  emit source.chatPreviewsUpdated();
  clock.advance(50ms);
  emit source.chatPreviewsUpdated();  // restarts the delay
  // The second event came at 50 ms, so the reload is due at 130 ms. This step stops at 129 ms,
  // well past the 80 ms at which the first event alone would have fired.
  clock.advance(79ms);
  EXPECT_EQ(source.count("list"), listsBefore);
  clock.advance(1ms);
  EXPECT_EQ(source.count("list"), listsBefore + 1);
  EXPECT_EQ(screen->chats().first().lastMessagePreview, "новое");

  // The enrichment began before the event: its older rows are dropped.
  enrichment->settle();
  EXPECT_EQ(screen->chats().first().lastMessagePreview, "новое");
  EXPECT_EQ(source.count("enrich"), 1);  // the preview reload starts none
}

TEST_F(ChatListViewModelTest, APreviewReloadThatEndsLateNeverReplacesTheRowsOfALaterOne) {
  source.chats = {screenChat("d1", "Анна")};
  auto screen = open();
  // Set only after open(), so the first load completes and just the two preview reloads are held.
  source.hold = {"list"};
  source.chats = {withPreview(screenChat("d1", "Анна"), "Моё 3")};
  emit source.chatPreviewsUpdated();
  // Advancing the full 80 ms before the next event makes two separate reloads; a shorter step
  // would merge them into one and leave nothing to overlap.
  clock.advance(80ms);
  HeldCall* older = source.lastHeld("list");
  ASSERT_TRUE(older);
  source.chats = {withPreview(screenChat("d1", "Анна"), "Контакт")};
  emit source.chatPreviewsUpdated();
  clock.advance(80ms);
  HeldCall* later = source.lastHeld("list");
  ASSERT_NE(older, later);

  // The newer reload ends first. The older one, still carrying "Моё 3", then has to be recognised
  // as outdated by its start, not by when it finishes.
  later->settle();
  EXPECT_EQ(screen->chats().first().lastMessagePreview, "Контакт");
  older->settle();
  EXPECT_EQ(screen->chats().first().lastMessagePreview, "Контакт");
}

TEST_F(ChatListViewModelTest, OfTwoEnrichmentsOnlyTheLaterApplies) {
  source.chats = {screenChat("d1", "Первое")};
  source.hold = {"enrich"};
  auto screen = open();
  HeldCall* first = source.lastHeld("enrich");
  source.chats = {screenChat("d1", "Второе")};
  // Listing isn't held, so this event runs a second load up to its own enrichment while the first
  // enrichment is still waiting.
  emit source.chatSynced(std::nullopt);
  HeldCall* second = source.lastHeld("enrich");
  ASSERT_NE(first, second);
  // A third title, which neither enrichment has captured. If it appeared, a result would have been
  // read at settle time instead of at the start.
  source.chats = {screenChat("d1", "Третье")};
  second->settle();
  EXPECT_EQ(screen->chats().first().title, "Второе");
  first->settle();
  EXPECT_EQ(screen->chats().first().title, "Второе");
}

TEST_F(ChatListViewModelTest, AChatSyncedEventReloadsTheListAndThenTheStories) {
  auto screen = open();
  source.calls.clear();
  emit source.chatSynced(QStringLiteral("any"));
  // The first three calls have a fixed order. The story sync is only required to come after the
  // listing, so other calls may sit between them.
  EXPECT_EQ(source.calls.mid(0, 3), (QStringList{"ensureCloudCallbacks", "cached", "list"}));
  EXPECT_TRUE(source.calls.contains("storySync:u1"));
  EXPECT_GT(source.calls.indexOf("storySync:u1"), source.calls.indexOf("list"));
}

TEST_F(ChatListViewModelTest, TypingWithinTheDelayRunsOneSearchForTheWholeWord) {
  source.chats = {screenChat("d1", "Приятель"), screenChat("d2", "Борис")};
  // The hit belongs to Борис, whose title doesn't contain the query, so his row can only come from
  // the message search.
  source.hits["при"] = {ChatSearchHit{"d2", "Борис", "и тебе привет", {}, false}};
  auto screen = open();
  screen->setQuery("пр");
  // The title filter applies at once.
  EXPECT_EQ(shape(*screen->rows()),
            (QStringList{"section:Чаты", "chat:Приятель", "divider:", "messagesTitle:Сообщения",
                         "emptyText:В сообщениях нет совпадений"}));
  clock.advance(200ms);
  screen->setQuery("при");
  // This is 549 ms after "пр" was typed, past that query's own 350 ms. No search so far proves
  // that the second keystroke cancelled the first delay.
  clock.advance(349ms);
  EXPECT_EQ(source.count("search:пр") + source.count("search:при"), 0);
  clock.advance(1ms);
  EXPECT_EQ(source.count("search:пр"), 0);
  EXPECT_EQ(source.count("search:при"), 1);
  EXPECT_FALSE(screen->searchingMessages());
  EXPECT_EQ(shape(*screen->rows()).mid(3), (QStringList{"messagesTitle:Сообщения", "hit:Борис"}));
  const QModelIndex hit = screen->rows()->index(4);
  EXPECT_EQ(screen->rows()->data(hit, ChatListModel::snippetRole).toString(), "и тебе привет");
  // Marks are start and length pairs. In "и тебе привет" the match "при" starts at offset 7 and is
  // 3 long.
  EXPECT_EQ(screen->rows()->data(hit, ChatListModel::snippetMarksRole).toList(), (QVariantList{7, 3}));
}

TEST_F(ChatListViewModelTest, AResultAfterTheQueryChangedOrWasClearedIsDropped) {
  source.hits["один"] = {ChatSearchHit{"d1", "Анна", "один", {}, false}};
  source.hold = {"search"};
  auto screen = open();

  screen->setQuery("один");
  clock.advance(350ms);
  EXPECT_TRUE(screen->searchingMessages());
  // While searching only the spinner follows the title.
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"messagesTitle:Сообщения", "progress:"}));
  // Clearing the query has to end the spinner by itself, because the reply that arrives next is
  // dropped and can't do it.
  screen->setQuery("");
  source.lastHeld("search")->settle();
  EXPECT_FALSE(screen->searchingMessages());
  EXPECT_TRUE(screen->messageHits().isEmpty());

  screen->setQuery("один");
  clock.advance(350ms);
  screen->setQuery("одинокий");
  // The reply to "один" arrives while "одинокий" is current. It may neither add its hit nor switch
  // off the spinner, which now belongs to the newer query.
  source.lastHeld("search")->settle();
  EXPECT_TRUE(screen->messageHits().isEmpty());
  EXPECT_TRUE(screen->searchingMessages());  // as the newer state left it
}

TEST_F(ChatListViewModelTest, BlankQueriesFilterNothingAndSearchNothing) {
  source.chats = {screenChat("d1", "Анна")};
  auto screen = open();
  // Three spaces count as no query for the filter and the search, yet query() returns them
  // unchanged, so the text field isn't rewritten while the user types.
  screen->setQuery("   ");
  clock.advance(1000ms);
  EXPECT_EQ(source.calls.filter("search:").size(), 0);
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"section:Личные чаты", "chat:Анна"}));
  EXPECT_EQ(screen->query(), "   ");
}

TEST_F(ChatListViewModelTest, AFailedSearchEndsTheSpinnerWithNoHits) {
  source.failSearch = true;
  auto screen = open();
  screen->setQuery("что-то");
  clock.advance(350ms);
  EXPECT_FALSE(screen->searchingMessages());
  // No title matches either, so the chat section and the divider are left out and the general
  // "nothing found" text is used instead of the one for messages alone.
  EXPECT_EQ(shape(*screen->rows()), (QStringList{"messagesTitle:Сообщения", "emptyText:Ничего не найдено"}));
}

TEST_F(ChatListViewModelTest, SectionsAndTheArchiveEntry) {
  struct Case {
    const char* name;
    QList<ChatSummary> chats;
    QList<ChatSummary> archived;
    QStringList shape;
    QString archiveBadge;
  };
  // Sections come as direct chats, groups, channels, whatever the source's order, and keep that
  // order inside a section. A chat with both flags goes to the channels. The archive badge adds up
  // unread messages, not chats: 2 and 3 give "5".
  const Case cases[] = {
      {"order and kinds",
       {screenChat("c1", "Новости", false, true), screenChat("g1", "Семья", true), screenChat("d1", "Анна"),
        screenChat("gc", "Группа-канал", true, true)},
       {},
       {"section:Личные чаты", "chat:Анна", "section:Группы", "chat:Семья", "section:Каналы", "chat:Новости",
        "chat:Группа-канал"},
       ""},
      {"three archived, none unread",
       {screenChat("g1", "Семья", true)},
       {screenChat("a1", "A"), screenChat("a2", "B"), screenChat("a3", "C")},
       {"archive:Архив", "section:Группы", "chat:Семья"},
       ""},
      {"five unread in the archive",
       {screenChat("d1", "Анна")},
       {withUnread(screenChat("a1", "A"), 2), withUnread(screenChat("a2", "B"), 3)},
       {"archive:Архив", "section:Личные чаты", "chat:Анна"},
       "5"},
      {"archived only", {}, {screenChat("a1", "A")}, {"archive:Архив"}, ""},
      {"nothing", {}, {}, {"emptyText:Чаты не найдены"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source.chats = c.chats;
    source.archived = c.archived;
    // A fresh screen per case, since the source's lists are changed without a signal that would
    // make an existing one reload.
    auto screen = open();
    EXPECT_EQ(shape(*screen->rows()), c.shape);
    // With nothing archived there is no entry, and row 0 would be a section title or the empty
    // text.
    if (c.archived.isEmpty()) continue;
    const QModelIndex entry = screen->rows()->index(0);
    EXPECT_EQ(screen->rows()->data(entry, ChatListModel::badgeTextRole).toString(), c.archiveBadge);
    // The subtitle counts chats while nothing is unread ("3 в архиве") and switches to the unread
    // total otherwise ("Непрочитанных: 5").
    EXPECT_EQ(screen->rows()->data(entry, ChatListModel::subtitleRole).toString(),
              c.archiveBadge.isEmpty() ? QString::number(c.archived.size()) + " в архиве"
                                       : "Непрочитанных: " + c.archiveBadge);
  }
}

TEST_F(ChatListViewModelTest, SelectionMarksTheOpenChatButNotInSearchResults) {
  source.chats = {screenChat("d1", "Анна"), screenChat("d2", "Борис")};
  auto screen = open();
  screen->setSelectedChatId("d2");
  const auto selected = [&](int row) {
    return screen->rows()->data(screen->rows()->index(row), ChatListModel::selectedRole).toBool();
  };
  // Row 0 is the section title, so Анна is row 1 and Борис row 2. Under the query below, Борис
  // moves up to row 1 and loses his mark although d2 is still selected.
  EXPECT_FALSE(selected(1));
  EXPECT_TRUE(selected(2));
  screen->setQuery("бор");
  EXPECT_EQ(shape(*screen->rows()).mid(0, 2), (QStringList{"section:Чаты", "chat:Борис"}));
  EXPECT_FALSE(selected(1));
}

TEST_F(ChatListViewModelTest, RowTexts) {
  ChatSummary pinned = screenChat("d1", "Анна");
  pinned.pinnedMessagePreview = "встреча в 10";
  ChatSummary empty = screenChat("d2", "Борис");
  empty.lastMessagePreview.reset();
  // A pinned message wins over the last one, although this chat has both.
  EXPECT_EQ(ChatListModel::previewText(pinned), "📌 встреча в 10");
  EXPECT_EQ(ChatListModel::previewText(empty), "Нет сообщений");
  EXPECT_EQ(ChatListModel::previewText(screenChat("d3", "Вера")), "сообщение от Вера");

  // The cap starts above 99: 99 is still printed in full, and 100 is the first count shown as
  // "99+".
  const std::pair<qint64, QString> badges[] = {
      {1, "1"}, {99, "99"}, {100, "99+"}, {150, "99+"}, {250, "99+"}};
  for (const auto& [count, text] : badges) EXPECT_EQ(ChatListModel::badgeText(count), text) << count;

  source.chats = {withUnread(screenChat("d1", "Анна"), 150), screenChat("g1", "Семья", true)};
  auto screen = open();
  const QModelIndex anna = screen->rows()->index(1);
  EXPECT_EQ(screen->rows()->data(anna, ChatListModel::badgeTextRole).toString(), "99+");
  EXPECT_EQ(screen->rows()->data(anna, ChatListModel::peerUserIdRole).toString(), "peer-d1");
  // Each section title takes a row: title, Анна, title, Семья. The group is therefore row 3, and
  // it has no single peer, so the id is empty.
  EXPECT_EQ(screen->rows()->data(screen->rows()->index(3), ChatListModel::peerUserIdRole).toString(), "");
}

TEST_F(ChatListViewModelTest, Highlighting) {
  struct Case {
    QString snippet;
    QString query;
    QList<TextRun> runs;
  };
  // Matching ignores case but returns the snippet's own spelling. Matches don't overlap: in "ааа"
  // the query "аа" takes the first two letters and the scan goes on after them, leaving one plain
  // "а". An empty query gives one plain run.
  const Case cases[] = {
      {"Привет, привет!", "привет", {{"Привет", true}, {", ", false}, {"привет", true}, {"!", false}}},
      {"встреча завтра", "ВСТРЕЧА", {{"встреча", true}, {" завтра", false}}},
      {"ааа", "аа", {{"аа", true}, {"а", false}}},
      {"ничего", "нет", {{"ничего", false}}},
      {"ничего", "", {{"ничего", false}}},
      // Lower-casing changes the length ("İ" becomes two code units): plain.
      {"İstanbul", "stan", {{"İstanbul", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snippet.toStdString());
    EXPECT_EQ(highlightRuns(c.snippet, c.query), c.runs);
  }
  // The marks are ranges of the text; the text itself is never markup.
  EXPECT_EQ(highlightRanges(highlightRuns("<b>Привет</b> и привет", "привет")), (QVariantList{3, 6, 16, 6}));
}

TEST_F(ChatListViewModelTest, LongPressActionsAlwaysReload) {
  struct Case {
    std::optional<QVariant> answer;
    std::optional<bool> confirm;
    QString call;
  };
  // An empty answer means the sheet was dismissed, and an empty confirm means the delete question
  // was. Only a confirmed delete reaches the source; refusing and dismissing both leave the call
  // empty.
  const Case cases[] = {
      {QVariant("pin"), {}, "pin:d1"},
      {QVariant("mute"), {}, "mute:d1"},
      {QVariant("archive"), {}, "archive:d1"},
      {QVariant("delete"), true, "delete:d1"},
      {QVariant("delete"), false, ""},
      {QVariant("delete"), std::nullopt, ""},
      {std::nullopt, {}, ""},
  };
  source.chats = {screenChat("d1", "Анна")};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.answer ? c.answer->toString() : QString("dismissed")).toStdString());
    auto screen = open();
    // Drops the calls of the opening load, so the single "list" expected at the end can only be
    // the reload after the sheet.
    source.calls.clear();
    screen->longPress("d1");
    ASSERT_TRUE(screen->sheetAsked());
    if (c.answer) {
      screen->sheetAnswer()->answer(*c.answer);
    } else {
      screen->sheetAnswer()->dismiss();
    }
    // The action continues from the event loop once the sheet is answered. Without this turn the
    // delete question wouldn't be up yet when it is checked.
    QCoreApplication::processEvents();
    if (c.answer && c.answer->toString() == "delete") {
      ASSERT_TRUE(screen->deleteAsked());
      EXPECT_EQ(screen->deleteText(), "Чат «Анна» будет удалён без возможности восстановления.");
      if (c.confirm) {
        screen->deleteAnswer()->answer(*c.confirm);
      } else {
        screen->deleteAnswer()->dismiss();
      }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(source.calls.filter(QRegularExpression("^(pin|mute|archive|delete):")),
              c.call.isEmpty() ? QStringList() : QStringList{c.call});
    EXPECT_EQ(source.count("list"), 1);  // reloaded
    EXPECT_FALSE(screen->sheetAsked());
  }
}

TEST_F(ChatListViewModelTest, TheStripFollowsTheStoriesHeldAndDropsAStoryWhenItExpires) {
  StoryItem story;
  story.id = "s1";
  story.authorUserId = "u2";
  story.createdAt = clock.nowUtc();
  story.expiresAt = clock.nowUtc().addSecs(90);
  source.buckets = {StoryBucket{"u2", "Борис", "", true, {story}}};
  auto screen = open();
  ASSERT_EQ(screen->storyBuckets().size(), 1);

  // A view recorded elsewhere (the stories page's viewer): rebuilt from
  // what is held, without asking the server again.
  source.calls.clear();
  source.buckets = {StoryBucket{"u2", "Борис", "", false, {story}}};
  emit source.storiesStoreChanged();
  // The exact list matters: a storySync here would mean that the strip went back to the server for
  // a change already held locally.
  EXPECT_EQ(source.calls, (QStringList{"storyBuckets:u1"}));
  ASSERT_EQ(screen->storyBuckets().size(), 1);
  EXPECT_FALSE(screen->storyBuckets().first().hasUnseen);

  // At its end the story leaves the strip on its own.
  source.buckets.clear();  // the store drops expired stories when listed
  // The source is already empty, but the strip shows the story until it rebuilds. The story lasts
  // 90 s, so it is still there at 89 s and gone at 91 s.
  clock.advance(89s);
  QCoreApplication::processEvents();
  EXPECT_EQ(screen->storyBuckets().size(), 1);
  clock.advance(2s);
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen->storyBuckets().isEmpty());
  EXPECT_EQ(screen->storyStrip()->rowCount(), 1);  // the own circle alone
}

// Expiry times the server gave out of the ordinary never make the strip
// rebuild over and over: one long past or unreadable arms nothing, one
// weeks ahead (past what a timer holds) waits a day and arms again.
TEST_F(ChatListViewModelTest, AStoryExpiryTimeOutOfTheOrdinaryNeverRebuildsTheStripOverAndOver) {
  struct Case {
    const char* name;
    QDateTime expiresAt;
  };
  // Fifty days are 4,320,000,000 ms, more than the 2,147,483,647 ms a 32-bit signed interval can
  // hold. An overflowed delay could fire at once and then again after each rebuild.
  const Case cases[] = {
      {"fifty days ahead", clock.nowUtc().addDays(50)},
      {"already past", clock.nowUtc().addSecs(-60)},
      {"unreadable", QDateTime()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoryItem story;
    story.id = "s1";
    story.authorUserId = "u2";
    story.createdAt = clock.nowUtc();
    story.expiresAt = c.expiresAt;
    source.buckets = {StoryBucket{"u2", "Борис", "", true, {story}}};
    auto screen = open();
    source.calls.clear();
    clock.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(source.count("storyBuckets:u1"), 0);
    clock.advance(24h);
    QCoreApplication::processEvents();
    // At most one rebuild in the day that follows: the far expiry may wake once to arm itself
    // again, while the other two have nothing to wait for.
    EXPECT_LE(source.count("storyBuckets:u1"), 1);
  }
}

TEST_F(ChatListViewModelTest, OpeningAChatSelectsItAndReloads) {
  source.chats = {screenChat("d1", "Анна")};
  auto screen = open();
  source.calls.clear();
  screen->openChat("d1");
  EXPECT_EQ(OpenChat::instance().selectedChatId(), "d1");
  // The title comes from the list's own summary, so the selection can show it without a further
  // lookup.
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Анна");
  EXPECT_EQ(source.count("list"), 1);
}

TEST_F(ChatListViewModelTest, Stories) {
  source.buckets = {StoryBucket{"u2", "Борис", "", true}, StoryBucket{"u3", "Вера", "/a.png", false}};
  services.name = "Я";
  auto screen = open();
  ASSERT_EQ(screen->storyBuckets().size(), 2);
  EXPECT_TRUE(source.calls.contains("storyBuckets:u1"));
  // The strip: the own circle, then the authors in order.
  StoryStripListModel& strip = *screen->storyStrip();
  const auto stripRow = [&](int row) {
    const QModelIndex index = strip.index(row);
    return QString::number(strip.data(index, StoryStripListModel::kindRole).toInt()) + ":" +
           strip.data(index, StoryStripListModel::authorDisplayNameRole).toString() + ":" +
           strip.data(index, StoryStripListModel::authorAvatarUrlRole).toString() + ":" +
           (strip.data(index, StoryStripListModel::hasUnseenRole).toBool() ? "unseen" : "seen");
  };
  ASSERT_EQ(strip.rowCount(), 3);
  EXPECT_EQ(stripRow(0), "0:::seen");
  // Fields are kind, name, avatar and seen state. Kind 0 is the own circle, which has no name or
  // avatar here; kind 1 is an author.
  EXPECT_EQ(stripRow(1), "1:Борис::unseen");
  EXPECT_EQ(stripRow(2), "1:Вера:/a.png:seen");

  source.calls.clear();
  // With two buckets the valid indexes are 0 and 1. Both 2 and -1 must return without opening the
  // viewer. The index counts buckets, not strip rows, so the own circle isn't included.
  runTask(screen->showStoryBucket(2));
  runTask(screen->showStoryBucket(-1));
  EXPECT_TRUE(source.calls.filter("viewer:").isEmpty());
  runTask(screen->showStoryBucket(1));
  EXPECT_EQ(source.calls.filter("viewer:"), (QStringList{"viewer:1:u1:Я"}));
  EXPECT_TRUE(source.calls.contains("storySync:u1"));  // reloaded after the viewer closed

  // A failed sync still rebuilds from memory; no active user changes nothing.
  source.failStorySync = true;
  source.buckets = {StoryBucket{"u2", "Борис", "", false}};
  // Unlike storiesStoreChanged, this signal syncs before it rebuilds, which is why a failing sync
  // matters here.
  emit source.storiesChanged();
  EXPECT_EQ(screen->storyBuckets().size(), 1);
  EXPECT_EQ(strip.rowCount(), 2);
  EXPECT_EQ(stripRow(1), "1:Борис::seen");
  services.activeUserId.reset();
  // Emptied so that a rebuild would be visible: the bucket that stays proves that the strip was
  // left alone without an active user.
  source.buckets.clear();
  emit source.storiesChanged();
  EXPECT_EQ(screen->storyBuckets().size(), 1);
  runTask(screen->showStoryBucket(0));
  // Without an active user the viewer is still opened, with "me" in place of the user id.
  EXPECT_EQ(source.calls.filter("viewer:").last(), "viewer:0:me:Я");
}

TEST_F(ChatListViewModelTest, PullToRefreshRunsTheFullPullAndAFailureKeepsTheRows) {
  source.chats = {screenChat("d1", "Анна")};
  auto screen = open();
  source.calls.clear();
  source.chats = {screenChat("d1", "Анна"), screenChat("d2", "Борис")};
  screen->refresh();
  // The anchored pattern keeps only these three names. A refresh first lists and enriches what is
  // there, then pulls, and lists and enriches again to show what the pull brought.
  EXPECT_EQ(source.calls.filter(QRegularExpression("^(list|pull|enrich)$")),
            (QStringList{"list", "enrich", "pull", "list", "enrich"}));
  EXPECT_EQ(screen->chats().size(), 2);
  EXPECT_FALSE(screen->refreshing());
}

TEST_F(ChatListViewModelTest, ALoadEndingAfterTheScreenClosedChangesNothing) {
  source.hold = {"list"};
  auto screen = open();
  HeldCall* listing = source.lastHeld("list");
  // Destroys the screen while its listing is still pending. The continuation must notice this
  // before it touches the screen or starts the next stage.
  screen.reset();
  source.calls.clear();
  listing->settle();
  EXPECT_TRUE(source.calls.isEmpty());  // no enrichment, no stories
  emit source.chatSynced(std::nullopt);
  EXPECT_TRUE(source.calls.isEmpty());
}

TEST(ChatListModelTest, RebuildsApplyByKeyWithoutReset) {
  ChatListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  int resets = 0;
  int changed = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Counts signals, not rows, so one signal covering several rows would add just one.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  const auto rows = [](const QStringList& keys, const QString& suffix = {}) {
    QList<ChatListRow> out;
    for (const QString& key : keys) {
      ChatListRow row;
      row.key = key;
      row.title = key + suffix;
      out.append(row);
    }
    return out;
  };
  const auto keys = [&] {
    QStringList out;
    for (const ChatListRow& row : model.rows()) out << row.key;
    return out;
  };
  // Each step starts from the rows the one before left: last row to the front, insert with
  // removals, reorder with a removal, empty, duplicates, swap. For a repeated key the first one
  // stays, so a, a, b gives a, b.
  const QList<QStringList> steps = {
      {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, {"a", "x", "c"}, {"c", "a"}, {},
      {"a", "a", "b"},      {"b", "a"},
  };
  for (const QStringList& step : steps) {
    model.setRows(rows(step));
    QStringList unique = step;
    unique.removeDuplicates();
    EXPECT_EQ(keys(), unique);
  }
  changed = 0;
  QList<ChatListRow> next = rows({"b", "a"});
  // Changes a field inside the chat while key, title and order stay the same, so exactly one row
  // differs and one dataChanged is expected.
  next[1].chat.title = "changed";
  model.setRows(next);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(resets, 0);
}

TEST(ArchivedChatsViewModelTest, LoadsOnSyncAndOnlyAnUnarchiveReloads) {
  OpenChat::clearDesktopSelection();
  FakeChatListSource source;
  ManualClock clock;
  source.hold = {"archived"};
  ArchivedChatsViewModel screen(source, clock);
  QAbstractItemModelTester tester(screen.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_TRUE(screen.loading());
  // Affects later calls only; the listing already held still waits for its settle().
  source.hold.clear();
  source.lastHeld("archived")->settle();
  EXPECT_FALSE(screen.loading());
  EXPECT_EQ(screen.rows()->rowCount(), 0);

  source.archived = {screenChat("a1", "Старый"), screenChat("a2", "Забытый")};
  // The event names a chat that isn't in the archive, and the list reloads all the same.
  emit source.chatSynced(QStringLiteral("other"));
  EXPECT_EQ(shape(*screen.rows()), (QStringList{"chat:Старый", "chat:Забытый"}));

  source.calls.clear();
  screen.longPress("a1");
  screen.sheetAnswer()->dismiss();
  QCoreApplication::processEvents();
  // A dismissed sheet makes no calls at all here, whereas the main list reloads even then.
  EXPECT_TRUE(source.calls.isEmpty());

  source.archived = {screenChat("a2", "Забытый")};
  screen.longPress("a1");
  screen.sheetAnswer()->answer(QStringLiteral("unarchive"));
  QCoreApplication::processEvents();
  // Unarchiving goes through the same "archive" call that the main list uses to archive, followed
  // by one reload.
  EXPECT_EQ(source.calls, (QStringList{"archive:a1", "archived"}));
  EXPECT_EQ(shape(*screen.rows()), (QStringList{"chat:Забытый"}));

  screen.openChat("a2");
  EXPECT_EQ(OpenChat::instance().selectedChatId(), "a2");
  OpenChat::clearDesktopSelection();
}

// TZ belongs to the whole process, so the old value is put back at the end. The checks use EXPECT,
// which lets a failing case still reach that step.
TEST(ChatTimeLabelTest, LabelsByLocalCalendarDay) {
  // Berlin moved its clocks forward on 29 March 2026: that day had 23 hours.
  const QByteArray oldTz = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  // Built after tzset(), because a QDateTime from a date and time without a zone is read as local
  // time.
  const QDateTime now(QDate(2026, 3, 30), QTime(10, 0));
  struct Case {
    std::optional<QDateTime> t;
    std::optional<QString> label;
  };
  // The epoch itself and earlier times count as no time and give no label. Today shows the hour,
  // yesterday a word, another day of this year day and month, and another year the full date with
  // two year digits.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {QDateTime::fromMSecsSinceEpoch(0), std::nullopt},
      {QDateTime::fromMSecsSinceEpoch(-1000), std::nullopt},
      {QDateTime(QDate(2026, 3, 30), QTime(9, 5)), "09:05"},
      {QDateTime(QDate(2026, 3, 30), QTime(0, 0)), "00:00"},
      // Midnight today minus 24 hours is 28 March 23:00 here; the previous
      // calendar day is still the 29th.
      {QDateTime(QDate(2026, 3, 29), QTime(0, 30)), "Вчера"},
      {QDateTime(QDate(2026, 3, 28), QTime(23, 30)), "28 мар."},
      {QDateTime(QDate(2026, 5, 1), QTime(12, 0)), "1 мая"},  // the future, not today
      {QDateTime(QDate(2025, 12, 31), QTime(23, 0)), "31.12.25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t ? c.t->toString(Qt::ISODate).toStdString() : "none");
    EXPECT_EQ(formatChatTime(c.t, now), c.label);
  }
  // A null value means TZ was not set at all. Writing it back as an empty string would leave the
  // variable set, which is a different state for tzset().
  if (oldTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", oldTz);
  }
  tzset();
}
