// The stories screens over the service registry against the loopback
// server: the list with its sections, signature bars, own status and menu;
// the viewer's timing, view marks (a failed one never holds a story back),
// own viewers and forwarding that reports only what went out; the
// composer's single publish while busy, video clips and camera fallback.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>

#include "app/chats_repository_list_source.h"
#include "app/registry_stories_source.h"
#include "app/services/app_services_fixture.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "features/stories/statuses_repository.h"
#include "support/test_media.h"
#include "tests/ui/support/ui_harness.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/stories/statuses_view_model.h"
#include "ui/stories/story_composer_view_model.h"
#include "ui/stories/story_viewer_view_model.h"

namespace lumex::test {
namespace {

// Signs Анна in on the service registry and gives her a peer, Борис, who acts through an API
// client of his own. The server runs in the same process, so tests read its store directly to see
// what really arrived instead of trusting what a screen believes. QML pages get the stories source
// through windowScreens(), while view models built in a test take it in their constructor.
class StoriesScreens : public AppServicesFixture {
 protected:
  // The order matters: the base provides server and services, Анна's id is known only after
  // sign-in, and seedPeer() opens a chat with her phone number, so she has to be there first.
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    annaId = aDevices[0]->userId;
    boris = seedPeer(bPhone, "Борис");
    source = std::make_unique<RegistryStoriesSource>(*services, windowRouter());
    windowScreens().storyScreens = source.get();
  }
  // Takes things down from user to used: the scene before the source its page works with, the
  // shared pointer before the object it points to, and the services last. Router and notifier are
  // shared by the process, so they are emptied for the next test.
  void TearDown() override {
    scene.reset();
    windowScreens().storyScreens = nullptr;
    source.reset();
    windowRouter().reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    AppServicesFixture::TearDown();
  }

  // A user with one registered device who shares a direct chat with Анна.
  std::unique_ptr<E2eeDevice> seedPeer(const QString& phone, const char* name) {
    // Creates the user straight in the server core, without the sign-up flow; the answer carries
    // the ids and the access token the device needs.
    const Json seeded = testserver::TestControlRoutes::seedUser(
        server->core(), Json{{"phone", phone.toStdString()}, {"displayName", name}, {"devices", 1}});
    auto device = std::make_unique<E2eeDevice>(server->baseUrl(), clock, textForm(seeded["user"], "id"),
                                               textForm(seeded["devices"][0], "id"),
                                               textForm(seeded["devices"][0], "accessToken"));
    registerDevice(*device);
    runTask(device->api->createDirectChat(aPhone));
    return device;
  }
  // Goes through the author's own client, past Анна's repository, so she sees the story only after
  // her side asks the server.
  QString publishText(E2eeDevice& author, const QString& text) {
    const Json story = runTask(author.api->createStory(QStringLiteral("text"), text, std::nullopt,
                                                       std::nullopt, std::nullopt, QStringLiteral("oneDay")));
    return textForm(story, "id");
  }
  StatusesRepository& statuses() { return services->statusesRepository(); }
  // The list call returns directly and asks nobody, so the sync has to run first. The result is a
  // snapshot: later views or stories need another call.
  QList<StoryBucket> syncedBuckets() {
    runTask(statuses().syncFromServer(annaId));
    return statuses().listStoryBuckets(annaId, annaId);
  }
  // at() throws for an unknown id, so a wrong id fails loudly instead of passing as zero viewers.
  int serverViewers(const QString& storyId) {
    return int(server->core().store.stories.at(storyId).viewers.size());
  }
  // Counted in the server's store, so a story removed only on the client would still show up.
  int storiesOf(const QString& userId) {
    int count = 0;
    for (const auto& [id, story] : server->core().store.stories)
      count += story.authorUserId == userId ? 1 : 0;
    return count;
  }
  // Moves the viewer's time by hand. The tests set the real timer to one hour so that it does not
  // fire during a run; one call stands for 50 ms, a hundredth of a text story.
  static void ticks(StoryViewerViewModel& viewer, int count) {
    for (int i = 0; i < count; ++i) viewer.tick();
  }

