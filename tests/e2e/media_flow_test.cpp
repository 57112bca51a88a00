// Photos, voice notes and documents end to end, with media GStreamer writes
// for the test: Борис sends an album of three photos, a voice note and a
// document; Анна's app downloads and decrypts them, shows the photos and the
// document and plays the voice note to its end. Анна sends an album of three
// photos and a voice note recorded from a private PulseAudio's null sink;
// Борис opens them with his own keys.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>

#include "features/chats/domain/media_body.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "support/test_media.h"
#include "support/virtual_microphone.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/media/chat_video_player_view_model.h"
#include "ui/media/media_viewer_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_media_controller.h"

namespace lumex::test {
namespace {

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

class MediaFlowE2e : public DesktopAppE2e {
 protected:
  QQuickItem* screen() const { return app->item(QStringLiteral("chatThreadScreen")); }
  ChatMediaController* media() const {
    return screen() ? screen()->property("media").value<ChatMediaController*>() : nullptr;
  }
  void clickPart(const QString& messageId, const QString& name) {
    QQuickItem* item = nullptr;
    RestProbe probe(app->window);
    ASSERT_TRUE(waitUntil([&] {
      item = bubblePart(messageId, name);
      return item && item->isEnabled() && probe.atRest(item);
    }));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Борис uploads a file of the chat; its reference.
  QString borisUploads(const QString& type, const QString& path, std::optional<QString> name = std::nullopt) {
    MediaUploadService uploads(*boris1->api, *boris1->client);
    return runTask(uploads.uploadChatFile(chatId, true, type, path, name)).ref;
  }
  // Анна's newest message once she has sent more than `before`; its body as
  // Борис's device opens it.
  QString annasNewBody(int before) {
    const QString id = annasNewest(before);
    if (id.isEmpty()) return {};
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") != id) continue;
      const QString plain =
          runTask(boris1->crypto->decryptMessage(chatId, id, E2eeMessageCrypto::packRemoteCiphertext(message),
                                                 annaUserId, textForm(message, "senderUserId")));
      return MessageEnvelopeCodec::parse(plain).body;
    }
    return {};
  }

  // Whether an album's first `count` thumbnails come to be decoded.
  bool thumbnailsShown(const QString& albumId, int count) {
    for (int i = 0; i < count; ++i) {
      const QString name = QStringLiteral("albumThumb_%1").arg(i);
      const bool shown = waitUntil([&] {
        QQuickItem* thumb = bubblePart(albumId, name);
        return thumb && thumb->property("status").toInt() == 1;
      });
      if (!shown) {
        ADD_FAILURE() << name.toStdString() << " not shown";
        return false;
      }
    }
    return true;
  }
  // Files anywhere under `root`.
  static QStringList filesUnder(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }
  static QByteArray digestOf(const QString& path) {
    return QCryptographicHash::hash(bytesOf(path), QCryptographicHash::Sha256);
  }
  // The app's decrypted working copies.
  QStringList decryptedCopies() const {
    return filesUnder(
        QDir(AppDirectories::under(folder.path()).temporary).filePath(QStringLiteral("media_decrypt")));
  }
  // Files anywhere in the app's folders that hold one of `originals` in the clear.
  QStringList plainCopiesOf(const QStringList& originals) const {
    QSet<QByteArray> digests;
    for (const QString& original : originals) digests.insert(digestOf(original));
    QStringList found;
    for (const QString& path : filesUnder(folder.path())) {
      if (digests.contains(digestOf(path))) found << path;
    }
    return found;
  }

  // `count` pictures of `size` made in the test's folder, named after `name`
  // ("%1" takes each one's number), each drawn in a pattern of its own from
  // `firstPattern` on; a failure and none when one could not be made.
  QStringList pictures(const QString& name, int count, QSize size, int firstPattern = 0) {
    QStringList made;
    for (int i = 0; i < count; ++i) {
      QString error;
      made << TestMedia::png(files.filePath(name.arg(i)), size, firstPattern + i, &error);
      if (made.last().isEmpty()) {
        ADD_FAILURE() << error.toStdString();
        return {};
      }
    }
    return made;
  }

