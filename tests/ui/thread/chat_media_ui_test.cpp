// Media in the bubbles of the real thread screen, with files that GStreamer
// writes for the test: voice notes and audio files played by the thread's
// one player (position, length, speed, switching, playing to the end),
// album thumbnails and the viewer they open, video posters, and the texts
// for what cannot be had.
#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "features/chats/domain/media_body.h"
#include "support/test_media.h"
#include "tests/ui/support/fake_attachment_source.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_audio_player.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/media_thumbnail_provider.h"

using namespace lumex;
using namespace lumex::test;

namespace {

const QByteArray kMediaScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 900; height: 1000; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Борис"; embedded: true }
}
)";

ChatMessage mediaMessage(const QString& id, const QString& sender, ChatMessageKind kind, const QString& body,
                         const QDateTime& at) {
  ChatMessage m = threadMessage(id, sender, body, at);
  m.kind = kind;
  return m;
}

ChatMessage voiceMessage(const QString& id, const QString& sender, std::optional<QString> ref,
                         std::optional<qint64> seconds, const QDateTime& at) {
  ChatMessage m = mediaMessage(id, sender, ChatMessageKind::voice,
                               MediaBody::voice(seconds.value_or(0), ref.value_or(QString())), at);
  m.voiceRef = ref;
  m.voiceDurationSeconds = seconds;
  return m;
}

struct MediaScreen {
  MediaScreen(StoredThreadSource& thread, FakeAttachmentSource& attachments)
      : scene((windowRouter().reset(), windowRouter().pushNamed(QStringLiteral("/chats")),
               windowScreens().chatThread = &thread, windowScreens().attachments = &attachments,
               kMediaScreen)),
        source(thread) {}
  ~MediaScreen() {
    waitUntil([&] { return source.pendingAnswers == 0; });
    scene.root.reset();
    windowScreens().chatThread = nullptr;
    windowScreens().attachments = nullptr;
    windowRouter().reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  ChatThreadViewModel* thread() const {
    return scene.item("screen")->property("viewModel").value<ChatThreadViewModel*>();
  }
  ChatMediaController* media() const {
    return scene.item("screen")->property("media").value<ChatMediaController*>();
  }
  bool opened() const {
    QQuickItem* list = scene.item("messageList");
    return thread() && !thread()->initialOpenInProgress() && list && list->property("count").toInt() > 0;
  }
  QQuickItem* in(const QString& messageId, const QString& name) const {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      QQuickItem* bubble = scene.item("bubble_" + messageId);
      found = bubble ? findItem(bubble, name) : nullptr;
      return found && found->isVisible() && found->width() > 0;
    });
    return found;
  }
  QString clockOf(const QString& messageId) const {
    QQuickItem* clock = in(messageId, "audioClock");
    return clock ? clock->property("text").toString() : QString();
  }
  QString iconOf(const QString& messageId) const {
    QQuickItem* toggle = in(messageId, "audioToggle");
    return toggle ? QQmlProperty::read(toggle, QStringLiteral("icon.name")).toString() : QString();
  }
  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  QString takeSnack() const {
    waitUntil([] { return !windowNotifier().current().isEmpty(); });
    QString last;
    while (!windowNotifier().current().isEmpty()) {
      last = windowNotifier().current();
      windowNotifier().dismissCurrent();
    }
    return last;
  }
  QmlScene scene;
  StoredThreadSource& source;
};

