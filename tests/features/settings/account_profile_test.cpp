// Profile, profile photos and the avatar's synchronisation with the server.
#include "account_fixture.h"
#include "features/settings/data/account_repository.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Drives the bound repository through photo, avatar and profile changes and compares the
// repository's own values, the files in the photo folder and the user record on the test server.
// An avatar is text: "img:" plus a path for a local picture, "fileId:" plus an id for an uploaded
// one, or an emoji. The remote references recorded for uploaded photos link the first two forms,
// and the request counts show when a reference was reused instead of uploading again.
class AccountProfileTest : public lumex::test::AccountFixture {
 protected:
  // The base SetUp has to run first, because the bind works on the repository and user that the
  // fixture provides.
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
  }
  // Reads the folder itself, not the repository's list, so a file left without an entry is noticed
  // too.
  QStringList photoFiles() {
    return QDir(repo->profilePhotosDir()).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }
  int uploadCount() { return requests("POST", "/v1/files/presign-upload"); }
  // An empty result means that no upload of this path is recorded.
  QString refOf(const QString& path) { return repo->profilePhotoRemoteRefs().valueOr(path, QString()); }
};

TEST_F(AccountProfileTest, TheSamePictureTwiceKeepsOnePhotoAndUploadsOnce) {
  const QString first = writeFile("a.png", "same picture");
  // The names differ, even in the case of the extension, but the bytes are equal, so only a
  // comparison of contents can merge the two.
  const QString second = writeFile("b.PNG", "same picture");
  EXPECT_EQ(runTask(repo->addProfilePhoto(first)), std::nullopt);
  EXPECT_EQ(runTask(repo->addProfilePhoto(second)), std::nullopt);

  ASSERT_EQ(repo->profilePhotoPaths().size(), 1);
  const QString kept = repo->profilePhotoPaths().first();
  EXPECT_TRUE(kept.startsWith(repo->profilePhotosDir() + "/profile_"));
  EXPECT_EQ(photoFiles().size(), 1);
  EXPECT_EQ(repo->avatar(), "img:" + kept);
  EXPECT_EQ(uploadCount(), 1);
  EXPECT_EQ(serverUser().avatarUrl, refOf(kept));
  EXPECT_TRUE(refOf(kept).startsWith("fileId:"));
  EXPECT_EQ(repo->profilePhotoDigests().value(kept).size(), 64);

  // Choosing the uploaded photo again sends only its reference.
  serverUser().avatarUrl.clear();
  EXPECT_EQ(runTask(repo->setAvatarFromPhoto(kept)), std::nullopt);
  EXPECT_EQ(uploadCount(), 1);
  // The server's field was emptied just before, so a match proves that the reference was sent
  // again.
  EXPECT_EQ(serverUser().avatarUrl, refOf(kept));
}

TEST_F(AccountProfileTest, RemovingTheActivePhotoActivatesTheNewestRemaining) {
  for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
    clock.advance(std::chrono::milliseconds(5));
    // Each file gets its own bytes, because equal pictures would merge into one; the clock step
    // gives each photo a time of its own for the newest-first order.
    ASSERT_EQ(runTask(repo->addProfilePhoto(writeFile(name, QByteArray("bytes of ") + name))), std::nullopt);
  }
  const QStringList photos = repo->profilePhotoPaths();  // newest first
  ASSERT_EQ(photos.size(), 3);
  EXPECT_EQ(uploadCount(), 3);

  // photos[0] was added last and is the active one. Its successor photos[1] was uploaded earlier,
  // so its recorded reference is sent and the upload count stays at 3.
  EXPECT_EQ(runTask(repo->removeProfilePhoto(photos[0])), std::nullopt);
  EXPECT_EQ(repo->avatar(), "img:" + photos[1]);
  EXPECT_EQ(serverUser().avatarUrl, refOf(photos[1]));
  EXPECT_EQ(uploadCount(), 3);
  EXPECT_FALSE(QFile::exists(photos[0]));

  // Removing a photo that is not active sends nothing.
  const int patches = requests("PATCH", "/v1/auth/profile");
  EXPECT_EQ(runTask(repo->removeProfilePhoto(photos[2])), std::nullopt);
  EXPECT_EQ(requests("PATCH", "/v1/auth/profile"), patches);

  // photos[1] is the last one left: removing it clears the avatar on both sides with one more
  // PATCH.
  EXPECT_EQ(runTask(repo->removeProfilePhoto(photos[1])), std::nullopt);
  EXPECT_EQ(repo->avatar(), "");
  EXPECT_EQ(serverUser().avatarUrl, "");
  EXPECT_EQ(requests("PATCH", "/v1/auth/profile"), patches + 1);
  EXPECT_TRUE(photoFiles().isEmpty());
}