  QTemporaryDir files;
};

TEST_F(MediaFlowE2e, PhotosAVoiceNoteAndADocumentGoBothWaysAndTheVoiceNotePlaysToItsEnd) {
  VirtualMicrophone microphone;
  ASSERT_TRUE(microphone.running()) << microphone.error().toStdString();
  ASSERT_TRUE(files.isValid());
  QString error;
  const QStringList photos = pictures(QStringLiteral("boris%1.png"), 3, QSize(640, 480));
  ASSERT_EQ(photos.size(), 3);
  const QString voice = TestMedia::opusVoiceNote(files.filePath("voice.ogg"), 1500, &error);
  ASSERT_FALSE(voice.isEmpty()) << error.toStdString();
  const QString documentPath = files.filePath("notes.txt");
  {
    QFile file(documentPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("список покупок\n") + QByteArray(3000, 'x'));
  }
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;

  // Борис's album, voice note and document reach Анна's open thread.
  QStringList refs;
  for (const QString& photo : photos) refs << borisUploads(QStringLiteral("image"), photo);
  const QString albumId = borisWrites(MediaBody::photos(refs));
  const QString voiceId = borisWrites(MediaBody::voice(2, borisUploads(QStringLiteral("voice"), voice)));
  const QString documentId = borisWrites(MediaBody::singleFile(
      ChatMessageKind::document, borisUploads(QStringLiteral("document"), documentPath, "Список.txt"),
      "Список.txt"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + documentId));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + voiceId));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + albumId));
  // His photos were downloaded, decrypted and decoded for their thumbnails.
  EXPECT_TRUE(thumbnailsShown(albumId, 3));
  EXPECT_EQ(bubblePart(documentId, "documentName")->property("text").toString(),
            QString::fromUtf8("Список.txt"));
  // His album opens in the list page under photo names, not the cache's.
  ASSERT_TRUE(media());
  media()->openAlbum(albumId);
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == QStringLiteral("/media-viewer"); }));
  const auto viewerArgs = router().entries().last().args.value<MediaViewerArgs>();
  EXPECT_EQ(viewerArgs.title, QString::fromUtf8("Фото (3)"));
  EXPECT_EQ(viewerArgs.names, (QStringList{QString::fromUtf8("Фото 1.png"), QString::fromUtf8("Фото 2.png"),
                                           QString::fromUtf8("Фото 3.png")}));
  router().pop();
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() != QStringLiteral("/media-viewer"); }));
  EXPECT_EQ(bubblePart(voiceId, "audioClock")->property("text").toString(), "00:02");

  // The voice note plays to its end, and its row goes back to its length.
  ChatMediaController* player = media();
  ASSERT_TRUE(player);
  dismissSnacks();
  settleFrames(app->window);
  clickPart(voiceId, "audioToggle");
  ASSERT_TRUE(waitUntil([&] { return player->playingVoiceId() == voiceId && player->positionMs() > 0; },
                        std::chrono::seconds(20)))
      << "playing '" << player->playingVoiceId().toStdString() << "' at " << player->positionMs() << " ms";
  app->screenshot(QStringLiteral("e2e-media-received"));
  EXPECT_TRUE(waitUntil([&] { return player->playingVoiceId().isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(bubblePart(voiceId, "audioClock")->property("text").toString(), "00:02");

  // Анна's album of three photos: Борис opens each with her bytes.
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);
  const QStringList annasPhotos = pictures(QStringLiteral("anna%1.png"), 3, QSize(320, 240), 3);
  ASSERT_EQ(annasPhotos.size(), 3);
  int before = annasCount();
  pickFromSheet(QStringLiteral("photos"));
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  QStringList urls;
  for (const QString& path : annasPhotos) urls << QUrl::fromLocalFile(path).toString();
  vm->fileAnswer()->answer(urls);
  click(QStringLiteral("albumSend"));
  const QString albumBody = annasNewBody(before);
  ASSERT_TRUE(albumBody.startsWith("[media:photos] ")) << albumBody.toStdString();
  const QStringList sentRefs = MediaBody::extractMediaItems(albumBody);
  ASSERT_EQ(sentRefs.size(), 3);
  // Each photo carries its own name to the other side.
  for (int i = 0; i < 3; ++i) {
    const std::optional<AttachmentRef> ref = AttachmentRef::parse(sentRefs[i]);
    ASSERT_TRUE(ref) << i;
    EXPECT_EQ(ref->fileName, QStringLiteral("anna%1.png").arg(i));
  }
  MediaFileCache borisFiles(*boris1->api, *boris1->client, *boris1->storage,
                            AppDirectories::under(files.filePath("boris")));
  for (int i = 0; i < 3; ++i) {
    const std::optional<MediaCopy> received = runTask(borisFiles.ensureCachedFromRef(sentRefs[i]));
    ASSERT_TRUE(received) << i;
    EXPECT_EQ(bytesOf(received->path), bytesOf(annasPhotos[i])) << i;
  }

  // Анна records a voice note from the microphone and sends it.
  before = annasCount();
  dismissSnacks();
  click(QStringLiteral("composerVoiceButton"));
  ASSERT_TRUE(waitUntil([&] { return vm->recordings()->recording(); }));
  ASSERT_TRUE(waitUntil([&] { return vm->recordings()->recordedMs() >= 1000; }, std::chrono::seconds(60)));
  click(QStringLiteral("recordingSend"));
  const QString voiceBody = annasNewBody(before);
  ASSERT_TRUE(voiceBody.startsWith("[media:voice] ")) << voiceBody.toStdString();
  const std::optional<VoiceBodyMeta> meta = MediaBody::extractVoiceMeta(voiceBody);
  ASSERT_TRUE(meta);
  EXPECT_GE(meta->seconds, 1);
  const std::optional<MediaCopy> heard = runTask(borisFiles.ensureCachedFromRef(meta->ref));
  ASSERT_TRUE(heard);
  EXPECT_EQ(bytesOf(heard->path).mid(4, 4), "ftyp");
}

// Анна has blocked Борис. In their chat the microphone takes nothing, as
// the text field takes nothing; unblocked on the blocked contacts' page,
// the chat still open beside it takes text and voice notes again without
// being opened anew.
TEST_F(MediaFlowE2e, ABlockedChatRecordsNoVoiceNoteAndUnblockingOpensItsComposerAgain) {
  VirtualMicrophone microphone;
  ASSERT_TRUE(microphone.running()) << microphone.error().toStdString();
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  runTask(registry->services().blockContact(borisPhone));
  ASSERT_TRUE(app->waitForItem(chatRow()));
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  const QPointer<QQuickItem> screenBefore = screen();
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);
  const auto usable = [&](const char* name) {
    QQuickItem* item = app->item(QString::fromLatin1(name));
    return item && item->isVisible() && item->isEnabled();
  };
  ASSERT_TRUE(app->waitForItem(QStringLiteral("composerVoiceButton")));
  EXPECT_FALSE(usable("composerField"));
  EXPECT_FALSE(usable("composerVoiceButton"));
  EXPECT_FALSE(usable("composerVideoNoteButton"));
  // What the button would run records nothing either.
  runTask(vm->recordings()->startVoiceRecording());
  EXPECT_FALSE(vm->recordings()->recording());

  router().pushNamed(QStringLiteral("/blocked-contacts"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("blocked_") + borisPhone));
  QQuickItem* unblock =
      findItem(app->item(QStringLiteral("blocked_") + borisPhone), QStringLiteral("unblock"));
  ASSERT_TRUE(unblock);
  clickItem(unblock);
  ASSERT_TRUE(waitUntil([&] { return !registry->services().chatsRepository().isBlocked(chatId); }));
  router().popUntil(QStringLiteral("/chats"));
  ASSERT_TRUE(waitUntil([&] { return usable("composerField"); }));
  EXPECT_EQ(screen(), screenBefore.data());
  EXPECT_TRUE(usable("composerVoiceButton"));
  EXPECT_TRUE(usable("composerVideoNoteButton"));
  dismissSnacks();
  click(QStringLiteral("composerVoiceButton"));
  EXPECT_TRUE(waitUntil([&] { return vm->recordings()->recording(); }));
  click(QStringLiteral("recordingCancel"));
  EXPECT_TRUE(waitUntil([&] { return !vm->recordings()->recording(); }));
}

