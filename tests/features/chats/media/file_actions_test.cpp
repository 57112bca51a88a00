// The file actions of the chat screens: the attachment check, opening with
// the desktop's application, saving a copy, and the profile photo pick.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/local_image_store.h"
#include "features/chats/media/memory_media.h"
#include "features/chats/media/profile_avatar_picker.h"
#include "features/chats/media/save_media.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Stands in for the desktop: records what it was asked to open.
class OpenRecorder : public QObject {
  Q_OBJECT

 public slots:
  // Qt calls this through the meta-object by the name given to setUrlHandler, so it has to stay a
  // slot and a rename must also change the "open" strings.
  void open(const QUrl& url) { opened.append(url); }

 public:
  QList<QUrl> opened;
};

// GoogleTest builds a new fixture for each test, so every test gets an empty temporary folder and
// a count of questions that starts at 0.
class FileActionsTest : public ::testing::Test {
 protected:
  // The file is flushed and closed when it goes out of scope at the return, so the path can be
  // read at once. An existing file of that name is overwritten.
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // A missing file also reads as empty, so only a comparison with non-empty bytes proves that the
  // file is there.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // A picker that answers `answer` and counts its calls.
  SaveLocationPicker picker(std::optional<QString> answer) {
    // The captures live in the closure and not in the coroutine frame, so the picker has to
    // outlive the task it returns. The parameters are taken by value and are copied into the
    // frame.
    return [this, answer](QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
      ++asked;
      lastTitle = title;
      lastSuggested = suggested;
      co_return answer;
    };
  }

  QTemporaryDir dir;
  int asked = 0;
  QString lastTitle;
  QString lastSuggested;
};

TEST_F(FileActionsTest, TheAttachmentCheckAtTheLimits) {
  // The limit is inclusive: 100 × 1024 × 1024 = 104857600 bytes pass and one byte more does not.
  // An empty file has its own text, and no value means no problem.
  const struct {
    qint64 size;
    std::optional<QString> problem;
  } cases[] = {
      {104857600, std::nullopt},
      {104857601, QStringLiteral("Файл больше 100 МБ")},
      {0, QStringLiteral("Файл пустой")},
      {1, std::nullopt},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(QString("f%1").arg(c.size));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(c.size));  // sparse: no disk is used
    file.close();
    EXPECT_EQ(runTask(ChatMediaLimits::validateFile(path)), c.problem) << c.size;
  }
  EXPECT_EQ(runTask(ChatMediaLimits::validateFile(dir.filePath("none"))), QStringLiteral("Файл не найден"));
  // A folder is reported as not found, the same as a missing or empty path, so it never gets as
  // far as the size texts.
  EXPECT_EQ(runTask(ChatMediaLimits::validateFile(dir.path())), QStringLiteral("Файл не найден"));
  EXPECT_EQ(runTask(ChatMediaLimits::validateFile(QString())), QStringLiteral("Файл не найден"));
}