  const QString bPhone = QStringLiteral("+79990000002");
  QString annaId;
  std::unique_ptr<E2eeDevice> boris;
  std::unique_ptr<RegistryStoriesSource> source;
  // Filled only by the page tests; in the others it stays null, which reset() in TearDown accepts.
  std::unique_ptr<QmlScene> scene;
};

// ---- The stories list ----

TEST_F(StoriesScreens, ListShowsUnseenAuthorsFirstAndTheOwnStatusInLocalTime) {
  // Times are shown in the computer's zone: Moscow here, UTC+3 all year.
  const QByteArray zone = qgetenv("TZ");
  // POSIX offsets are written with the sign reversed: "MSK-3" is three hours ahead of UTC, so
  // 10:00 UTC reads 13:00. The C library picks the change up at tzset().
  qputenv("TZ", "MSK-3");
  tzset();
  // A guard, because a failed ASSERT returns from the body early and the zone would otherwise stay
  // changed for later tests. An empty old value is restored by unsetting the variable.
  auto restoreZone = qScopeGuard([&] {
    if (zone.isEmpty())
      qunsetenv("TZ");
    else
      qputenv("TZ", zone);
    tzset();
  });
  auto vera = seedPeer(QStringLiteral("+79990000003"), "Вера");
  publishText(*boris, QStringLiteral("раз"));
  publishText(*boris, QStringLiteral("два"));
  const QString veraStory = publishText(*vera, QStringLiteral("привет"));
  runTask(vera->api->markStoryViewed(veraStory));  // her own view counts for nothing
  // Makes Анна a viewer directly in the store, without a request from her side. The second member
  // is the view time in microseconds, which the list checks below do not look at.
  server->core().store.stories.at(veraStory).viewers.append({annaId, 0});

  // Built after the stories are published, so the page's first load already finds them.
  scene = std::make_unique<QmlScene>(QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Stories
ApplicationWindow {
    width: 480; height: 720; visible: true
    StatusesPage { objectName: "page"; anchors.fill: parent }
}
)"));
  ASSERT_TRUE(scene->window) << scene->error.toStdString();
  // Found by type below the page, so the test acts on the same model the page shows.
  auto* screen = scene->item("page")->findChild<StatusesViewModel*>();
  ASSERT_TRUE(screen);
  // Four rows are two section headers with one author under each.
  ASSERT_TRUE(waitUntil([&] { return screen->rows()->rows().size() == 4; }));
  const auto& rows = screen->rows()->rows();
  EXPECT_EQ(rows[0].title, QStringLiteral("Недавние обновления"));
  EXPECT_EQ(rows[1].title, QStringLiteral("Борис"));
  EXPECT_EQ(rows[1].unseenCount, 2);
  EXPECT_EQ(rows[1].bars, QList<int>({7, 5, 3}));
  EXPECT_EQ(rows[2].title, QStringLiteral("Просмотренные"));
  EXPECT_EQ(rows[3].title, QStringLiteral("Вера"));
  EXPECT_FALSE(rows[3].hasUnseen);
  // With nothing unseen the bars are level, against 7, 5, 3 for Борис's two unseen stories.
  EXPECT_EQ(rows[3].bars, QList<int>({3, 3, 3}));
  EXPECT_EQ(screen->ownSubtitle(), QStringLiteral("Нажмите, чтобы добавить обновление"));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("stories_list"));

  // Without own stories the menu's "Кто смотрел" and "Удалить последнюю" do nothing.
  runTask(screen->showMyStoriesViews());
  // That runTask() came back at all is part of the check: with an own story the task waits for an
  // answer to its sheet, as further down.
  EXPECT_FALSE(screen->ownViewsAnswer());
  runTask(screen->deleteLast());