// Анна puts an album together from three picks of the desktop's file
// dialog (which takes one file at a time), takes one photo out again and
// sends the rest: Борис's device opens an album of those photos, in order,
// each with her bytes and its name.
TEST_F(MediaFlowE2e, AnAlbumPutTogetherFromSeveralPicksReachesThePeer) {
  ASSERT_TRUE(files.isValid());
  const QStringList photos = pictures(QStringLiteral("дача%1.png"), 4, QSize(320, 240), 1);
  ASSERT_EQ(photos.size(), 4);
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);

  const int before = annasCount();
  pickFromSheet(QStringLiteral("photos"));
  for (int i = 0; i < 4; ++i) {
    if (i > 0) click(QStringLiteral("albumAdd"));
    ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; })) << i;
    vm->fileAnswer()->answer(QUrl::fromLocalFile(photos[i]).toString());
    ASSERT_TRUE(waitUntil([&] { return vm->album()->paths().size() == i + 1; })) << i;
    ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() == nullptr; })) << i;
  }
  click(QStringLiteral("albumRemove_2"));
  ASSERT_TRUE(waitUntil([&] { return vm->album()->paths().size() == 3; }));
  EXPECT_EQ(property(QStringLiteral("albumTitle"), "text"), QString::fromUtf8("Фото (3 из 10)"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waitUntil([&] {
      return app->item(QStringLiteral("albumPickThumb_%1").arg(i))->property("status").toInt() == 1;
    })) << i;  // Image.Ready
  }
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-photo-album"));
  click(QStringLiteral("albumSend"));

  const QString albumBody = annasNewBody(before);
  ASSERT_TRUE(albumBody.startsWith("[media:photos] ")) << albumBody.toStdString();
  const QStringList sentRefs = MediaBody::extractMediaItems(albumBody);
  ASSERT_EQ(sentRefs.size(), 3);
  const QStringList sentPhotos{photos[0], photos[1], photos[3]};
  MediaFileCache borisFiles(*boris1->api, *boris1->client, *boris1->storage,
                            AppDirectories::under(files.filePath("boris")));
  for (int i = 0; i < 3; ++i) {
    const std::optional<AttachmentRef> ref = AttachmentRef::parse(sentRefs[i]);
    ASSERT_TRUE(ref) << i;
    EXPECT_EQ(ref->fileName, QFileInfo(sentPhotos[i]).fileName()) << i;
    const std::optional<MediaCopy> received = runTask(borisFiles.ensureCachedFromRef(sentRefs[i]));
    ASSERT_TRUE(received) << i;
    EXPECT_EQ(bytesOf(received->path), bytesOf(sentPhotos[i])) << i;
  }
  // Her own thread shows the album of three.
  const QString albumId = annasNewest(before);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + albumId));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waitUntil([&] {
      QQuickItem* thumb = bubblePart(albumId, QStringLiteral("albumThumb_%1").arg(i));
      return thumb && thumb->isVisible();
    })) << i;
  }
}