// The thread player's states as the controller reports them, each with the
// clock of one audio row as it reads at that report: a file at double speed
// may load, play and end between two looks of a waiting test, and a failure
// tells what was loaded, where it stood and whether the row's button was
// pressed at all.
class PlaybackTrail {
 public:
  PlaybackTrail(ChatMediaController& media, QQuickItem* toggle, QQuickItem* clock)
      : _media(media), _clicks(toggle, SIGNAL(clicked())), _clock(clock) {
    QObject::connect(&media, &ChatMediaController::playbackChanged, &_context, [this] { _record(); });
  }
  // The row's clock when the file was first loaded with a length over
  // `lengthMs`, or "" while it has not been.
  QString clockOnceLonger(const QString& audioId, qint64 lengthMs) const {
    for (const State& state : _states) {
      if (state.audioId == audioId && state.durationMs > lengthMs) return state.clock;
    }
    return {};
  }
  // Whether the file was loaded and its position moved.
  bool played(const QString& audioId) const {
    return std::any_of(_states.begin(), _states.end(),
                       [&](const State& state) { return state.audioId == audioId && state.positionMs > 0; });
  }
  std::string explain() const {
    QString text =
        QStringLiteral("the button was pressed %1 time(s); the player has \"%2\" at %3 of %4 ms%5\n")
            .arg(_clicks.count())
            .arg(_media.player().loadedPath())
            .arg(_media.player().position())
            .arg(_media.durationMs())
            .arg(_media.player().isPlaying() ? QStringLiteral(", playing") : QString());
    for (const State& state : _states) {
      text += QStringLiteral("  voice \"%1\" audio \"%2\" %3 %4 / %5 ms, clock \"%6\"\n")
                  .arg(state.voiceId, state.audioId,
                       state.playing ? QStringLiteral("playing") : QStringLiteral("still"))
                  .arg(state.positionMs)
                  .arg(state.durationMs)
                  .arg(state.clock);
    }
    return text.toStdString();
  }

 private:
  struct State {
    QString voiceId;
    QString audioId;
    bool playing = false;
    qint64 positionMs = 0;
    qint64 durationMs = 0;
    QString clock;
    bool operator==(const State&) const = default;
  };
  void _record() {
    State state{_media.playingVoiceId(), _media.playingAudioId(),
                _media.playing(),        _media.positionMs(),
                _media.durationMs(),     _clock ? _clock->property("text").toString() : QString()};
    if (_states.isEmpty() || !(_states.last() == state)) _states.append(state);
  }

  ChatMediaController& _media;
  QSignalSpy _clicks;
  QPointer<QQuickItem> _clock;
  QObject _context;
  QList<State> _states;
};

// The video the top screen plays.
VideoPlayerArgs openedVideo() {
  const AppRouter::Entry top = windowRouter().entries().last();
  if (top.name != QStringLiteral("/video-player")) return {};
  return top.args.value<VideoPlayerArgs>();
}

}  // namespace