  StatusesRepository::PublishRequest own;
  own.authorUserId = annaId;
  own.text = QStringLiteral("мой статус");
  runTask(statuses().publishStory(own));
  // The story was published through the repository and not the screen, so the model is asked to
  // load again.
  runTask(screen->reload());
  ASSERT_EQ(screen->myStories().size(), 1);
  const QDateTime created = screen->myStories()[0].createdAt.toUTC();
  // The expected label is worked out from UTC plus three hours, apart from the zone conversion
  // under test. addSecs() carries the date too: 22:30 on the 5th becomes 01:30 on the 6th.
  EXPECT_EQ(screen->ownSubtitle(), QStringLiteral("1 сторис · ") +
                                       created.addSecs(3 * 3600).toString(QStringLiteral("dd.MM HH:mm")));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("stories_list_own"));

  // Борис views it; the own views sheet counts him and shows him by name.
  const QString ownId = screen->myStories()[0].id;
  runTask(boris->api->markStoryViewed(ownId));
  // Kept pending on purpose, since the task waits for the user twice. Answering the first sheet
  // with a story id brings up that story's viewers, and dismissing the second lets the task end;
  // running it to completion here would wait for answers nobody gives.
  auto views = screen->showMyStoriesViews();
  ASSERT_TRUE(waitUntil([&] { return screen->ownViewsAnswer() != nullptr; }));
  ASSERT_EQ(screen->ownViews()->rows().size(), 1);
  EXPECT_EQ(screen->ownViews()->rows()[0].title, QStringLiteral("мой статус"));
  EXPECT_EQ(screen->ownViews()->rows()[0].subtitle, QStringLiteral("Просмотров: 1"));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("stories_own_views"));
  screen->ownViewsAnswer()->answer(ownId);
  ASSERT_TRUE(waitUntil([&] { return screen->viewersAnswer() != nullptr; }));
  ASSERT_EQ(screen->viewers()->rows().size(), 1);
  EXPECT_EQ(screen->viewers()->rows()[0].title, QStringLiteral("Борис"));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("stories_viewers_sheet"));
  screen->viewersAnswer()->dismiss();
  runTask(std::move(views));

  // "Удалить последнюю" deletes it on the server: the next sync keeps it gone.
  runTask(screen->deleteLast());
  EXPECT_TRUE(screen->myStories().isEmpty());
  // Checked on the server, as the empty list above could come from a deletion on the client alone.
  EXPECT_EQ(storiesOf(annaId), 0);
  EXPECT_EQ(screen->ownSubtitle(), QStringLiteral("Нажмите, чтобы добавить обновление"));
}

// ---- The viewer ----