// A video Борис sends plays in Анна's app to its end: her app downloads and
// decrypts it, the poster opens the player, and the picture and the sound
// (into a private sound server's null sink, as on a desktop) run through.
TEST_F(MediaFlowE2e, AReceivedVideoPlaysToItsEnd) {
  VirtualMicrophone soundServer;
  ASSERT_TRUE(soundServer.running()) << soundServer.error().toStdString();
  ASSERT_TRUE(files.isValid());
  QString error;
  // A phone's size: the frames outrun a software-drawn window.
  const QString clip = TestMedia::mp4Video(
      files.filePath("walk.mp4"),
      {.frames = 60, .size = {1920, 1080}, .framesPerSecond = 30, .withAudio = true}, &error);
  ASSERT_FALSE(clip.isEmpty()) << error.toStdString();
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;

  const QString videoId = borisWrites(MediaBody::singleFile(
      ChatMessageKind::video, borisUploads(QStringLiteral("video"), clip, "Прогулка.mp4"), "Прогулка.mp4"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + videoId));
  dismissSnacks();
  settleFrames(app->window);
  clickPart(videoId, "videoPreview");
  ASSERT_TRUE(app->waitForItem(QStringLiteral("videoPlayerPage")));
  auto* player = app->item(QStringLiteral("videoPlayerPage"))->findChild<ChatVideoPlayerViewModel*>();
  ASSERT_TRUE(player);
  // A video's body carries no name of its own: the player says "Видео".
  EXPECT_EQ(player->title(), QString::fromUtf8("Видео"));
  ASSERT_TRUE(waitUntil([&] { return player->failed() || (player->playing() && player->position() > 300); },
                        std::chrono::seconds(30)))
      << player->player()->errorString().toStdString();
  ASSERT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  // The length may come after the first position: the demuxer reports it when it knows it.
  ASSERT_TRUE(waitUntil([&] { return player->duration() > 0; }));
  EXPECT_NEAR(double(player->duration()), 2000, 250);
  ASSERT_TRUE(
      waitUntil([&] { return app->item(QStringLiteral("videoFrames"))->property("hasFrame").toBool(); }));
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-video-playing"));
  // To its end, without a failure on the way.
  ASSERT_TRUE(waitUntil(
      [&] { return player->failed() || player->player()->mediaStatus() == QMediaPlayer::EndOfMedia; },
      std::chrono::seconds(120)));
  EXPECT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  EXPECT_GE(player->position(), player->duration() - 300);
  EXPECT_FALSE(app->item(QStringLiteral("videoFailure"))->isVisible());
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-video-ended"));
}