TEST(ChatMediaUi, OnePlayerServesTheThreadsVoiceNotesAndAudioFiles) {
  QTemporaryDir folder;
  QString error;
  const QString first = TestMedia::opusVoiceNote(folder.filePath("first.ogg"), 1500, &error);
  ASSERT_FALSE(first.isEmpty()) << error.toStdString();
  const QString second = TestMedia::opusVoiceNote(folder.filePath("second.ogg"), 1200, &error);
  ASSERT_FALSE(second.isEmpty()) << error.toStdString();
  const QString song = TestMedia::aacNote(folder.filePath("song.m4a"), 2500, &error);
  ASSERT_FALSE(song.isEmpty()) << error.toStdString();

  StoredThreadSource thread;
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  const QString firstRef = "fileId:v1|k:AAAA|m:audio/ogg";
  const QString songRef = "fileId:a1|k:AAAA|m:audio/mp4|f:Песня.m4a";
  ChatMessage songMessage =
      mediaMessage("a1", "peer", ChatMessageKind::audio,
                   MediaBody::singleFile(ChatMessageKind::audio, songRef, {}), at.addSecs(40));
  songMessage.fileName = "Песня.m4a";
  thread.stored = {
      voiceMessage("v1", "peer", firstRef, 2, at),
      voiceMessage("v2", thread.own, second, 1, at.addSecs(10)),
      voiceMessage("noRef", "peer", std::nullopt, 3, at.addSecs(20)),
      voiceMessage("zero", "peer", "fileId:z1", 0, at.addSecs(25)),
      voiceMessage("gone", "peer", "fileId:gone", std::nullopt, at.addSecs(30)),
      // A peer's message never names a file on this computer.
      voiceMessage("peerPath", "peer", first, 1, at.addSecs(35)),
      songMessage,
  };
  FakeAttachmentSource source(thread);
  source.copies.insert(firstRef, first);
  source.copies.insert(songRef, song);
  source.copies.insert("fileId:z1", second);
  source.copies.insert("fileId:gone", folder.filePath("deleted.ogg"));
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  ChatMediaController* media = screen.media();
  ASSERT_TRUE(media);

  // Lengths before anything is loaded: the stored one, at least 1 s; an
  // audio file the length read from the file.
  struct Row {
    const char* id;
    const char* clock;
  };
  for (const Row& row :
       {Row{"v1", "00:02"}, Row{"v2", "00:01"}, Row{"zero", "00:01"}, Row{"gone", "00:01"}}) {
    EXPECT_EQ(screen.clockOf(row.id), row.clock) << row.id;
    EXPECT_EQ(screen.iconOf(row.id), "play_arrow") << row.id;
  }
  EXPECT_TRUE(waitUntil([&] { return screen.clockOf("a1") == "00:02"; }))
      << screen.clockOf("a1").toStdString();
  EXPECT_EQ(screen.iconOf("a1"), "play_arrow");
  EXPECT_EQ(screen.in("v1", "audioCaption")->property("text").toString(), "Голосовое сообщение");
  EXPECT_EQ(screen.in("a1", "audioCaption")->property("text").toString(), "Песня.m4a");

  // What cannot be played says why and loads nothing.
  struct Refusal {
    const char* id;
    const char* text;
  };
  for (const Refusal& c :
       {Refusal{"noRef", "Аудиофайл недоступен"}, Refusal{"peerPath", "Аудиофайл недоступен"},
        Refusal{"gone", "Голосовое не найдено на устройстве"}}) {
    screen.click(screen.in(c.id, "audioToggle"));
    EXPECT_EQ(screen.takeSnack(), c.text) << c.id;
    EXPECT_EQ(media->playingVoiceId(), "") << c.id;
  }

  // The first note plays: its row shows the position over the length.
  screen.click(screen.in("v1", "audioToggle"));
  ASSERT_TRUE(waitUntil([&] { return media->playingVoiceId() == "v1" && media->positionMs() > 0; }));
  EXPECT_TRUE(media->voicePlayback().voiceActive());
  EXPECT_EQ(screen.iconOf("v1"), "pause");
  EXPECT_TRUE(screen.clockOf("v1").contains(" / ")) << screen.clockOf("v1").toStdString();
  settleFrames(screen.scene.window);
  screen.scene.screenshot("thread_voice_playing");

  // Pause keeps it loaded; the second note takes the player from the first.
  screen.click(screen.in("v1", "audioToggle"));
  ASSERT_TRUE(waitUntil([&] { return !media->playing(); }));
  EXPECT_EQ(media->playingVoiceId(), "v1");
  EXPECT_EQ(screen.iconOf("v1"), "play_arrow");
  screen.click(screen.in("v2", "audioToggle"));
  ASSERT_TRUE(waitUntil([&] { return media->playingVoiceId() == "v2" && media->playing(); }));
  EXPECT_EQ(screen.clockOf("v1"), "00:02");
  EXPECT_EQ(screen.iconOf("v1"), "play_arrow");

  // Played to its end it goes back to its length alone.
  ASSERT_TRUE(waitUntil([&] { return media->playingVoiceId().isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(media->voicePlayback().voiceActive());
  EXPECT_EQ(screen.iconOf("v2"), "play_arrow");
  EXPECT_EQ(screen.clockOf("v2"), "00:01");

  // An audio file shows the length the player reports once loaded, at the
  // chosen speed, and plays, though it follows a file that played to its end.
  media->toggleSpeed();
  EXPECT_EQ(media->speed(), 2.0);
  QQuickItem* songToggle = screen.in("a1", "audioToggle");
  PlaybackTrail trail(*media, songToggle, screen.in("a1", "audioClock"));
  screen.click(songToggle);
  ASSERT_TRUE(waitUntil([&] { return !trail.clockOnceLonger("a1", 2000).isEmpty() && trail.played("a1"); }))
      << trail.explain();
  EXPECT_TRUE(trail.clockOnceLonger("a1", 2000).endsWith("00:02")) << trail.explain();
  EXPECT_FALSE(media->voicePlayback().voiceActive());
  media->toggleSpeed();
  EXPECT_EQ(media->speed(), 1.0);
}

// An audio file's row shows the file's own length before it is played: a
// peer's file is fetched for it, the user's own is read where it lies, and
// one that cannot be read keeps 1 s. Played to its end, the row keeps it.
TEST(ChatMediaUi, AnAudioFileShowsItsOwnLengthBeforeItPlays) {
  QTemporaryDir folder;
  QString error;
  const QString six = TestMedia::aacNote(folder.filePath("six.m4a"), 6000, &error);
  ASSERT_FALSE(six.isEmpty()) << error.toStdString();
  const QString three = TestMedia::aacNote(folder.filePath("three.m4a"), 3000, &error);
  ASSERT_FALSE(three.isEmpty()) << error.toStdString();
  const QString broken = folder.filePath("broken.m4a");
  {
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
  }
  StoredThreadSource thread;
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  const auto audio = [&](const QString& id, const QString& sender, const QString& ref, const QString& name,
                         int seconds) {
    ChatMessage m = mediaMessage(id, sender, ChatMessageKind::audio,
                                 MediaBody::singleFile(ChatMessageKind::audio, ref, {}), at.addSecs(seconds));
    m.fileName = name;
    return m;
  };
  const QString peerRef = "fileId:a6|k:AAAA|m:audio/mp4|f:six.m4a";
  const QString brokenRef = "fileId:ab|k:AAAA|m:audio/mp4|f:broken.m4a";
  thread.stored = {audio("peer6", "peer", peerRef, "six.m4a", 0),
                   audio("own3", thread.own, three, "three.m4a", 10),
                   audio("broken", "peer", brokenRef, "broken.m4a", 20)};
  FakeAttachmentSource source(thread);
  source.copies.insert(peerRef, six);
  source.copies.insert(brokenRef, broken);
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  ChatMediaController* media = screen.media();
  ASSERT_TRUE(media);

  EXPECT_TRUE(waitUntil([&] {
    return screen.clockOf("peer6") == "00:06" && screen.clockOf("own3") == "00:03";
  })) << screen.clockOf("peer6").toStdString()
      << " " << screen.clockOf("own3").toStdString();
  EXPECT_TRUE(media->playingAudioId().isEmpty());
  // A file that cannot be read has no length to show but the 1 s.
  EXPECT_EQ(screen.clockOf("broken"), "00:01");
  settleFrames(screen.scene.window);
  screen.scene.screenshot("thread_audio_lengths");

  screen.click(screen.in("own3", "audioToggle"));
  ASSERT_TRUE(waitUntil([&] { return media->playingAudioId() == "own3" && media->positionMs() > 0; }));
  EXPECT_TRUE(screen.clockOf("own3").endsWith("/ 00:03")) << screen.clockOf("own3").toStdString();
  ASSERT_TRUE(waitUntil([&] { return media->playingAudioId().isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(screen.clockOf("own3"), "00:03");
}

TEST(ChatMediaUi, AFileThePlayerCannotReadLeavesNoRowWaiting) {
  QTemporaryDir folder;
  const QString broken = folder.filePath("broken.ogg");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, '\x7f'));
  file.close();
  StoredThreadSource thread;
  thread.stored = {voiceMessage("v1", thread.own, broken, 4, QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  screen.click(screen.in("v1", "audioToggle"));
  EXPECT_EQ(screen.takeSnack(), ChatMediaController::playFailedText);
  EXPECT_TRUE(waitUntil([&] { return screen.media()->playingVoiceId().isEmpty(); }));
  EXPECT_EQ(screen.iconOf("v1"), "play_arrow");
  EXPECT_FALSE(screen.media()->voicePlayback().voiceActive());
}

TEST(ChatMediaUi, AlbumsShowThumbnailsAndOpenTheViewerWithThePhotosThatCouldBeHad) {
  QTemporaryDir folder;
  QString error;
  QStringList photos;
  for (int i = 0; i < 3; ++i) {
    photos << TestMedia::png(folder.filePath(QStringLiteral("photo%1.png").arg(i)), QSize(1600, 1200), i,
                             &error);
    ASSERT_FALSE(photos.last().isEmpty()) << error.toStdString();
  }
  const QString video = TestMedia::mp4Video(folder.filePath("clip.MOV"), {.frames = 10}, &error);
  ASSERT_FALSE(video.isEmpty()) << error.toStdString();

  StoredThreadSource thread;
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  const QStringList refs{"fileId:p0|k:AAAA|m:image/png", "fileId:p1|k:AAAA|m:image/png",
                         "fileId:p2|k:AAAA|m:image/png"};
  ChatMessage album = mediaMessage("album", "peer", ChatMessageKind::photoAlbum, MediaBody::photos(refs), at);
  album.mediaItems = refs;
  ChatMessage lost = mediaMessage("lost", "peer", ChatMessageKind::photoAlbum,
                                  MediaBody::photos({"fileId:x"}), at.addSecs(5));
  lost.mediaItems = {"fileId:x"};
  const QString clipRef = "fileId:c1|k:AAAA|m:video/quicktime|f:clip.MOV";
  ChatMessage clip =
      mediaMessage("clip", "peer", ChatMessageKind::document,
                   MediaBody::singleFile(ChatMessageKind::document, clipRef, "clip.MOV"), at.addSecs(10));
  clip.fileName = "clip.MOV";
  ChatMessage movie =
      mediaMessage("movie", "peer", ChatMessageKind::video,
                   MediaBody::singleFile(ChatMessageKind::video, clipRef, {}), at.addSecs(15));
  movie.fileName = "clip.MOV";
  ChatMessage empty = mediaMessage("empty", "peer", ChatMessageKind::video, "[media:video]", at.addSecs(20));
  ChatMessage note = mediaMessage("note", thread.own, ChatMessageKind::videoNote,
                                  "[media:videoNote] " + video, at.addSecs(25));
  note.videoNotePath = video;
  thread.stored = {album, lost, clip, movie, empty, note};
  FakeAttachmentSource source(thread);
  source.copies.insert(refs[0], photos[0]);
  source.copies.insert(refs[2], photos[2]);  // the second cannot be downloaded
  source.copies.insert(clipRef, video);
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

  // The photos that could be had are shown, decoded at the size shown.
  QQuickItem* thumb = screen.in("album", "albumThumb_0");
  ASSERT_TRUE(thumb);
  ASSERT_TRUE(waitUntil([&] { return thumb->property("status").toInt() == 1; }));  // Image.Ready
  EXPECT_TRUE(screen.in("album", "albumThumb_1"));
  EXPECT_EQ(findItem(screen.scene.item("bubble_album"), "albumThumb_2"), nullptr);
  const QSize decoded = thumb->property("sourceSize").toSize();
  EXPECT_LE(decoded.width(), 240);
  EXPECT_EQ(screen.in("empty", "videoUnavailable")->property("text").toString(), "Видео недоступно");
  settleFrames(screen.scene.window);
  screen.scene.screenshot("thread_media_bubbles");
  // The bubbles hold their thumbnails' copies while the thread is open;
  // each screen holds its own only while it is open.
  const int thumbnails = source.held();
  EXPECT_EQ(thumbnails, 2);

  // "Фото (N)" counts the photos found.
  screen.click(screen.in("album", "albumButton"));
  ASSERT_TRUE(waitUntil([&] { return windowRouter().topRoute() == "/media-viewer"; }));
  const auto viewer = windowRouter().entries().last().args.value<MediaViewerArgs>();
  EXPECT_EQ(viewer.title, "Фото (2)");
  EXPECT_EQ(viewer.paths, QStringList({photos[0], photos[2]}));
  // Each photo shown has its name (the sent file's, or "Фото n" for an older album).
  EXPECT_EQ(viewer.names.size(), viewer.paths.size());
  EXPECT_EQ(source.held(), thumbnails + 2);
  windowRouter().pop();
  ASSERT_TRUE(waitUntil([&] { return windowRouter().depth() == 1; }));
  EXPECT_TRUE(waitUntil([&] { return source.held() == thumbnails; })) << source.held();

  // None found: said so, nothing opens.
  screen.click(screen.in("lost", "albumButton"));
  EXPECT_EQ(screen.takeSnack(), "Не удалось загрузить фото");
  EXPECT_NE(windowRouter().topRoute(), "/media-viewer");

  // A video without a reference: its placeholder says the attachment is
  // unavailable when tapped.
  screen.click(screen.in("empty", "videoPreview"));
  EXPECT_EQ(screen.takeSnack(), "Вложение недоступно");

  // A document named .MOV, a video and a video note open the video player,
  // titled by the file's name or "Видеосообщение".
  struct Opened {
    const char* id;
    const char* title;
    bool circular;
  };
  for (const Opened& c : {Opened{"clip", "clip.MOV", false}, Opened{"movie", "clip.MOV", false},
                          Opened{"note", "Видеосообщение", true}}) {
    if (QString(c.id) == "clip") {
      screen.media()->openAttached(c.id);
    } else {
      screen.click(screen.in(c.id, "videoPreview"));
    }
    ASSERT_TRUE(waitUntil([&] { return windowRouter().depth() > 1; })) << c.id;
    const VideoPlayerArgs shown = openedVideo();
    EXPECT_EQ(shown.path, video) << c.id;
    EXPECT_EQ(shown.title, c.title) << c.id;
    EXPECT_EQ(shown.circular, c.circular) << c.id;
    // The own video note is the user's file: nothing of the cache's to hold.
    EXPECT_EQ(source.held(), thumbnails + (c.circular ? 0 : 1)) << c.id;
    windowRouter().pop();
    ASSERT_TRUE(waitUntil([&] { return windowRouter().depth() == 1; })) << c.id;
    EXPECT_TRUE(waitUntil([&] { return source.held() == thumbnails; })) << c.id << " " << source.held();
  }
}

TEST(ChatMediaUi, AnAlbumKeepsThePhotosThatPassTheFileCheckAndOtherFilesGoByKind) {
  QTemporaryDir folder;
  const auto sized = [&](const QString& name, qint64 bytes) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) return QString();
    return file.fileName();
  };
  const QString empty = sized("empty.png", 0);
  const QString exact = sized("exact.png", 104857600);
  const QString over = sized("over.png", 104857601);
  const QString small = sized("small.png", 1);
  const QString missing = folder.filePath("missing.png");
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Пришли фото", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  ChatAttachmentsViewModel* vm =
      screen.scene.item("screen")->property("attachments").value<ChatAttachmentsViewModel*>();
  ASSERT_TRUE(vm);

  // Several images come back from the dialog as file URLs; each failing one
  // is said and left out, the rest go as one album in order.
  QStringList snacks;
  QObject::connect(vm, &ChatAttachmentsViewModel::snack, [&](const QString& text) { snacks << text; });
  auto picking = vm->album()->send();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  EXPECT_EQ(vm->filePurpose(), "photos");
  QStringList urls;
  for (const QString& path : {empty, exact, over, missing, small})
    urls << QUrl::fromLocalFile(path).toString();
  vm->fileAnswer()->answer(urls);
  ASSERT_TRUE(waitUntil([&] { return vm->album()->answer() != nullptr; }));
  vm->album()->answer()->answer(QStringLiteral("send"));
  runTask(std::move(picking));
  EXPECT_EQ(snacks, QStringList({"Файл пустой", "Файл больше 100 МБ", "Файл не найден"}));
  ASSERT_EQ(source.sentAlbums.size(), 1);
  EXPECT_EQ(source.sentAlbums.first(), QStringList({exact, small}));

  // Audio files and videos from the dialog go with their kind and name.
  auto audio = vm->sendAudioFile();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  EXPECT_EQ(vm->filePurpose(), "audio");
  vm->fileAnswer()->answer(QUrl::fromLocalFile(small).toString());
  runTask(std::move(audio));
  auto video = vm->sendVideo();
  ASSERT_TRUE(waitUntil([&] { return vm->videoSourceAnswer() != nullptr; }));
  vm->videoSourceAnswer()->answer(QStringLiteral("gallery"));
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  EXPECT_EQ(vm->filePurpose(), "video");
  vm->fileAnswer()->answer(QUrl::fromLocalFile(exact).toString());
  runTask(std::move(video));
  EXPECT_EQ(source.sentFiles,
            QStringList({"audio:" + small + "|small.png", "video:" + exact + "|exact.png"}));

  // A failed album send says so and frees the button.
  source.sendFailure = "сеть";
  snacks.clear();
  auto failing = vm->album()->send();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(QStringList{QUrl::fromLocalFile(small).toString()});
  ASSERT_TRUE(waitUntil([&] { return vm->album()->answer() != nullptr; }));
  vm->album()->answer()->answer(QStringLiteral("send"));
  runTask(std::move(failing));
  EXPECT_EQ(snacks, QStringList({"Не удалось отправить фото"}));
  EXPECT_FALSE(vm->busy());
}

// The desktop's file dialog picks one file at a time: the album is put
// together in its own sheet from several picks, shows each photo, lets one
// go again, holds at most ten and goes only on "Отправить".
TEST(ChatMediaUi, AnAlbumIsPutTogetherFromSeveralPicksAndSeenBeforeItGoes) {
  QTemporaryDir folder;
  QStringList photos;
  QString error;
  for (int i = 0; i < 12; ++i) {
    photos << TestMedia::png(folder.filePath(QStringLiteral("photo%1.png").arg(i)), QSize(320, 240), i,
                             &error);
    ASSERT_FALSE(photos.last().isEmpty()) << error.toStdString();
  }
  const auto urlsOf = [](const QStringList& paths) {
    QStringList urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path).toString();
    return urls;
  };
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Пришли фото с дачи", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  MediaScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  ChatAttachmentsViewModel* vm =
      screen.scene.item("screen")->property("attachments").value<ChatAttachmentsViewModel*>();
  ASSERT_TRUE(vm);
  const auto sheetOpen = [&] {
    QObject* sheet = screen.scene.root->findChild<QObject*>(QStringLiteral("photoAlbumSheet"));
    return sheet && sheet->property("opened").toBool();
  };
  const auto title = [&] {
    QQuickItem* item = screen.scene.item("albumTitle");
    return item ? item->property("text").toString() : QString();
  };
  const auto shownNames = [&] {
    QStringList names;
    for (int i = 0;; ++i) {
      QQuickItem* photo = screen.scene.item(QStringLiteral("albumPhoto_%1").arg(i));
      if (!photo || !photo->isVisible()) break;
      names << photo->property("fileName").toString();
    }
    return names;
  };
  RestProbe rest(screen.scene.window);
  const auto clickAtRest = [&](const QString& name) {
    QQuickItem* item = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      item = screen.scene.item(name);
      return item && item->isEnabled() && rest.atRest(item);
    })) << name.toStdString();
    if (item) screen.click(item);
  };

  // A first pick of one photo opens the album with it.
  auto album = vm->album()->send();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(QUrl::fromLocalFile(photos[0]).toString());
  ASSERT_TRUE(waitUntil(sheetOpen));
  EXPECT_EQ(title(), "Фото (1 из 10)");

  // "Добавить фото" picks again; the photos join in order.
  clickAtRest(QStringLiteral("albumAdd"));
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(urlsOf({photos[1], photos[2]}));
  ASSERT_TRUE(waitUntil([&] { return title() == "Фото (3 из 10)"; })) << title().toStdString();
  EXPECT_TRUE(waitUntil([&] {
    return shownNames() == QStringList({"photo0.png", "photo1.png", "photo2.png"});
  })) << shownNames().join(",").toStdString();

  // One taken out goes; the others keep their order.
  clickAtRest(QStringLiteral("albumRemove_1"));
  ASSERT_TRUE(waitUntil([&] { return title() == "Фото (2 из 10)"; })) << title().toStdString();
  EXPECT_TRUE(waitUntil([&] {
    return shownNames() == QStringList({"photo0.png", "photo2.png"});
  })) << shownNames().join(",").toStdString();

  // Nine more fill the album to ten: the last one is left out and said so,
  // and the sheet takes no more.
  QStringList snacks;
  QObject::connect(vm, &ChatAttachmentsViewModel::snack, [&](const QString& text) { snacks << text; });
  clickAtRest(QStringLiteral("albumAdd"));
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(urlsOf(photos.mid(3, 9)));
  ASSERT_TRUE(waitUntil([&] { return title() == "Фото (10 из 10)"; })) << title().toStdString();
  EXPECT_EQ(snacks, QStringList({"В альбом входит не больше 10 фото"}));
  EXPECT_FALSE(screen.scene.item("albumAdd")->isEnabled());
  EXPECT_TRUE(source.sentAlbums.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return rest.atRest(screen.scene.item("albumPhoto_9")); }));
  // Each photo is shown as itself.
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(waitUntil([&] {
      QQuickItem* thumb = screen.scene.item(QStringLiteral("albumPickThumb_%1").arg(i));
      return thumb && thumb->property("status").toInt() == 1;  // Image.Ready
    })) << i;
  }
  settleFrames(screen.scene.window);
  screen.scene.screenshot("photo_album_sheet");

  // "Отправить" sends the album as it is shown.
  clickAtRest(QStringLiteral("albumSend"));
  runTask(std::move(album));
  ASSERT_EQ(source.sentAlbums.size(), 1);
  QStringList expected{photos[0], photos[2]};
  expected << photos.mid(3, 8);
  EXPECT_EQ(source.sentAlbums.first(), expected);
  EXPECT_TRUE(waitUntil([&] { return !sheetOpen(); }));

  // A file that reads as no picture shows a mark, not a failed image. Closed
  // with Escape, an album sends nothing; nor does a first pick cancelled.
  const QString junk = folder.filePath("junk.png");
  {
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'x'));
  }
  auto closed = vm->album()->send();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(QUrl::fromLocalFile(junk).toString());
  ASSERT_TRUE(waitUntil(sheetOpen));
  EXPECT_EQ(title(), "Фото (1 из 10)");
  ASSERT_EQ(vm->album()->photos().size(), 1);
  EXPECT_TRUE(vm->album()->photos().first().value<AlbumPhotoEntry>().url.isEmpty());
  QTest::keyClick(screen.scene.window, Qt::Key_Escape);
  runTask(std::move(closed));
  auto cancelled = vm->album()->send();
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->dismiss();
  runTask(std::move(cancelled));
  EXPECT_EQ(source.sentAlbums.size(), 1);
  EXPECT_FALSE(sheetOpen());
}

// A photo's thumbnail is drawn whatever its file is called: the engine
// hands letters beyond ASCII to the provider decoded.
TEST(ChatMediaUi, AThumbnailLoadsWhateverItsFileIsCalled) {
  QTemporaryDir folder;
  QmlScene scene(R"(
import QtQuick
Window {
    width: 200; height: 200; visible: true
    Image { objectName: "thumb"; width: 100; height: 100; sourceSize.width: 100; sourceSize.height: 100; asynchronous: true; cache: false }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QQuickItem* thumb = scene.item("thumb");
  for (const char* name : {"photo.png", "дача 1.png", "a%2Fb #1?.png", "🌲 лес.png"}) {
    QString error;
    const QString path = TestMedia::png(folder.filePath(QString::fromUtf8(name)), QSize(64, 48), 1, &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    thumb->setProperty("source", QString());
    thumb->setProperty("source", MediaThumbnailProvider::sourceFor(path));
    EXPECT_TRUE(waitUntil([&] { return thumb->property("status").toInt() != 2; })) << name;  // Loading
    EXPECT_EQ(thumb->property("status").toInt(), 1) << name;                                 // Ready
  }
}