TEST_F(StoriesScreens, ViewerRunsThroughTheBucketsAndMarksEachStoryOnce) {
  const QString first = publishText(*boris, QStringLiteral("раз"));
  // A body starting with "fileId:" stands for a file, and the viewer is expected to show no text
  // for it.
  const QString second = publishText(*boris, QStringLiteral("fileId:x"));
  auto vera = seedPeer(QStringLiteral("+79990000003"), "Вера");
  const QString veras = publishText(*vera, QStringLiteral("привет"));
  const QList<StoryBucket> buckets = syncedBuckets();
  ASSERT_EQ(buckets.size(), 2);
  // Вера published last and comes first, which puts Борис at index 1 with no bucket after him.
  ASSERT_EQ(buckets[0].authorDisplayName, QStringLiteral("Вера"));

  StoryViewerViewModel viewer(source.get());
  // One hour in milliseconds: the timer stays quiet and only ticks() moves the story on.
  viewer.setTickInterval(3600 * 1000);
  QSignalSpy finished(&viewer, &StoryViewerViewModel::finished);
  viewer.setBuckets(buckets);
  viewer.setProperty("initialBucketIndex", 1);
  viewer.setProperty("myUserId", annaId);
  viewer.setProperty("myDisplayName", QStringLiteral("Анна"));
  // Called after the buckets, start index and account are set, because it shows a story at once
  // and sends its view mark.
  viewer.start();
  EXPECT_EQ(viewer.authorName(), QStringLiteral("Борис"));
  EXPECT_EQ(viewer.positionText(), QStringLiteral("1/2"));
  EXPECT_EQ(viewer.text(), QStringLiteral("раз"));
  // The mark travels while the story is already on screen, so the server's count is polled.
  ASSERT_TRUE(waitUntil([&] { return serverViewers(first) == 1; }));
  EXPECT_FALSE(viewer.isOwnStory());

  // A text story runs 5 s: 100 ticks of 50 ms; holding stops its time.
  ticks(viewer, 40);
  viewer.hold();
  ticks(viewer, 100);
  // 40 of 100 ticks give 0.4, and the 100 ticks during the hold add nothing. The tolerance absorbs
  // rounding from adding small steps.
  EXPECT_NEAR(viewer.progress(), 0.4, 1e-6);
  viewer.release();
  // 40 + 59 = 99 ticks, one short of the end; the next single tick moves on to the second story.
  ticks(viewer, 59);
  EXPECT_EQ(viewer.storyIndex(), 0);
  ticks(viewer, 1);
  EXPECT_EQ(viewer.storyIndex(), 1);
  EXPECT_EQ(viewer.text(), QString()) << "a file reference is no text";
  ASSERT_TRUE(waitUntil([&] { return serverViewers(second) == 1; }));
  // After Борис's last story the viewer closes: no bucket follows.
  ticks(viewer, 100);
  EXPECT_EQ(finished.size(), 1);
  // Вера's bucket lies before the start index, so her story was not shown and must have no view.
  EXPECT_EQ(serverViewers(veras), 0);

  // Shown again from Вера's bucket, each story is marked once per account.
  StoryViewerViewModel again(source.get());
  again.setTickInterval(3600 * 1000);
  again.setBuckets(syncedBuckets());
  again.setProperty("myUserId", annaId);
  // No start index is set this time, so the showing begins with the first bucket, Вера's.
  again.start();
  ASSERT_TRUE(waitUntil([&] { return serverViewers(veras) == 1; }));
  // Вера has a single story, so one step crosses into Борис's bucket.
  again.next();
  EXPECT_EQ(again.authorName(), QStringLiteral("Борис"));
  processEvents();
  // Requests are counted instead of viewers: a repeated mark by the same account could leave the
  // viewer count at one and go unnoticed.
  EXPECT_EQ(requestCount("POST", QStringLiteral("/v1/stories/") + first + QStringLiteral("/view")), 1);

  // A slow upward or downward drag does nothing; a fast downward one closes.
  QSignalSpy closed(&again, &StoryViewerViewModel::finished);
  // Faster than the drag that closes below, yet upward, so direction counts as well as speed. Of
  // the downward ones 400 is too slow and 600 is enough.
  again.fling(-900);
  again.fling(400);
  EXPECT_EQ(closed.size(), 0);
  again.fling(600);
  EXPECT_EQ(closed.size(), 1);
  again.next();
  EXPECT_EQ(again.authorName(), QStringLiteral("Борис")) << "nothing moves once closing";
}

// The author's name holds a right-to-left override: it reverses nothing.
TEST_F(StoriesScreens, ViewerLetsNoOverrideInTheAuthorsNameReverseWhatFollows) {
  publishText(*boris, QStringLiteral("раз"));
  QList<StoryBucket> buckets = syncedBuckets();
  ASSERT_EQ(buckets.size(), 1);
  // Changes only the local copy of the bucket; U+202E would turn the text after it right to left.
  buckets[0].authorDisplayName = QStringLiteral("Борис \u202Eвокин");
  StoryViewerViewModel viewer(source.get());
  viewer.setTickInterval(3600 * 1000);
  viewer.setBuckets(buckets);
  viewer.setProperty("myUserId", annaId);
  viewer.start();
  // The override is dropped and the name is wrapped in U+2068 and U+2069, a directional isolate,
  // so its direction cannot affect the text beside it.
  EXPECT_EQ(viewer.authorName(), QStringLiteral("\u2068Борис вокин\u2069"));
}