TEST(ChatMediaLimits, VideosAreToldByTheirExtensionInAnyCase) {
  // Only the last extension counts, and it has to match in full: a.mp4.pdf is no video, nor is a
  // file named mp4 without a dot, nor .mp4x.
  const struct {
    const char* path;
    bool video;
  } cases[] = {
      {"/t/clip.mp4", true},
      {"/t/CLIP.MOV", true},
      {"/t/a.M4v", true},
      {"/t/a.mkv", true},
      {"/t/a.webm", true},
      {"/t/a.avi", true},
      {"/t/song.mp3", false},
      {"/t/photo.jpg", false},
      {"/t/mp4", false},
      {"/t/a.mp4.pdf", false},
      {"", false},
      {"/t/.mp4x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatMediaLimits::isVideoFilePath(c.path), c.video) << c.path;
}

TEST_F(FileActionsTest, AFileIsOpenedAsExactlyOneFileWhateverItsName) {
  OpenRecorder desktop;
  // The handler is set for the whole process and refers to a local object, so it must be unset
  // before `desktop` goes away.
  QDesktopServices::setUrlHandler("file", &desktop, "open");
  AttachmentActions::setOpener({FileOpener::Way::desktopServices, {}});
  // A shell would split this name or run parts of it, and in a URL put together as plain text the
  // # would start a fragment and cut the name short.
  const QString path = write("отчёт & план; $(rm -rf x) `id` 'a' \"b\" #1.pdf", "pdf");
  const OpenFileOutcome outcome = runTask(AttachmentActions::openLocalFile(path));
  // Both settings are put back before the checks, because a failing ASSERT_ returns from the test
  // at once and would leave them to the tests that follow.
  AttachmentActions::setOpener({});
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_EQ(outcome.kind, OpenFileOutcome::Kind::done);
  EXPECT_EQ(outcome.message, QStringLiteral("done"));
  ASSERT_EQ(desktop.opened.size(), 1);
  EXPECT_TRUE(desktop.opened[0].isLocalFile());
  EXPECT_EQ(desktop.opened[0].toLocalFile(), path);

  const OpenFileOutcome failed = runTask(AttachmentActions::openLocalFile(QString()));
  EXPECT_EQ(failed.kind, OpenFileOutcome::Kind::error);
  EXPECT_EQ(failed.message, QStringLiteral("Не удалось открыть файл"));
}

// The opener program (xdg-open, or the one chosen) gets the file as one
// file URL argument, and its exit status is the answer; by default it is
// xdg-open when PATH has one, the desktop services otherwise.
TEST_F(FileActionsTest, TheOpenerProgramOrTheDesktopServicesOpenTheFile) {
  OpenRecorder desktop;
  QDesktopServices::setUrlHandler("file", &desktop, "open");
  const QByteArray savedPath = qgetenv("PATH");
  // PATH, the opener and the URL handler all belong to the process, so they are restored on every
  // way out. The guard is declared after `desktop` and therefore runs before that object is
  // destroyed.
  const auto restore = qScopeGuard([&] {
    qputenv("PATH", savedPath);
    AttachmentActions::setOpener({});
    QDesktopServices::unsetUrlHandler("file");
  });
  const QString file = write("план $(id) 'a'.pdf", "pdf");
  const QString received = dir.filePath("received");
  // An opener that keeps its argument, and answers `status`.
  const auto opener = [&](const QString& folder, int status) {
    EXPECT_TRUE(QDir().mkpath(dir.filePath(folder)));
    const QString path = dir.filePath(folder + "/xdg-open");
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its argument count and first argument, so "1|" and the URL prove that the
    // name arrived whole, as a single argument.
    script.write("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + received.toUtf8() + "\"\nexit " +
                 QByteArray::number(status) + "\n");
    // Closing flushes the text, and Linux refuses to run a file that is still open for writing.
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  };
  const QString accepting = opener("accepting", 0);
  const QString refusing = opener("refusing", 3);
  EXPECT_TRUE(QDir().mkpath(dir.filePath("empty")));
  const QString asUrl = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  // Each case is judged by its outcome and by two traces: the file written by the script and the
  // URLs seen by the recorder. A failure is final. When xdg-open refuses, the desktop services are
  // not tried, and when the chosen program cannot start, the xdg-open on PATH is not tried either.
  const struct {
    const char* name;
    FileOpener opener;
    QString path;  // PATH while opening
    OpenFileOutcome::Kind kind;
    bool programRan;
    bool desktopAsked;
  } cases[] = {
      {"automatic, xdg-open on PATH",
       {},
       dir.filePath("accepting"),
       OpenFileOutcome::Kind::done,
       true,
       false},
      {"automatic, xdg-open refuses",
       {},
       dir.filePath("refusing"),
       OpenFileOutcome::Kind::error,
       true,
       false},
      {"automatic, no xdg-open", {}, dir.filePath("empty"), OpenFileOutcome::Kind::done, false, true},
      {"chosen program",
       {FileOpener::Way::program, accepting},
       dir.filePath("empty"),
       OpenFileOutcome::Kind::done,
       true,
       false},
      {"chosen program that cannot start",
       {FileOpener::Way::program, dir.filePath("empty/none")},
       dir.filePath("accepting"),
       OpenFileOutcome::Kind::error,
       false,
       false},
      {"desktop services though PATH has xdg-open",
       {FileOpener::Way::desktopServices, {}},
       dir.filePath("accepting"),
       OpenFileOutcome::Kind::done,
       false,
       true},
  };
  for (const auto& c : cases) {
    // A trace left by the case before would count as a run in a case that expects none.
    QFile::remove(received);
    desktop.opened.clear();
    // PATH holds just this one folder, so an xdg-open installed on the machine cannot be picked
    // up. The script still runs, as it names /bin/sh in full.
    qputenv("PATH", c.path.toUtf8());
    AttachmentActions::setOpener(c.opener);
    const OpenFileOutcome outcome = runTask(AttachmentActions::openLocalFile(file));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    // The exit status decides the outcome, so the program has ended by now and its file is
    // complete.
    EXPECT_EQ(QFile::exists(received), c.programRan) << c.name;
    if (c.programRan) {
      EXPECT_EQ(QString::fromUtf8(read(received)), "1|" + asUrl) << c.name;
    }
    EXPECT_EQ(desktop.opened, c.desktopAsked ? QList<QUrl>{QUrl::fromLocalFile(file)} : QList<QUrl>{})
        << c.name;
  }
}

TEST_F(FileActionsTest, SavingACopyAsksWhereAndReplacesOnlyWhenWhole) {
  const QString source = write("photo.jpg", "jpeg bytes");
  EXPECT_EQ(runTask(SaveMedia::save(dir.filePath("none.jpg"), "none.jpg", picker(dir.filePath("x")))),
            SaveMediaResult::missing);
  // The source is checked before the question, so nobody is asked for a place when there is
  // nothing to save.
  EXPECT_EQ(asked, 0);

  EXPECT_EQ(runTask(SaveMedia::save(source, "photo.jpg", picker(std::nullopt))), SaveMediaResult::cancelled);
  // A blank path counts as a cancelled dialog, not as a failure.
  EXPECT_EQ(runTask(SaveMedia::save(source, "photo.jpg", picker(QString("  ")))), SaveMediaResult::cancelled);
  EXPECT_EQ(lastTitle, QStringLiteral("Сохранить файл"));
  EXPECT_EQ(lastSuggested, QStringLiteral("photo.jpg"));

  const QString target = write("saved.jpg", "old");
  EXPECT_EQ(runTask(SaveMedia::save(source, "photo.jpg", picker(target))), SaveMediaResult::saved);
  EXPECT_EQ(read(target), "jpeg bytes");
  EXPECT_EQ(runTask(SaveMedia::save(source, "photo.jpg", picker(dir.filePath("no/such/dir/x.jpg")))),
            SaveMediaResult::failed);
  // Just photo.jpg and saved.jpg remain: neither the replacement nor the failed save leaves a
  // partial file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// A picture held only in memory is saved straight from there; once its
// copy is let go, there is nothing to save.
TEST_F(FileActionsTest, APictureInMemoryIsSavedAsACopyWhileItIsHeld) {
  int reads = 0;
  std::optional<MediaCopy> copy = MemoryMedia::add("x1_photo.jpg", [&reads] {
    ++reads;
    return QByteArray("jpeg bytes");
  });
  // The path is copied out because copy.reset() destroys the object that holds it, and it is
  // needed once more afterwards.
  const QString path = copy->path;
  const QString target = dir.filePath("saved.jpg");
  EXPECT_EQ(runTask(SaveMedia::save(path, "photo.jpg", picker(target))), SaveMediaResult::saved);
  EXPECT_EQ(read(target), "jpeg bytes");
  // Adding and saving together run the callback once.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"saved.jpg"});
  copy.reset();
  const int askedBefore = asked;
  EXPECT_EQ(runTask(SaveMedia::save(path, "photo.jpg", picker(dir.filePath("again.jpg")))),
            SaveMediaResult::missing);
  EXPECT_EQ(asked, askedBefore);
}

TEST(MemoryMedia, PathsAreTheirsAloneAndReadOnlyWhileHeld) {
  // Entries are counted for the whole process, so the checks compare with the count at the start
  // and not with zero.
  const int before = MemoryMedia::entries();
  std::optional<MediaCopy> copy = MemoryMedia::add(
      "../../etc/passwd", [] { return QByteArray("abc"); }, 3);
  EXPECT_TRUE(copy->path.startsWith("memory:/"));
  // Only the last part of the given name is kept, so ../../etc/passwd leaves just passwd in the
  // path.
  EXPECT_TRUE(copy->path.endsWith("/passwd"));
  EXPECT_FALSE(copy->path.contains(".."));
  EXPECT_EQ(MemoryMedia::entries(), before + 1);
  EXPECT_TRUE(MemoryMedia::existsAnywhere(copy->path));
  // The limit is inclusive: three bytes are read with a limit of 3 and refused with a limit of 2.
  EXPECT_EQ(MemoryMedia::readAnywhere(copy->path, 3), QByteArray("abc"));
  EXPECT_EQ(MemoryMedia::readAnywhere(copy->path, 2), std::nullopt);  // larger than allowed
  // An exception from the callback does not reach the reader; it comes out as no value.
  std::optional<MediaCopy> failing =
      MemoryMedia::add("broken.png", []() -> QByteArray { throw std::runtime_error("cache file gone"); });
  EXPECT_EQ(MemoryMedia::read(failing->path), std::nullopt);
  EXPECT_EQ(MemoryMedia::sizeAnywhere(failing->path), std::nullopt);
  // Names that only look like one.
  for (const QString& other : {QStringLiteral("memory:/"), QStringLiteral("memory:/nothing/x.png"),
                               QStringLiteral("/tmp/memory:/x"), QString()}) {
    EXPECT_FALSE(MemoryMedia::existsAnywhere(other)) << other.toStdString();
    EXPECT_EQ(MemoryMedia::read(other), std::nullopt) << other.toStdString();
  }
  const QString path = copy->path;
  const MediaCopy second = *copy;
  copy.reset();
  EXPECT_EQ(MemoryMedia::read(path), QByteArray("abc"));  // still held by the second
  failing.reset();
  // What remains is the entry `second` holds; the one of `failing` went with its last copy.
  EXPECT_EQ(MemoryMedia::entries(), before + 1);
}

TEST_F(FileActionsTest, PickedImagesKeepTheirLowerCaseExtension) {
  ManualClock clock(1'700'000'000'000'000LL);
  const QString folder = dir.filePath("out");
  const auto png = runTask(LocalImageStore::persistFromPath("p", write("photo.PNG", "png"), folder, clock));
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->endsWith(".png"));
  // A source without an extension gets .jpg, whatever its bytes are.
  const auto bare = runTask(LocalImageStore::persistFromPath("p", write("photo", "raw"), folder, clock));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->endsWith(".jpg"));
  EXPECT_FALSE(runTask(LocalImageStore::persistFromPath("p", dir.filePath("none.png"), folder, clock)));

  // Unlike persistFromPath, this does not keep the source's extension: pick.webp becomes a .jpg
  // while its bytes stay the same, so the name does not tell the format.
  const auto picked =
      runTask(LocalImageStore::persistFromPickedFile(PickedFile{write("pick.webp", "webp")}, folder, clock));
  ASSERT_TRUE(picked);
  EXPECT_TRUE(QFileInfo(*picked).fileName().startsWith("profile_source_"));
  EXPECT_TRUE(picked->endsWith(".jpg"));
  EXPECT_EQ(read(*picked), "webp");
}

TEST_F(FileActionsTest, AProfilePhotoPickKeepsOneFileAndReportsEachFailure) {
  ManualClock clock(1'700'000'000'000'000LL);
  const QString folder = dir.filePath("profile");
  const QString temporary = dir.filePath("tmp");
  // Only the lifetime of this object matters: it stands for the screen that asked for the photo.
  QObject screen;
  QStringList errors;
  auto onError = [&errors](const QString& text) { errors.append(text); };
  auto choose = [](std::optional<PickedFile> file) -> ImagePicker {
    return [file](int quality) -> QCoro::Task<std::optional<PickedFile>> {
      // ASSERT_ would not compile here, since it expands to a plain return, which a coroutine may
      // not contain.
      EXPECT_EQ(quality, 92);
      co_return file;
    };
  };

  EXPECT_FALSE(runTask(ProfileAvatarPicker::pickAndCropFromGallery(&screen, choose(std::nullopt), onError,
                                                                   folder, temporary, clock)));
  EXPECT_FALSE(runTask(ProfileAvatarPicker::pickAndCropFromGallery(
      &screen, choose(PickedFile{dir.filePath("none")}), onError, folder, temporary, clock)));
  // Each failure is told once, in the order of the calls.
  EXPECT_EQ(errors, QStringList({"Изображение не выбрано", "Не удалось подготовить фото"}));

  const QString image = write("me.jpg", "jpeg");
  const auto kept = runTask(ProfileAvatarPicker::pickAndCropFromGallery(&screen, choose(PickedFile{image}),
                                                                        onError, folder, temporary, clock));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->startsWith(folder + "/profile_"));
  EXPECT_EQ(read(*kept), "jpeg");
  // The working copy must be gone after a success too, leaving only the file in `folder`.
  EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(errors.size(), 2);

  // The screen closed while the picture was being prepared: nothing is kept or told.
  QPointer<QObject> closed;
  {
    QObject gone;
    // The QPointer turns null when `gone` is destroyed at the end of the block, so the call below
    // starts with its screen already closed. A raw pointer would dangle.
    closed = &gone;
  }
  EXPECT_FALSE(runTask(ProfileAvatarPicker::pickAndCropFromGallery(closed, choose(PickedFile{image}), onError,
                                                                   folder, temporary, clock)));
  EXPECT_EQ(errors.size(), 2);
  EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty());
  // The one file is the picture kept earlier; the pick for the closed screen added none.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

}  // namespace

#include "file_actions_test.moc"