// What Борис sends lies decrypted on Анна's computer only while something
// shows it as a file: photos are decoded from memory (never a plain file),
// a video's copy lives while the player is open, a document handed to the
// desktop stays until the app quits, and nothing is left after it.
TEST_F(MediaFlowE2e, ReceivedMediaLieDecryptedOnlyWhileShownAndNoneAfterQuit) {
  VirtualMicrophone soundServer;
  ASSERT_TRUE(soundServer.running()) << soundServer.error().toStdString();
  ASSERT_TRUE(files.isValid());
  QString error;
  const QStringList photos = pictures(QStringLiteral("photo%1.png"), 2, QSize(320, 240));
  ASSERT_EQ(photos.size(), 2);
  const QString clip = TestMedia::mp4Video(files.filePath("clip.mp4"),
                                           {.frames = 15, .size = {320, 240}, .framesPerSecond = 15}, &error);
  ASSERT_FALSE(clip.isEmpty()) << error.toStdString();
  const QString documentPath = files.filePath("plan.txt");
  {
    QFile file(documentPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("план\n") + QByteArray(5000, 'p'));
  }
  // The desktop's opener: notes the file it was given and takes it.
  const QString openedNote = files.filePath("opened.txt");
  const QString opener = files.filePath("xdg-open");
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(openedNote) + "'\nexit 0\n");
  }
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  AttachmentActions::setOpener({FileOpener::Way::program, opener});
  const auto restore = qScopeGuard([] { AttachmentActions::setOpener({}); });
  const QStringList originals = photos + QStringList{clip, documentPath};

  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  QStringList refs;
  for (const QString& photo : photos) refs << borisUploads(QStringLiteral("image"), photo);
  const QString albumId = borisWrites(MediaBody::photos(refs));
  const QString videoId = borisWrites(MediaBody::singleFile(
      ChatMessageKind::video, borisUploads(QStringLiteral("video"), clip, "clip.mp4"), "clip.mp4"));
  const QString documentId = borisWrites(
      MediaBody::singleFile(ChatMessageKind::document,
                            borisUploads(QStringLiteral("document"), documentPath, "План.txt"), "План.txt"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + documentId));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + videoId));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + albumId));

  // The album's thumbnails are decoded, and no photo lies anywhere plain.
  ASSERT_TRUE(thumbnailsShown(albumId, 2));
  EXPECT_TRUE(decryptedCopies().isEmpty()) << decryptedCopies().join(' ').toStdString();
  EXPECT_TRUE(plainCopiesOf(photos).isEmpty()) << plainCopiesOf(photos).join(' ').toStdString();

  // The viewer shows both photos and the zoomable one from memory.
  ASSERT_TRUE(media());
  media()->openAlbum(albumId);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("mediaViewerPage")));
  for (int i = 0; i < 2; ++i) {
    const QString name = QStringLiteral("mediaCardThumbnail_%1").arg(i);
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* thumb = app->item(name);
      return thumb && thumb->property("status").toInt() == 1;
    })) << name.toStdString();
  }
  auto* viewer = app->item(QStringLiteral("mediaViewerPage"))->findChild<MediaViewerViewModel*>();
  ASSERT_TRUE(viewer);
  viewer->open(1);
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* image = app->item(QStringLiteral("zoomBaseImage"));
    return image && image->property("status").toInt() == 1;
  }));
  EXPECT_EQ(viewer->viewedPosition(), QString::fromUtf8("2 из 2"));
  EXPECT_TRUE(decryptedCopies().isEmpty()) << decryptedCopies().join(' ').toStdString();
  EXPECT_TRUE(plainCopiesOf(photos).isEmpty()) << plainCopiesOf(photos).join(' ').toStdString();
  router().pop();
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() != QStringLiteral("/media-viewer"); }));

  // The video's copy lives while the player is open.
  dismissSnacks();
  settleFrames(app->window);
  clickPart(videoId, "videoPreview");
  ASSERT_TRUE(app->waitForItem(QStringLiteral("videoPlayerPage")));
  auto* player = app->item(QStringLiteral("videoPlayerPage"))->findChild<ChatVideoPlayerViewModel*>();
  ASSERT_TRUE(player);
  ASSERT_TRUE(
      waitUntil([&] { return player->failed() || player->duration() > 0; }, std::chrono::seconds(30)));
  EXPECT_FALSE(player->failed()) << player->player()->errorString().toStdString();
  ASSERT_EQ(decryptedCopies().size(), 1) << decryptedCopies().join(' ').toStdString();
  EXPECT_EQ(digestOf(decryptedCopies().constFirst()), digestOf(clip));
  EXPECT_EQ(QFileInfo(QFileInfo(decryptedCopies().constFirst()).absolutePath()).permissions() & 0x0077, 0);
  router().pop();
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() != QStringLiteral("/video-player"); }));
  EXPECT_TRUE(waitUntil([&] { return decryptedCopies().isEmpty(); }))
      << decryptedCopies().join(' ').toStdString();

  // A document handed to the desktop stays for the application that reads
  // it, while the app runs.
  clickPart(documentId, "documentTile");
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(openedNote).size() > 0; }, std::chrono::seconds(20)));
  const QString handedOver = QUrl(QString::fromUtf8(bytesOf(openedNote))).toLocalFile();
  EXPECT_EQ(decryptedCopies(), QStringList{handedOver});
  EXPECT_EQ(digestOf(handedOver), digestOf(documentPath));
  EXPECT_TRUE(handedOver.endsWith(QString::fromUtf8("_План.txt"))) << handedOver.toStdString();

  // The app quits: nothing of what it received is left in the clear.
  quitApp();
  EXPECT_TRUE(decryptedCopies().isEmpty()) << decryptedCopies().join(' ').toStdString();
  EXPECT_TRUE(plainCopiesOf(originals).isEmpty()) << plainCopiesOf(originals).join(' ').toStdString();
}

}  // namespace
}  // namespace lumex::test
