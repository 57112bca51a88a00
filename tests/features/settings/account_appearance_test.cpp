// The theme palette and the chat background, set here and pulled from the
// server's app settings.
#include <QFileInfo>

#include "account_fixture.h"
#include "features/settings/data/account_repository.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

class AccountAppearanceTest : public lumex::test::AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    runTask(repo->bindToUser(userId));
    repo->onAppSettingsChanged = [this]() -> QCoro::Task<> {
      ++hookCalls;
      co_return;
    };
  }
  int hookCalls = 0;
};

TEST_F(AccountAppearanceTest, TheSamePaletteTwiceSendsNothing) {
  QList<AppThemePalette> seen;
  repo->paletteNotifier.addListener([&seen](const AppThemePalette& palette) { seen.append(palette); });
  runTask(repo->setThemePalette(AppThemePalette::purple));
  runTask(repo->setThemePalette(AppThemePalette::purple));
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(seen, QList<AppThemePalette>{AppThemePalette::purple});
  EXPECT_EQ(prefs.getString(key("account.theme_palette")), QString("purple"));

  // A pulled palette is applied without pushing it back; an unknown name is ignored.
  runTask(repo->applyRemoteAppSettings(Json{{"themePalette", "blue"}}));
  runTask(repo->applyRemoteAppSettings(Json{{"themePalette", "teal"}}));
  EXPECT_EQ(repo->themePalette(), AppThemePalette::blue);
  EXPECT_EQ(hookCalls, 1);
}

TEST_F(AccountAppearanceTest, PickingAndUploadingABackground) {
  const auto first = runTask(repo->setChatBackgroundFromBytes("picture one"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->contains("/chat_backgrounds/chat_bg_"));
  EXPECT_EQ(repo->chatBackgroundNotifier.value(), first);
  EXPECT_EQ(runTask(repo->ensureChatBackgroundUploaded()), std::nullopt);
  ASSERT_TRUE(repo->chatBackgroundRef());
  EXPECT_TRUE(repo->chatBackgroundRef()->startsWith("fileId:"));
  EXPECT_EQ(prefs.getString(key("account.chat_background_ref")), repo->chatBackgroundRef());
  EXPECT_EQ(hookCalls, 1);
  // Nothing more to upload.
  EXPECT_EQ(runTask(repo->ensureChatBackgroundUploaded()), std::nullopt);
  EXPECT_EQ(requests("POST", "/v1/files/presign-upload"), 1);

  // A new picture replaces the old file and needs a new upload; a failing one
  // leaves the background local only.
  clock.advance(std::chrono::milliseconds(1));
  const auto second = runTask(repo->setChatBackgroundFromBytes("picture two"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(QFile::exists(*first));
  EXPECT_FALSE(repo->chatBackgroundRef());
  EXPECT_FALSE(prefs.contains(key("account.chat_background_ref")));
  addFault("POST", "/v1/files/presign-upload", 403);
  EXPECT_EQ(runTask(repo->ensureChatBackgroundUploaded()),
            QString("Фон сохранён на этом устройстве. Сервер отклонил запрос (нет доступа)"));
  EXPECT_FALSE(repo->chatBackgroundRef());

  // Empty bytes change nothing.
  EXPECT_EQ(runTask(repo->setChatBackgroundFromBytes(QByteArray())), second);
}

TEST_F(AccountAppearanceTest, PulledBackgroundReference) {
  // Without the key a local-only background stays; a null keeps it too.
  const auto local = runTask(repo->setChatBackgroundFromBytes("local only"));
  ASSERT_TRUE(local);
  runTask(repo->applyRemoteAppSettings(Json{{"themePalette", "gray"}}));
  runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", nullptr}}));
  EXPECT_EQ(repo->chatBackgroundPath(), local);
  EXPECT_TRUE(QFile::exists(*local));

  // Once synchronised, a null from another device's reset removes it here.
  ASSERT_EQ(runTask(repo->ensureChatBackgroundUploaded()), std::nullopt);
  const int hooks = hookCalls;
  runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", nullptr}}));
  EXPECT_FALSE(repo->chatBackgroundPath());
  EXPECT_FALSE(repo->chatBackgroundRef());
  EXPECT_FALSE(QFile::exists(*local));
  EXPECT_FALSE(prefs.contains(key("chat_background_path")));
  EXPECT_EQ(repo->chatBackgroundNotifier.value(), std::nullopt);
  EXPECT_EQ(hookCalls, hooks);  // the server is not told again

  // A reference from the server is fetched into a local copy.
  const QString fileId = runTask(uploads->uploadProfileAvatar(writeFile("bg.jpg", "server background")));
  runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", ("fileId:" + fileId).toStdString()}}));
  EXPECT_EQ(repo->chatBackgroundRef(), "fileId:" + fileId);
  ASSERT_TRUE(repo->chatBackgroundPath());
  QFile file(*repo->chatBackgroundPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "server background");
  EXPECT_EQ(repo->chatBackgroundNotifier.value(), repo->chatBackgroundPath());
  // The account keeps a copy of its own: the media cache's working copies
  // go with the account's binding.
  const QString pulled = *repo->chatBackgroundPath();
  EXPECT_EQ(QFileInfo(pulled).absolutePath(), QFileInfo(repo->chatBackgroundsDir()).absoluteFilePath());
  cache->bindToUser(QStringLiteral("someone else"));
  EXPECT_TRUE(QFile::exists(pulled));
  // The same reference pulled again keeps that copy and downloads nothing.
  const int downloads = requests("POST", "/v1/files/presign-download");
  runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", ("fileId:" + fileId).toStdString()}}));
  EXPECT_EQ(repo->chatBackgroundPath(), pulled);
  EXPECT_EQ(requests("POST", "/v1/files/presign-download"), downloads);

  // A picture the server cannot give keeps the old one on screen; the new
  // reference is stored and the failure reaches the settings pull.
  const auto shown = repo->chatBackgroundPath();
  EXPECT_ANY_THROW(runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", "fileId:gone"}})));
  EXPECT_EQ(repo->chatBackgroundRef(), QString("fileId:gone"));
  EXPECT_EQ(prefs.getString(key("account.chat_background_ref")), QString("fileId:gone"));
  EXPECT_EQ(repo->chatBackgroundPath(), shown);
  EXPECT_TRUE(QFile::exists(*shown));
}

TEST_F(AccountAppearanceTest, PulledPathIsNeverTakenAsTheBackground) {
  const QString precious = writeFile("precious.doc", "keep me");
  runTask(repo->applyRemoteAppSettings(Json{{"chatBackgroundRef", precious.toStdString()}}));
  EXPECT_EQ(repo->chatBackgroundRef(), precious);
  EXPECT_FALSE(repo->chatBackgroundPath());
  runTask(repo->setChatBackgroundFromBytes("mine"));
  runTask(repo->clearChatBackground());
  EXPECT_TRUE(QFile::exists(precious));
}

TEST_F(AccountAppearanceTest, ClearingTheBackgroundTellsTheServer) {
  const auto path = runTask(repo->setChatBackgroundFromBytes("bg"));
  ASSERT_TRUE(path);
  runTask(repo->clearChatBackground());
  EXPECT_FALSE(QFile::exists(*path));
  EXPECT_FALSE(repo->chatBackgroundPath());
  EXPECT_EQ(hookCalls, 1);
}

}  // namespace