TEST_F(StoriesScreens, AFailedViewMarkStillShowsTheStory) {
  const QString id = publishText(*boris, QStringLiteral("раз"));
  const QList<StoryBucket> buckets = syncedBuckets();
  // Set before start(), which sends the mark; the path names this one story, so other requests
  // still work.
  failPath("POST", QStringLiteral("/v1/stories/") + id + QStringLiteral("/view"), 503, "unavailable");

  StoryViewerViewModel viewer(source.get());
  viewer.setTickInterval(3600 * 1000);
  viewer.setBuckets(buckets);
  viewer.setProperty("myUserId", annaId);
  viewer.start();
  // The mark fails on the server while the story is already shown.
  ASSERT_TRUE(waitUntil([&] { return !viewer.loading(); }));
  // A rejected mark changes nothing on screen that could be waited for, so a fixed pause gives the
  // request time to come back before the zero is checked.
  QTest::qWait(300);
  EXPECT_EQ(serverViewers(id), 0);
  EXPECT_TRUE(viewer.timerRunning());
  ticks(viewer, 10);
  EXPECT_NEAR(viewer.progress(), 0.1, 1e-6);
  EXPECT_TRUE(statuses().listStoryBuckets(annaId, annaId)[0].hasUnseen) << "not counted as seen";

  // The next showing tries again and counts.
  clearFaults();
  StoryViewerViewModel again(source.get());
  again.setTickInterval(3600 * 1000);
  // The earlier snapshot can be used again, because the failed mark left the story unseen.
  again.setBuckets(buckets);
  again.setProperty("myUserId", annaId);
  again.start();
  ASSERT_TRUE(waitUntil([&] { return serverViewers(id) == 1; }));
}

TEST_F(StoriesScreens, OwnStoriesShowWhoViewedThemAndAreNeverMarked) {
  StatusesRepository::PublishRequest own;
  own.authorUserId = annaId;
  own.text = QStringLiteral("мой");
  runTask(statuses().publishStory(own));
  // Built by hand around Анна's own stories. The author id equals the viewer's "myUserId", which
  // is what makes isOwnStory() true below.
  StoryBucket mine{annaId, QStringLiteral("Анна"), QString(), false, statuses().listMyStories(annaId)};
  const QString id = mine.stories[0].id;

  StoryViewerViewModel viewer(source.get());
  viewer.setTickInterval(3600 * 1000);
  viewer.setBuckets({mine});
  viewer.setProperty("myUserId", annaId);
  viewer.start();
  EXPECT_TRUE(viewer.isOwnStory());
  // The task stays pending while its sheet is open, so the sheet is awaited and dismissed before
  // runTask(). It opens even with no viewers, as an empty list.
  auto empty = viewer.loadViewers();
  ASSERT_TRUE(waitUntil([&] { return viewer.viewersAnswer() != nullptr; }));
  EXPECT_EQ(viewer.viewers()->rowCount(), 0);
  viewer.viewersAnswer()->dismiss();
  runTask(std::move(empty));

  runTask(boris->api->markStoryViewed(id));
  // Asked for again after Борис's view, so the second sheet has to bring the new viewer instead of
  // the earlier empty answer.
  auto one = viewer.loadViewers();
  ASSERT_TRUE(waitUntil([&] { return viewer.viewersAnswer() != nullptr; }));
  ASSERT_EQ(viewer.viewers()->rows().size(), 1);
  EXPECT_EQ(viewer.viewers()->rows()[0].title, QStringLiteral("Борис"));
  // The server keeps the view time in microseconds, so 5,000,000 becomes 5,000 ms. The label comes
  // from the sheet's own helper, which makes the check independent of the zone.
  EXPECT_EQ(viewer.viewers()->rows()[0].subtitle,
            StorySheetListModel::timeLabel(QDateTime::fromMSecsSinceEpoch(
                server->core().store.stories.at(id).viewers[0].second / 1000)));
  viewer.viewersAnswer()->dismiss();
  runTask(std::move(one));
  // Борис's mark uses the same path, so a mark sent for Анна's own viewing would make this two.
  EXPECT_EQ(requestCount("POST", QStringLiteral("/v1/stories/") + id + "/view"), 1) << "Борис's only";
}

