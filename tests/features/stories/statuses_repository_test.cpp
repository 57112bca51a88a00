// The stories repository against the loopback server, on one stopped clock
// that both share: expiry at the server's limit, author buckets, views once
// per account, failed marks, deletion on the server and publishing.
#include "features/stories/statuses_repository.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "platform/app_directories.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

namespace lumex::test {
namespace {

// Runs the story repositories of three devices against a test server inside the test process. A
// story enters either through seedStory, which writes the server's store directly, or through
// publishStory; syncFromServer then brings it to a device, and the lists are computed from what
// that device holds. Since the server and the repositories read the same manual clock, a test
// moves time by hand and checks both sides at exact moments. Times in the store are microseconds,
// so seconds are multiplied by this constant.
constexpr qint64 kSecond = 1'000'000;

// One signed-in device with its own repository.
struct Device {
  // The members are built in the order of their declaration, not of this list, and the later ones
  // take the earlier ones as arguments: api before korvo, korvo before uploads and cache. The
  // token is captured by value, so the provider keeps its own copy.
  Device(testserver::TestServer& server, Clock& clock, const QString& token, const QString& folder)
      : api(server.baseUrl().toString(),
            [token]() -> QCoro::Task<std::optional<QString>> { co_return token; }),
        korvo(api),
        uploads(korvo, api),
        cache(korvo, api, secure, AppDirectories::under(folder)),
        repository(&korvo, &uploads, cache, clock) {}

  InMemorySecureStorage secure;
  ApiClient api;
  KorvoApi korvo;
  MediaUploadService uploads;
  MediaFileCache cache;
  StatusesRepository repository;
};

class StatusesRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testserver::TestServerOptions options;
    // Both sides must share this clock; with a server on real time, advancing it would expire
    // stories on the device only.
    options.clock = &clock;
    server = std::make_unique<testserver::TestServer>(options);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the server
    // and devices without further checks.
    ASSERT_TRUE(server->start());
    auto& store = server->core().store;
    anna = store.createUser(QStringLiteral("+79990000001"), QStringLiteral("Анна")).id;
    boris = store.createUser(QStringLiteral("+79990000002"), QStringLiteral("Борис")).id;
    vera = store.createUser(QStringLiteral("+79990000003"), QStringLiteral("Вера")).id;
    // anna shares a direct chat with each of the others, while boris and vera have none together.
    // The bucket test relies on vera's stories not reaching boris.
    for (const QString& peer : {boris, vera}) {
      testserver::ChatRecord chat;
      chat.id = QStringLiteral("direct_") + peer;
      chat.type = QStringLiteral("direct");
      chat.memberUserIds = {anna, peer};
      store.chats.emplace(chat.id, chat);
    }
    annaPc = device(anna);
    annaLaptop = device(anna);
    borisPc = device(boris);
  }

  // The server's store issues the token, and the running number gives each device its own folder,
  // so one device's cached files cannot satisfy another.
  std::unique_ptr<Device> device(const QString& userId) {
    const QString token = server->core().store.createDevice(userId, QStringLiteral("pc")).token;
    return std::make_unique<Device>(*server, clock, token, folder.filePath(QString::number(++devices)));
  }

  // A story stored on the server as if `author` had published it `agoSeconds`
  // before now, for a day.
  QString seedStory(const QString& author, qint64 agoSeconds,
                    const QString& text = QStringLiteral("Привет")) {
    // The story goes straight into the server's store, and a device sees it only after a sync. Its
    // end is counted from the creation time, not from now: with agoSeconds 3600 it has 86400 -
    // 3600 = 82800 seconds left.
    testserver::StoryRecord story;
    story.id = QStringLiteral("s_%1").arg(++stories);
    story.authorUserId = author;
    story.fields["contentType"] = "text";
    story.fields["textBody"] = text.toStdString();
    story.createdMicros = clock.nowMicros() - agoSeconds * kSecond;
    story.expiresMicros = story.createdMicros + 86400 * kSecond;
    server->core().store.stories.emplace(story.id, story);
    return story.id;
  }
  QStringList ids(const QList<StoryItem>& items) {
    QStringList out;
    for (const StoryItem& item : items) out << item.id;
    return out;
  }
  // Counts over the whole log and thus over the devices together, which lets a test show that the
  // laptop sent nothing.
  int viewRequests() {
    int count = 0;
    for (const auto& entry : server->core().store.requestLog) count += entry.path.endsWith("/view") ? 1 : 0;
    return count;
  }
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile file(path);
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns a QString.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // Starts at the present time, in milliseconds times 1000. The clock, the folder and the server
  // are declared before the devices that use them, because members are destroyed in reverse order.
  ManualClock clock{QDateTime::currentMSecsSinceEpoch() * 1000};
  QTemporaryDir folder;
  std::unique_ptr<testserver::TestServer> server;
  QString anna, boris, vera;
  std::unique_ptr<Device> annaPc, annaLaptop, borisPc;
  int devices = 0;
  int stories = 0;
};