TEST_F(AccountProfileTest, TooLargeAvatarDuringAProfileSaveStillSendsTheName) {
  const QString photo = writeFile("big.jpg", "big picture");
  addFault("POST", "/v1/files/presign-upload", 413, R"({"error":"file_too_large"})");
  // The upload fails at its presign request, but the save carries on: name and visibility reach
  // the server, and the returned text reports only the photo.
  EXPECT_EQ(runTask(repo->saveProfile("img:" + photo, "  Новое имя ", PhoneVisibility::nobody)),
            QString("Фото сохранено локально. Файл слишком большой для загрузки"));
  EXPECT_EQ(serverUser().displayName, "Новое имя");
  EXPECT_EQ(serverUser().phoneVisibility, "nobody");
  EXPECT_EQ(repo->avatar(), "img:" + photo);
  EXPECT_EQ(prefs.getString(key("account.display_name")), QString("Новое имя"));
  const auto accounts = runTask(sessions.listAccounts());
  ASSERT_EQ(accounts.size(), 1);
  EXPECT_EQ(accounts.first().displayName, "Новое имя");

  // Blank values keep the old ones; the upload now goes through.
  EXPECT_EQ(runTask(repo->saveProfile(" ", "", PhoneVisibility::everyone)), std::nullopt);
  EXPECT_EQ(repo->displayName(), "Новое имя");
  EXPECT_EQ(repo->avatar(), "img:" + photo);
  // The fault was used up by the first save, so this one uploads the kept avatar and records its
  // reference.
  EXPECT_EQ(serverUser().avatarUrl, refOf(photo));
  EXPECT_EQ(serverUser().phoneVisibility, "all");
}

TEST_F(AccountProfileTest, SyncFailuresNameWhatWasKept) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {401, "Фото сохранено локально. Сессия истекла — войдите снова и повторите"},
      {403, "Фото сохранено локально. Сервер отклонил запрос (нет доступа)"},
      {429, "Фото сохранено локально. Слишком много запросов — подождите минуту"},
      {500, "Фото сохранено локально. Не удалось синхронизировать с сервером"},
  };
  const QString photo = writeFile("p.jpg", "picture");
  // This save uploads the picture, so the failures in the loop come from the profile request
  // alone.
  runTask(repo->saveProfile("img:" + photo, "Анна", PhoneVisibility::everyone));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    addFault("PATCH", "/v1/auth/profile", c.status);
    EXPECT_EQ(runTask(repo->syncActiveAvatarToServer()), QString(c.text));
  }
  const QString gone = "img:" + QDir(_dir.path()).filePath("gone.jpg");
  runTask(repo->saveProfile(gone, "Анна", PhoneVisibility::everyone));
  EXPECT_EQ(runTask(repo->syncActiveAvatarToServer()),
            QString("Фото сохранено локально. Файл не найден — выберите фото снова"));
}