TEST_F(StoriesScreens, ForwardSaysSentOnlyOnceTheMessageWentOut) {
  // The id serves twice: as the answer given to the picker and in the path of the message request.
  const QString chatId =
      runTask(services->chatsRepository().groups().openOrCreateDirectChat(QStringLiteral("Борис"), bPhone));
  publishText(*boris, QStringLiteral("новость"));
  ChatsRepositoryListSource chats(services->chatsRepository());
  // The viewer gets only a pointer to the picker, so the picker is declared first and destroyed
  // after it.
  PickChatViewModel picker(chats, clock);
  StoryViewerViewModel viewer(source.get());
  viewer.setTickInterval(3600 * 1000);
  QSignalSpy snacks(&viewer, &StoryViewerViewModel::snack);
  viewer.setBuckets(syncedBuckets());
  viewer.setProperty("myUserId", annaId);
  viewer.setPicker(&picker);
  viewer.start();

  // Plays one forward from opening the picker to the end of the task. A failed ASSERT leaves only
  // the lambda, so the snack counts after each call are what stop the test.
  const auto forwardTo = [&](const QString& chat) {
    auto task = viewer.forwardCurrent();
    ASSERT_TRUE(waitUntil([&] { return picker.chatAnswer() != nullptr; }));
    EXPECT_EQ(picker.chatSheetTitle(), QStringLiteral("Переслать сторис в чат"));
    // The story's time stands while the picker is open: it neither runs
    // out nor closes the viewer under it.
    EXPECT_TRUE(viewer.paused());
    const double progress = viewer.progress();
    // Ten times the 100 ticks a text story lasts: a clock still running would have finished the
    // story and closed the viewer.
    ticks(viewer, 1000);
    EXPECT_EQ(viewer.progress(), progress);
    picker.chatAnswer()->answer(chat);
    runTask(std::move(task));
    EXPECT_FALSE(viewer.paused());
  };
  const QString messages = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  forwardTo(chatId);
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), QStringLiteral("Сторис переслана"));
  EXPECT_EQ(requestCount("POST", messages), 1);

  // The same chat and path now fail, so the only difference from the first forward is the server's
  // answer.
  failPath("POST", messages, 500, "internal_error");
  forwardTo(chatId);
  ASSERT_EQ(snacks.size(), 2);
  EXPECT_EQ(snacks[1][0].toString(), QStringLiteral("Не удалось переслать сторис"));
}

// ---- The composer ----

TEST_F(StoriesScreens, ComposerPublishesOnceWhileBusy) {
  StoryComposerViewModel composer(source.get());
  QSignalSpy finished(&composer, &StoryComposerViewModel::finished);
  EXPECT_FALSE(composer.canPublish());
  composer.setText(QStringLiteral("   "));
  EXPECT_FALSE(composer.canPublish()) << "blanks only";
  // The blanks around the word are cut on publishing: the server's copy below is "Привет".
  composer.setText(QStringLiteral("  Привет  "));
  EXPECT_TRUE(composer.canPublish());
  auto first = composer.publishStory();
  EXPECT_TRUE(composer.busy());
  EXPECT_FALSE(composer.canPublish());
  // publishStory() sets busy before its first wait, so this call already finds it set. Both tasks
  // are run to their end, and still only one story and one finished signal may result.
  auto second = composer.publishStory();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(storiesOf(annaId), 1);
  EXPECT_EQ(finished.size(), 1);
  // Taking the first entry is enough, since the store was just found to hold one story of Анна's
  // and no one else has published.
  const auto& story = server->core().store.stories.begin()->second;
  EXPECT_EQ(story.fields["textBody"], "Привет");
  EXPECT_EQ(story.fields["visibilityDuration"], "oneDay");
}