TEST_F(StatusesRepositoryTest, AStoryLastsUntilExactlyTheServersLimit) {
  seedStory(boris, 0);
  runTask(annaPc->repository.syncFromServer(anna));
  ASSERT_EQ(annaPc->repository.listStoryBuckets(anna, anna).size(), 1);

  // One second before its end it is still shown, without a new sync.
  clock.advance(std::chrono::seconds(86400 - 1));
  EXPECT_EQ(annaPc->repository.listStoryBuckets(anna, anna).size(), 1);
  // At its end it is gone from the lists, and the server no longer sends it.
  clock.advance(std::chrono::seconds(1));
  // No sync happened since the last check, so the repository itself compares the end with the
  // clock, and the exact end no longer counts as alive.
  EXPECT_TRUE(annaPc->repository.listStoryBuckets(anna, anna).isEmpty());
  runTask(annaPc->repository.syncFromServer(anna));
  EXPECT_TRUE(annaPc->repository.stories().isEmpty());
  clock.advance(std::chrono::seconds(1));
  runTask(annaPc->repository.syncFromServer(anna));
  EXPECT_TRUE(annaPc->repository.listStoryBuckets(anna, anna).isEmpty());

  // Own stories expire the same way.
  seedStory(anna, 86400 - 1);
  runTask(annaPc->repository.syncFromServer(anna));
  ASSERT_EQ(annaPc->repository.listMyStories(anna).size(), 1);
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(annaPc->repository.listMyStories(anna).isEmpty());
}

TEST_F(StatusesRepositoryTest, BucketsPutUnseenAuthorsFirstThenTheNewest) {
  // Вера: three stories, the newest 1 min ago, all seen; Борис: one unseen
  // story an hour old, and an older seen one.
  const QString veraMiddle = seedStory(vera, 600, QStringLiteral("10:00"));
  // Seeded as middle, oldest, newest, so the expected order cannot come from the order of
  // insertion.
  const QString veraOldest = seedStory(vera, 1200, QStringLiteral("09:00"));
  const QString veraNewest = seedStory(vera, 60, QStringLiteral("11:00"));
  const QString borisOld = seedStory(boris, 7200);
  const QString borisUnseen = seedStory(boris, 3600);
  auto& store = server->core().store.stories;
  for (const QString& id : {veraMiddle, veraOldest, veraNewest, borisOld}) {
    // Views are written on the server; anna's device learns of them through the sync below.
    store.at(id).viewers.append({anna, clock.nowMicros()});
  }
  // Вера's oldest story carries the name the bucket shows.
  server->core().store.user(vera)->displayName = QStringLiteral("Вера П.");
  runTask(annaPc->repository.syncFromServer(anna));

  QList<StoryBucket> buckets = annaPc->repository.listStoryBuckets(anna, anna);
  ASSERT_EQ(buckets.size(), 2);
  // Being unseen outweighs age: boris's last story is 3600 seconds old, vera's only 60.
  EXPECT_EQ(buckets[0].authorUserId, boris);
  EXPECT_TRUE(buckets[0].hasUnseen);
  EXPECT_EQ(buckets[0].unseenCount(anna), 1);
  // Within a bucket the oldest story comes first: 7200 seconds old, then 3600.
  EXPECT_EQ(ids(buckets[0].stories), QStringList({borisOld, borisUnseen}));
  EXPECT_EQ(buckets[1].authorUserId, vera);
  EXPECT_FALSE(buckets[1].hasUnseen);
  EXPECT_EQ(ids(buckets[1].stories), QStringList({veraOldest, veraMiddle, veraNewest}));
  EXPECT_EQ(buckets[1].authorDisplayName, QStringLiteral("Вера П."));

  // Between two unseen authors the newer last story comes first.
  seedStory(vera, 30);
  runTask(annaPc->repository.syncFromServer(anna));
  buckets = annaPc->repository.listStoryBuckets(anna, anna);
  ASSERT_EQ(buckets.size(), 2);
  // vera now has an unseen story 30 seconds old against boris's 3600, so both rank as unseen and
  // the time decides.
  EXPECT_EQ(buckets[0].authorUserId, vera);
  EXPECT_EQ(buckets[1].authorUserId, boris);
  // The caller's own stories are never a bucket; an empty store has none.
  EXPECT_TRUE(borisPc->repository.listStoryBuckets(boris, boris).isEmpty());
  runTask(borisPc->repository.syncFromServer(boris));
  EXPECT_TRUE(borisPc->repository.listStoryBuckets(boris, boris).isEmpty());
  EXPECT_EQ(borisPc->repository.listMyStories(boris).size(), 2);
}

