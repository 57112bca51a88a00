// Stories end to end: Борис publishes a photo story from his device; Анна's
// strip rings his circle, she opens it in the viewer and sees the photo, and
// Борис's list of viewers names her. Анна then publishes a photo story of
// her own through "Статусы" and the composer; Борис sees it in his feed and
// views it, and the eye button on her story shows him.
#include <gtest/gtest.h>

#include <QColor>
#include <QUrl>
#include <cmath>

#include "features/chats/media/media_upload_service.h"
#include "features/stories/statuses_repository.h"
#include "support/test_media.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/stories/statuses_view_model.h"
#include "ui/stories/story_composer_view_model.h"
#include "ui/stories/story_viewer_view_model.h"

namespace lumex::test {
namespace {

class StoriesFlowE2e : public DesktopAppE2e {
 protected:
  template <typename Model>
  Model* modelOf(const QString& page) const {
    QQuickItem* item = app->item(page);
    return item ? item->findChild<Model*>() : nullptr;
  }
  QTemporaryDir files;
};

TEST_F(StoriesFlowE2e, APhotoStoryIsPublishedSeenAndItsViewerShown) {
  ASSERT_TRUE(files.isValid());
  QString error;
  // A camera-sized photo: the viewer decodes it at the size it shows.
  const QSize photoSize(1920, 2560);
  const QString borisPhoto = TestMedia::png(files.filePath("boris.png"), photoSize, 0, &error);
  ASSERT_FALSE(borisPhoto.isEmpty()) << error.toStdString();
  MediaUploadService uploads(*boris1->api, *boris1->client);
  const MediaUploadResult uploaded = runTask(uploads.uploadChatFile(
      borisUserId, false, QStringLiteral("image"), borisPhoto, std::nullopt, QStringLiteral("story")));
  const Json published =
      runTask(boris1->api->createStory(QStringLiteral("image"), QStringLiteral("Закат"), uploaded.fileId,
                                       std::nullopt, std::nullopt, QStringLiteral("oneDay")));
  const QString borisStory = textForm(published, "id");

  openApp();
  signInAsAnna();
  if (HasFatalFailure()) return;

  // His circle is ringed in the primary colour: the story is unseen.
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyCircle0")));
  EXPECT_EQ(property(QStringLiteral("storyCircle0"), "label"), QStringLiteral("Борис"));
  ASSERT_TRUE(waitUntil([&] { return chatList()->storyBuckets().value(0).hasUnseen; }));
  app->screenshot(QStringLiteral("e2e_stories_strip"));
  click(QStringLiteral("storyCircle0"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyViewerPage")));
  auto* viewer = modelOf<StoryViewerViewModel>(QStringLiteral("storyViewerPage"));
  ASSERT_TRUE(viewer);
  EXPECT_EQ(property(QStringLiteral("storyAuthorName"), "text"), QStringLiteral("Борис"));
  EXPECT_EQ(property(QStringLiteral("storyPosition"), "text"), QStringLiteral("1/1"));
  ASSERT_TRUE(waitUntil([&] { return !viewer->imageSource().isEmpty(); }));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyImage")));
  ASSERT_TRUE(
      waitUntil([&] { return app->item(QStringLiteral("storyImage"))->property("status").toInt() == 1; }));
  {
    QQuickItem* image = app->item(QStringLiteral("storyImage"));
    const qreal ratio = app->window->effectiveDevicePixelRatio();
    const QSizeF shown(image->width() * ratio, image->height() * ratio);
    const QSizeF decoded(image->implicitWidth(), image->implicitHeight());
    // Cropped to cover the box: one side as shown, neither at the photo's size.
    EXPECT_LT(decoded.width(), photoSize.width());
    EXPECT_LT(decoded.height(), photoSize.height());
    EXPECT_TRUE(decoded.width() <= std::ceil(shown.width()) + 1 ||
                decoded.height() <= std::ceil(shown.height()) + 1)
        << decoded.width() << "x" << decoded.height() << " shown " << shown.width() << "x" << shown.height();
  }
  EXPECT_FALSE(app->item(QStringLiteral("storyViewersButton"))->isVisible()) << "not her story";
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e_story_viewer_photo"));

  // Борис, the author, sees who viewed it.
  ASSERT_TRUE(waitUntil([&] { return !runTask(boris1->api->listStoryViewers(borisStory)).isEmpty(); }));
  const QList<Json> viewers = runTask(boris1->api->listStoryViewers(borisStory));
  ASSERT_EQ(viewers.size(), 1);
  EXPECT_EQ(textForm(viewers[0], "viewerName"), QStringLiteral("Анна"));
  click(QStringLiteral("storyCloseButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  ASSERT_TRUE(waitUntil([&] { return !chatList()->storyBuckets().value(0).hasUnseen; }))
      << "seen once the viewer closed";
  settleFrames(app->window, 20);

  // Анна publishes a photo of her own: the own circle opens "Статусы".
  click(QStringLiteral("ownStoryCircle"));
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/statuses"); }))
      << router().routeNames().join(' ').toStdString();
  ASSERT_TRUE(app->waitForItem(QStringLiteral("statusesPage")));
  // The page has slid in once its list shows the author.
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyBucket_") + borisUserId));
  settleFrames(app->window, 20);
  click(QStringLiteral("addStoryButton"));
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/story-composer"); }))
      << router().routeNames().join(' ').toStdString();
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyComposerPage")));
  auto* composer = modelOf<StoryComposerViewModel>(QStringLiteral("storyComposerPage"));
  ASSERT_TRUE(composer);
  settleFrames(app->window, 20);
  click(QStringLiteral("storyKindImage"));
  ASSERT_TRUE(waitUntil([&] { return composer->kind() == QStringLiteral("image"); }));
  click(QStringLiteral("storyPickGallery"));
  ASSERT_TRUE(waitUntil([&] { return composer->fileAnswer() != nullptr; }));
  const QString annaPhoto = TestMedia::png(files.filePath("anna.png"), QSize(640, 480), 2, &error);
  ASSERT_FALSE(annaPhoto.isEmpty()) << error.toStdString();
  composer->fileAnswer()->answer(QUrl::fromLocalFile(annaPhoto).toString());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyMediaCard")));
  ASSERT_TRUE(modalPopupsClosed());
  app->screenshot(QStringLiteral("e2e_story_composer_photo"));
  click(QStringLiteral("storyPublish"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("statusesPage")));
  auto* statuses = modelOf<StatusesViewModel>(QStringLiteral("statusesPage"));
  ASSERT_TRUE(statuses);
  ASSERT_TRUE(waitUntil([&] { return statuses->myStories().size() == 1; }));
  const QString annaStory = statuses->myStories()[0].id;

  // Борис finds it in his feed and views it.
  const QList<Json> feed = runTask(boris1->api->listStories());
  ASSERT_EQ(feed.size(), 1);
  EXPECT_EQ(textForm(feed[0], "contentType"), QStringLiteral("image"));
  runTask(boris1->api->markStoryViewed(annaStory));

  // Her own story opens from the own tile; the eye shows Борис.
  ASSERT_TRUE(modalPopupsClosed());
  settleFrames(app->window, 20);
  click(QStringLiteral("ownStatusTile"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyViewerPage")));
  auto* own = modelOf<StoryViewerViewModel>(QStringLiteral("storyViewerPage"));
  ASSERT_TRUE(own);
  ASSERT_TRUE(waitUntil([&] { return own->isOwnStory() && !own->loading(); }));
  settleFrames(app->window, 20);
  click(QStringLiteral("storyViewersButton"));
  ASSERT_TRUE(waitUntil([&] { return own->viewersAnswer() != nullptr; }));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("storyViewer_0")));
  EXPECT_EQ(own->viewers()->rows().value(0).title, QStringLiteral("Борис"));
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e_story_own_viewers"));
}

}  // namespace
}  // namespace lumex::test