TEST_F(StoriesScreens, ComposerCutsAVideoIntoClipsAndSaysWhatItCannotTake) {
  // Pairs of start and length, at most 60 seconds long: 150 gives 0+60, 60+60 and 120+30. Exactly
  // 60 leaves no empty tail, 61 leaves a clip of one second, and 0 still gives one clip of a
  // second instead of none.
  const std::vector<std::pair<int, QList<std::pair<int, int>>>> plans = {
      {150, {{0, 60}, {60, 60}, {120, 30}}}, {60, {{0, 60}}}, {61, {{0, 60}, {60, 1}}}, {0, {{0, 1}}}};
  for (const auto& [seconds, clips] : plans)
    EXPECT_EQ(StoryComposerViewModel::clipPlan(seconds), clips) << seconds;

  QTemporaryDir dir;
  const QString video = dir.filePath(QStringLiteral("walk.mp4"));
  TestMedia::Video walk;
  // 45 frames at 15 per second make 3 seconds, the value expected for videoSeconds() and for the
  // clip's length below.
  walk.frames = 45;
  walk.size = {160, 120};
  walk.framesPerSecond = 15;
  QString error;
  ASSERT_FALSE(TestMedia::mp4Video(video, walk, &error).isEmpty()) << error.toStdString();
  StoryComposerViewModel composer(source.get());
  QSignalSpy snacks(&composer, &StoryComposerViewModel::snack);
  composer.setText(QStringLiteral("останется"));
  composer.setKind(QStringLiteral("video"));
  composer.takeWithCamera();
  ASSERT_EQ(snacks.size(), 1);
  // Which message comes depends on whether the machine running the test has a camera, so both are
  // accepted.
  EXPECT_TRUE(snacks[0][0].toString() == QStringLiteral("Камера не найдена") ||
              snacks[0][0].toString() == QStringLiteral("Не удалось снять видео"));
  // A path that does not exist must be reported and leave the composer without media.
  runTask(composer.takeFile(dir.filePath(QStringLiteral("gone.mp4"))));
  EXPECT_EQ(snacks.last()[0].toString(), QStringLiteral("Файл не найден"));
  EXPECT_TRUE(composer.mediaPath().isEmpty());
  runTask(composer.takeFile(video));
  ASSERT_EQ(composer.mediaPath(), video);
  EXPECT_EQ(composer.videoSeconds(), 3);
  // Switching to text drops the media; the text stays.
  composer.setKind(QStringLiteral("text"));
  EXPECT_TRUE(composer.mediaPath().isEmpty());
  EXPECT_EQ(composer.text(), QStringLiteral("останется"));
  composer.setKind(QStringLiteral("video"));
  // The switch to text dropped the file, so it has to be taken again before publishing.
  runTask(composer.takeFile(video));
  composer.setDurationIndex(3);
  runTask(composer.publishStory());
  // Three seconds fit in one clip, so exactly one story is expected, starting at 0.
  ASSERT_EQ(storiesOf(annaId), 1);
  const auto& clip = server->core().store.stories.begin()->second;
  EXPECT_EQ(clip.fields["contentType"], "video");
  EXPECT_EQ(clip.fields["clipStartSec"], 0);
  EXPECT_EQ(clip.fields["clipDurationSec"], 3);
  EXPECT_FALSE(clip.fields.contains("textBody")) << "a video goes without the text";
  EXPECT_EQ(clip.fields["visibilityDuration"], "oneWeek");
}

TEST_F(StoriesScreens, ComposerPageShowsThePickedPhoto) {
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("sea.png"));
  ASSERT_FALSE(TestMedia::image(photo, {640, 480}, QColor(40, 120, 200)).isEmpty());
  scene = std::make_unique<QmlScene>(QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Stories
ApplicationWindow {
    width: 480; height: 720; visible: true
    StoryComposerPage { objectName: "page"; anchors.fill: parent }
}
)"));
  ASSERT_TRUE(scene->window) << scene->error.toStdString();
  // The page's own model: changes made on it here show in the window.
  auto* composer = scene->item("page")->findChild<StoryComposerViewModel*>();
  ASSERT_TRUE(composer);
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("story_composer_text"));
  composer->setKind(QStringLiteral("image"));
  // Checked before a file is taken, while the image kind has nothing to preview.
  EXPECT_TRUE(scene->item("storyNoMedia")->isVisible());
  runTask(composer->takeFile(photo));
  // In Qt Quick's Image, status 1 is Ready. Loading may finish later, so it is polled; a file that
  // cannot be decoded ends in Error, and the wait fails.
  ASSERT_TRUE(waitUntil([&] { return scene->item("storyPhotoPreview")->property("status").toInt() == 1; }));
  // No text was entered, so the photo alone must be enough to publish.
  EXPECT_TRUE(scene->item("storyPublish")->isEnabled());
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("story_composer_photo"));
}

}  // namespace
}  // namespace lumex::test