TEST_F(StatusesRepositoryTest, AStorySeenOnOneDeviceIsCountedOnce) {
  const QString id = seedStory(boris, 60);
  runTask(annaPc->repository.syncFromServer(anna));
  // The laptop syncs before the view is made, so its copy still shows the story as unseen until it
  // syncs again.
  runTask(annaLaptop->repository.syncFromServer(anna));

  runTask(annaPc->repository.markViewedRemote(id, anna, QStringLiteral("Анна")));
  runTask(annaPc->repository.markViewedRemote(id, anna, QStringLiteral("Анна")));
  EXPECT_EQ(viewRequests(), 1) << "shown again on the same device: not sent again";
  EXPECT_FALSE(annaPc->repository.listStoryBuckets(anna, anna)[0].hasUnseen);

  // The laptop learns of the view at its next sync and sends none.
  runTask(annaLaptop->repository.syncFromServer(anna));
  EXPECT_FALSE(annaLaptop->repository.listStoryBuckets(anna, anna)[0].hasUnseen);
  runTask(annaLaptop->repository.markViewedRemote(id, anna, QStringLiteral("Анна")));
  // The total is still 1: the synced view was enough for markViewedRemote to skip the request.
  EXPECT_EQ(viewRequests(), 1);

  const QList<StatusView> viewers = runTask(borisPc->repository.listViewersRemote(id));
  ASSERT_EQ(viewers.size(), 1);
  EXPECT_EQ(viewers[0].viewerId, anna);
  EXPECT_EQ(viewers[0].viewerName, QStringLiteral("Анна"));

  // The local mark alone: once per viewer.
  clock.advance(std::chrono::seconds(1));
  // markViewed returns true only when it adds a view. The second that passed just before makes
  // this view later than anna's, which the newest-first check needs.
  EXPECT_TRUE(annaLaptop->repository.markViewed(id, QStringLiteral("other"), QStringLiteral("Другой")));
  EXPECT_FALSE(annaLaptop->repository.markViewed(id, QStringLiteral("other"), QStringLiteral("Другой")));
  EXPECT_FALSE(annaLaptop->repository.markViewed(QStringLiteral("missing"), anna, QStringLiteral("Анна")));
  EXPECT_EQ(annaLaptop->repository.listViewers(id).first().viewerId, QStringLiteral("other"))
      << "newest first";
  EXPECT_TRUE(annaLaptop->repository.listViewers(QStringLiteral("missing")).isEmpty());
}

TEST_F(StatusesRepositoryTest, AFailedViewMarkMarksNothingAndIsTriedAgain) {
  const QString id = seedStory(boris, 60);
  runTask(annaPc->repository.syncFromServer(anna));
  testserver::FaultRule fault;
  // The star stands for the story id. The rule is used up by one request, so the second attempt
  // below succeeds.
  fault.path = QStringLiteral("/v1/stories/*/view");
  fault.status = 503;
  server->core().faults.add(fault);

  EXPECT_THROW(runTask(annaPc->repository.markViewedRemote(id, anna, QStringLiteral("Анна"))), ApiException);
  // The local mark may be set only after the server accepted the view; set earlier, it would make
  // the retry look unnecessary and the view would be lost.
  EXPECT_TRUE(annaPc->repository.listStoryBuckets(anna, anna)[0].hasUnseen);
  runTask(annaPc->repository.markViewedRemote(id, anna, QStringLiteral("Анна")));
  EXPECT_FALSE(annaPc->repository.listStoryBuckets(anna, anna)[0].hasUnseen);
  EXPECT_EQ(runTask(borisPc->repository.listViewersRemote(id)).size(), 1);
}

TEST_F(StatusesRepositoryTest, AFailedSyncKeepsTheStoriesHeld) {
  seedStory(boris, 60);
  runTask(annaPc->repository.syncFromServer(anna));
  seedStory(vera, 30);
  testserver::FaultRule fault;
  // Only the request for the caller's own stories fails. If the sync stored its answers one by
  // one, vera's new story could appear and the count below would be 2.
  fault.path = QStringLiteral("/v1/stories/mine");
  fault.status = 500;
  server->core().faults.add(fault);
  EXPECT_THROW(runTask(annaPc->repository.syncFromServer(anna)), ApiException);
  EXPECT_EQ(annaPc->repository.stories().size(), 1);
}