TEST_F(AccountProfileTest, ServerProfileChoosesBetweenLocalAndServerAvatars) {
  ASSERT_EQ(runTask(repo->addProfilePhoto(writeFile("mine.jpg", "my photo"))), std::nullopt);
  const QString mine = repo->profilePhotoPaths().first();
  const QString myRef = refOf(mine);
  // Uploaded through the service directly, so the repository has no local photo recorded for this
  // id.
  const QString otherId = runTask(uploads->uploadProfileAvatar(writeFile("other.jpg", "other photo")));

  // The reference my photo was uploaded under selects it without a download.
  runTask(repo->applyFromServerUser(Json{{"avatarUrl", myRef.toStdString()}}));
  EXPECT_EQ(repo->avatar(), "img:" + mine);

  // A new server picture does not replace an uploaded local one.
  runTask(repo->applyFromServerUser(Json{{"avatarUrl", ("fileId:" + otherId).toStdString()}}));
  EXPECT_EQ(repo->avatar(), "img:" + mine);
  EXPECT_EQ(repo->profilePhotoPaths().size(), 1);

  // A local photo that was never uploaded loses to the server's picture,
  // which is downloaded into the photo folder.
  const int downloads = requests("POST", "/v1/files/presign-download");
  // updateProfile changes the local state without uploading, so this avatar has no remote
  // reference and must give way.
  repo->updateProfile("img:" + writeFile("local.jpg", "never uploaded"), "", PhoneVisibility::everyone);
  runTask(repo->applyFromServerUser(Json{{"avatarUrl", ("fileId:" + otherId).toStdString()}, {"email", ""}}));
  ASSERT_TRUE(repo->avatar().startsWith("img:" + repo->profilePhotosDir()));
  // Drops the four characters of "img:" to get the bare path.
  const QString restored = repo->avatar().mid(4);
  QFile file(restored);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "other photo");
  // The server's reference is recorded for the downloaded file, which ties the new local photo to
  // the picture already uploaded.
  EXPECT_EQ(refOf(restored), "fileId:" + otherId);
  EXPECT_GT(requests("POST", "/v1/files/presign-download") + requests("GET", "/v1/files/presign-download"),
            downloads);

  // An emoji becomes the avatar as it is; a missing e-mail keeps the local one.
  runTask(repo->rememberEmail("anna@example.com"));
  runTask(repo->applyFromServerUser(
      Json{{"avatarUrl", "🐱"}, {"displayName", "Аня"}, {"phoneVisibility", "contacts"}}));
  EXPECT_EQ(repo->avatar(), "🐱");
  EXPECT_EQ(repo->displayName(), "Аня");
  EXPECT_EQ(repo->email(), "anna@example.com");
  EXPECT_EQ(repo->phoneVisibility(), PhoneVisibility::contactsOnly);
}

TEST_F(AccountProfileTest, EveryChangeOfTheDisplayNameIsAnnounced) {
  QStringList heard;
  repo->displayNameNotifier.addListener([&heard](const QString& name) { heard << name; });
  // The server's profile, a saved profile, a name left empty, another account.
  runTask(repo->applyFromServerUser(Json{{"displayName", "Аня"}}));
  runTask(repo->saveProfile("", "  Анна ", PhoneVisibility::contactsOnly));
  runTask(repo->saveProfile("", " ", PhoneVisibility::contactsOnly));
  runTask(repo->bindToUser("u_other"));
  // Four calls give three entries: the blank name keeps "Анна" and is not announced, while the
  // bind to an account without a stored name announces the default.
  EXPECT_EQ(heard, (QStringList{"Аня", "Анна", AccountRepository::defaultDisplayName}));
  EXPECT_EQ(repo->displayNameNotifier.value(), repo->displayName());
  // Binding back loads the stored name.
  runTask(repo->bindToUser(userId));
  EXPECT_EQ(heard.last(), "Анна");
  EXPECT_EQ(repo->displayNameNotifier.value(), "Анна");
}

TEST_F(AccountProfileTest, ServerNamingALocalFileIsNotAdopted) {
  ASSERT_EQ(runTask(repo->addProfilePhoto(writeFile("mine.jpg", "my photo"))), std::nullopt);
  const QString avatar = repo->avatar();
  const QString secret = writeFile("secret.txt", "private");
  runTask(repo->applyFromServerUser(Json{{"avatarUrl", ("img:" + secret).toStdString()}}));
  EXPECT_EQ(repo->avatar(), avatar);
  const int uploadsBefore = uploadCount();
  // Had the path been adopted, this sync would upload secret.txt; the photo already has a
  // reference, so the count must stay.
  EXPECT_EQ(runTask(repo->syncActiveAvatarToServer()), std::nullopt);
  EXPECT_EQ(uploadCount(), uploadsBefore);
}

TEST_F(AccountProfileTest, OrphanCleanUpSparesPhotosOfOtherAccounts) {
  const QString folder = repo->profilePhotosDir();
  const QString others = QDir(folder).filePath("profile_1.jpg");
  const QString stray = QDir(folder).filePath("profile_2.jpg");
  for (const QString& path : {others, stray}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The path serves as content, so the two files do not count as the same picture.
    file.write(path.toUtf8());
  }
  prefs.setString("account.other-user.account.profile_photos_json",
                  dumpJsonText(Json::array({others.toStdString()})));

  // Adding a photo runs the clean-up. It respects the photo list stored for another account, even
  // though other-user is never bound here.
  ASSERT_EQ(runTask(repo->addProfilePhoto(writeFile("mine.jpg", "mine"))), std::nullopt);
  EXPECT_TRUE(QFile::exists(others));
  EXPECT_FALSE(QFile::exists(stray));
  EXPECT_EQ(photoFiles().size(), 2);
}

}  // namespace