TEST_F(StatusesRepositoryTest, ADeletedStoryIsGoneForEverybody) {
  runTask(borisPc->repository.publishStory(
      {.authorUserId = boris, .authorDisplayName = QStringLiteral("Борис"), .text = QStringLiteral("раз")}));
  // Publishing ends with a sync, so the story is listed with its id without a separate call.
  const QString id = borisPc->repository.listMyStories(boris).first().id;

  testserver::FaultRule fault;
  fault.method = "DELETE";
  fault.path = QStringLiteral("/v1/stories/*");
  fault.status = 500;
  server->core().faults.add(fault);
  EXPECT_THROW(runTask(borisPc->repository.deleteStory(id)), ApiException);
  EXPECT_EQ(borisPc->repository.listMyStories(boris).size(), 1) << "kept when the server refused";

  runTask(borisPc->repository.deleteStory(id));
  EXPECT_TRUE(borisPc->repository.listMyStories(boris).isEmpty());
  // The next sync does not bring it back, and others no longer see it.
  runTask(borisPc->repository.syncFromServer(boris));
  EXPECT_TRUE(borisPc->repository.listMyStories(boris).isEmpty());
  runTask(annaPc->repository.syncFromServer(anna));
  EXPECT_TRUE(annaPc->repository.listStoryBuckets(anna, anna).isEmpty());
}

TEST_F(StatusesRepositoryTest, PublishingUploadsThePhotoInPlainAndSyncs) {
  const QString photo = writeFile(QStringLiteral("photo.jpg"), QByteArray("\xff\xd8 jpeg", 7));
  runTask(borisPc->repository.publishStory({.authorUserId = boris,
                                            .authorDisplayName = QStringLiteral("Борис"),
                                            .contentType = StoryContentType::image,
                                            .duration = StatusVisibilityDuration::twoDays,
                                            .mediaPath = photo,
                                            .text = QStringLiteral("  подпись ")}));
  const QList<StoryItem> mine = borisPc->repository.listMyStories(boris);
  ASSERT_EQ(mine.size(), 1);
  EXPECT_EQ(mine[0].contentType, StoryContentType::image);
  EXPECT_EQ(mine[0].text, QStringLiteral("подпись"));
  // Two days are 2 * 86400 = 172800 seconds, compared here in milliseconds.
  EXPECT_EQ(mine[0].expiresAt.toMSecsSinceEpoch() - mine[0].createdAt.toMSecsSinceEpoch(), 172800LL * 1000);
  ASSERT_TRUE(mine[0].mediaRef);
  const QString fileId = mine[0].mediaRef->mid(QStringLiteral("fileId:").size());
  EXPECT_EQ(server->core().store.files.at(fileId).purpose, "story");
  EXPECT_EQ(server->storedFileBytes(fileId), QByteArray("\xff\xd8 jpeg", 7)) << "not encrypted";
  EXPECT_EQ(borisPc->cache.localPathForFileId(fileId), photo) << "the author's viewer needs no download";

  // A clip of a video goes with its window; a missing file publishes nothing.
  const QString video = writeFile(QStringLiteral("clip.mp4"), "video");
  // The window starts at second 60 and lasts 30 seconds, so it ends at second 90; both numbers
  // travel with the story.
  runTask(borisPc->repository.publishStory({.authorUserId = boris,
                                            .contentType = StoryContentType::video,
                                            .mediaPath = video,
                                            .clipStartSeconds = 60,
                                            .clipDurationSeconds = 30}));
  const StoryItem clip = borisPc->repository.listMyStories(boris).last();
  EXPECT_EQ(clip.clipStartSeconds, 60);
  EXPECT_EQ(clip.clipDurationSeconds, 30);
  EXPECT_FALSE(clip.text);
  EXPECT_ANY_THROW(runTask(borisPc->repository.publishStory({.authorUserId = boris,
                                                             .contentType = StoryContentType::image,
                                                             .mediaPath = folder.filePath("gone.jpg")})));
  EXPECT_EQ(borisPc->repository.listMyStories(boris).size(), 2);

  // Анна sees the photo and can fetch it.
  runTask(annaPc->repository.syncFromServer(anna));
  const QList<StoryBucket> buckets = annaPc->repository.listStoryBuckets(anna, anna);
  ASSERT_EQ(buckets.size(), 1);
  // anna's device has its own folder, so the picture has to come from the server. Index 0 is the
  // photo, which was published before the clip.
  const std::optional<MediaCopy> local =
      runTask(annaPc->cache.resolveToLocalPath(*buckets[0].stories[0].mediaRef));
  ASSERT_TRUE(local);
  QFile got(local->path);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), QByteArray("\xff\xd8 jpeg", 7));
}

}  // namespace
}  // namespace lumex::test
