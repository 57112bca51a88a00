// The media viewer over real files the tests write: the cards' names, kinds
// and missing files; an image opened in the zoomable view and paged through
// the album's images with buttons and keys; zoom by double click and wheel;
// a picture that cannot be decoded and one deleted while shown; saving a copy
// where the user picks; a document opened with the desktop's application;
// a video handed to the video player's route.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/test_media.h"
#include "tests/ui/support/open_recorder.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/media/media_viewer_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

// Runs the media viewer page against files written to a temporary folder and checks what the user
// sees and what the page's view-model reports. SetUp writes the files, show() loads a window
// around the page and keeps a pointer to its view-model, and the tests then click, press keys or
// call the view-model and wait for the outcome. The window has to go before the pointer's next
// use, as the page owns what it points to. The window router and the notifier outlive a scene, so
// TearDown empties both for the next test.
class MediaViewerScreen : public ::testing::Test {
 protected:
  // Two pictures that decode, in different shapes and with one upper-case suffix, and a text
  // posing as broken.png. The bytes of the document and the video are placeholders: the tests look
  // at their names and existence, or copy them.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_FALSE(TestMedia::image(file("sea.png"), {640, 400}, QColor("#2a7ab8")).isEmpty());
    ASSERT_FALSE(TestMedia::image(file("FOREST.JPG"), {300, 500}, QColor("#3c8a3a")).isEmpty());
    writeBytes("broken.png", "this is not a picture");
    writeBytes("report.pdf", "%PDF-1.4 a document");
    writeBytes("clip.mp4", "not opened here");
  }
  // The scene goes first, so no page is left reacting while the router and the notifier are
  // emptied. Dismissing is a loop because one dismissal need not leave the notifier without a
  // message.
  void TearDown() override {
    scene.reset();
    windowRouter().reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  QString file(const QString& name) const { return dir.filePath(name); }
  // A failed ASSERT returns from this helper, not from the test that called it. The file is
  // flushed and closed when `out` goes out of scope, so its content is on disk by the time the
  // caller continues.
  void writeBytes(const QString& name, const QByteArray& bytes) {
    QFile out(file(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  // A JSON array of strings is also a valid QML array literal, so quotes and backslashes in a name
  // or path arrive escaped: a"b becomes ["a\"b"]. An empty list becomes [].
  static QString jsonList(const QStringList& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
  }

  // The title takes the same route as the lists to get its escaping: ["Фото"] loses its first and
  // last character and leaves "Фото", quotes included. The three values go into one arg() call,
  // which replaces the markers in a single pass, so a title or path holding %2 is not filled in
  // again. `names` may be shorter than `paths`.
  void show(const QString& title, const QStringList& paths, const QStringList& names = {}) {
    scene = std::make_unique<QmlScene>(
        QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Media
ApplicationWindow {
    width: 720; height: 560; visible: true
    MediaViewerPage {
        objectName: "page"; anchors.fill: parent
        title: %1; paths: %2; names: %3
    }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)")
            .arg(jsonList({title}).mid(1).chopped(1), jsonList(paths), jsonList(names))
            .toUtf8());
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    // The page's view-model is found by type among its QObject children, so the tests talk to the
    // very instance the page is bound to.
    viewer = scene->item("page")->findChild<MediaViewerViewModel*>();
    ASSERT_TRUE(viewer);
    settleFrames(scene->window);
  }
  // Null both for an item that does not exist and for one that is hidden, so a negative check
  // passes in either case. A null handed on to click() fails there with an assertion instead of a
  // crash.
  QQuickItem* shown(const QString& name) const {
    QQuickItem* found = scene->item(name);
    return found && found->isVisible() ? found : nullptr;
  }
  // A missing item gives a marker text, so a comparison fails with a readable message and differs
  // from an item whose text is empty.
  QString text(const QString& name) const {
    QQuickItem* found = scene->item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  // Sends a real mouse event to the item's centre in window coordinates, so whatever lies on top
  // there receives it. The wait matters for items still being laid out: with a width of 0 the
  // centre would be the item's edge.
  void click(QQuickItem* target, int clicks = 1) {
    ASSERT_TRUE(target);
    ASSERT_TRUE(waitUntil([&] { return target->isVisible() && target->isEnabled() && target->width() > 0; }));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    if (clicks == 2)
      QTest::mouseDClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    else
      QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The image view is open and its picture (or its problem) is on screen.
  bool imageSettled() const {
    // Either outcome counts as settled: a decoded picture or a visible problem text. A picture
    // still loading has status 2 and a missing item gives -1, so both keep the caller waiting. The
    // answer does not say which picture is on screen, so after paging the tests check viewedRow()
    // along with it.
    QQuickItem* base = scene->item("zoomBaseImage");
    QQuickItem* problem = scene->item("mediaImageProblem");
    if (!shown("mediaImageDialog") && !shown("mediaZoomView") && !(problem && problem->isVisible()))
      return false;
    const int status = base ? base->property("status").toInt() : -1;
    return (problem && problem->isVisible()) || status == 1;  // Image.Ready
  }
  // The spy is connected before the action runs, so a message emitted during the call itself is
  // caught too. The result is the first message, or a null string after three seconds of silence;
  // a check that nothing is said therefore takes the whole three seconds.
  QString snackAfter(const std::function<void()>& action) {
    QSignalSpy snacks(viewer, &MediaViewerViewModel::snack);
    action();
    if (!waitUntil([&] { return !snacks.isEmpty(); }, std::chrono::seconds(3))) return QString();
    return snacks[0][0].toString();
  }

  QTemporaryDir dir;
  std::unique_ptr<QmlScene> scene;
  // Not owned: it belongs to the page inside `scene` and dangles once the scene is reset.
  MediaViewerViewModel* viewer = nullptr;
};

// Works on the row and list classes directly, without a window. The files hold a single byte,
// which shows that the kind comes from the name's suffix and not from the content.
TEST(MediaViewerRows, NamesKindsAndMissingFiles) {
  QTemporaryDir dir;
  const auto touch = [&](const QString& name) {
    QFile out(dir.filePath(name));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x");
    return dir.filePath(name);
  };
  // Names are trimmed, and a blank one falls back to the file's name. Suffixes match in either
  // case, as B.JPG and movie.MOV show, and sound files count as documents. A missing file keeps
  // its kind and changes its subtitle; a folder is reported as unavailable although it exists.
  const struct {
    QString path;
    QString name;
    QString shownName;
    MediaViewerRow::Kind kind;
    QString subtitle;
  } cases[] = {
      {touch("a.png"), "  Отпуск  ", "Отпуск", MediaViewerRow::Kind::image, "Изображение"},
      {touch("B.JPG"), "", "B.JPG", MediaViewerRow::Kind::image, "Изображение"},
      {touch("c.webp"), "   ", "c.webp", MediaViewerRow::Kind::image, "Изображение"},
      {touch("movie.MOV"), "Кино", "Кино", MediaViewerRow::Kind::video, "Видео"},
      {touch("notes.pdf"), "", "notes.pdf", MediaViewerRow::Kind::document, "Документ"},
      {touch("song.mp3"), "", "song.mp3", MediaViewerRow::Kind::document, "Документ"},
      {dir.filePath("gone.png"), "", "gone.png", MediaViewerRow::Kind::image, "Файл недоступен"},
      {dir.filePath("gone.mp4"), "", "gone.mp4", MediaViewerRow::Kind::video, "Файл недоступен"},
      {dir.path(), "", QDir(dir.path()).dirName(), MediaViewerRow::Kind::document, "Файл недоступен"},
  };
  for (const auto& c : cases) {
    const MediaViewerRow row = MediaViewerViewModel::rowFor(0, c.path, c.name);
    EXPECT_EQ(row.name, c.shownName) << c.path.toStdString();
    EXPECT_EQ(row.kind, c.kind) << c.path.toStdString();
    EXPECT_EQ(MediaViewerListModel::subtitle(row), c.subtitle) << c.path.toStdString();
  }

  // Fewer names than paths: the rest show their file's name.
  MediaViewerViewModel viewer;
  // The names are set after the paths, so they have to reach rows that are already built. One name
  // for three paths covers row 0 alone.
  viewer.setPaths({touch("one.png"), touch("two.png"), touch("one.png")});
  viewer.setNames({"Первое"});
  ASSERT_EQ(viewer.rows()->rowCount(), 3);
  EXPECT_EQ(viewer.rows()->rows()[0].name, "Первое");
  EXPECT_EQ(viewer.rows()->rows()[1].name, "two.png");
  // The same file twice is two rows.
  EXPECT_EQ(viewer.rows()->rows()[2].name, "one.png");
}

// The single name goes to the first card and the others fall back to their files' names. The
// missing file sits in the middle, at index 2, so a shift in the indexes would show in the cards
// after it.
TEST_F(MediaViewerScreen, CardsShowEachFileAndAMissingOneCannotBeUsed) {
  show("Файлы", {file("sea.png"), file("FOREST.JPG"), file("gone.png"), file("report.pdf"), file("clip.mp4")},
       {"Море"});
  EXPECT_EQ(text("mediaViewerTitle"), "Файлы");
  EXPECT_FALSE(shown("mediaViewerEmpty"));
  const QStringList names = {"Море", "FOREST.JPG", "gone.png", "report.pdf", "clip.mp4"};
  const QStringList subtitles = {"Изображение", "Изображение", "Файл недоступен", "Документ", "Видео"};
  for (int i = 0; i < names.size(); ++i) {
    EXPECT_EQ(text(QStringLiteral("mediaCardName_%1").arg(i)), names[i]);
    EXPECT_EQ(text(QStringLiteral("mediaCardSubtitle_%1").arg(i)), subtitles[i]);
  }
  // Thumbnails are decoded at the card's size, off the UI thread.
  for (int i : {0, 1}) {
    QQuickItem* thumbnail = scene->item(QStringLiteral("mediaCardThumbnail_%1").arg(i));
    ASSERT_TRUE(thumbnail);
    EXPECT_TRUE(thumbnail->property("asynchronous").toBool());
    ASSERT_TRUE(waitUntil([&] { return thumbnail->property("status").toInt() == 1; }));
    // The implicit width follows the decoded size: without a requested size sea.png would report
    // 640 here and FOREST.JPG 300.
    EXPECT_LE(thumbnail->property("implicitWidth").toReal(), 88);
  }
  // The missing file's card, its tap and its buttons do nothing.
  EXPECT_FALSE(scene->item("mediaCard_2")->isEnabled());
  // A disabled item gets no mouse events in Qt Quick, so checking the enabled state covers the
  // taps as well.
  EXPECT_FALSE(scene->item("mediaCardSave_2")->isEnabled());
  EXPECT_FALSE(scene->item("mediaCardOpen_2")->isEnabled());
  EXPECT_FALSE(shown("mediaCardThumbnail_2"));
  // The card after the missing one still works, so the disabling is tied to the file and not to
  // the whole list.
  EXPECT_TRUE(scene->item("mediaCardSave_3")->isEnabled());
  settleFrames(scene->window);
  scene->screenshot("media-viewer");
}

// An empty list reaches the page as [], so this is a page given no files, not one whose property
// was never set.
TEST_F(MediaViewerScreen, NoPathsSayThereAreNoFiles) {
  show("Медиа", {});
  ASSERT_TRUE(shown("mediaViewerEmpty"));
  EXPECT_EQ(text("mediaViewerEmpty"), "Нет файлов");
  EXPECT_FALSE(shown("mediaViewerList"));
}

// Rows are 0 sea.png, 1 report.pdf, 2 FOREST.JPG and 3 broken.png. viewedRow() counts in rows
// while the position text counts images, so row 2 reads "2 из 3" and row 3 reads "3 из 3".
TEST_F(MediaViewerScreen, AnAlbumPagesThroughItsImagesWithButtonsAndKeys) {
  show("Фото (3)", {file("sea.png"), file("report.pdf"), file("FOREST.JPG"), file("broken.png")});
  click(scene->item("mediaCard_0"));
  ASSERT_TRUE(waitUntil([&] { return imageSettled(); }));
  EXPECT_EQ(viewer->viewedRow(), 0);
  EXPECT_EQ(text("mediaImageName"), "sea.png");
  EXPECT_EQ(text("mediaImagePosition"), "1 из 3");
  EXPECT_FALSE(shown("mediaImagePrevious"));
  ASSERT_TRUE(shown("mediaImageNext"));
  EXPECT_FALSE(shown("mediaImageProblem"));
  // Paging stops at the first image; the view stays open.
  QTest::keyClick(scene->window, Qt::Key_Left);
  // Row 0 rules out both wrapping round to the last image and closing, which would give -1.
  EXPECT_EQ(viewer->viewedRow(), 0);
  // Fitted inside the view, decoded no larger than it is shown.
  QQuickItem* zoom = scene->item("mediaZoomView");
  QQuickItem* box = scene->item("zoomBox");
  // Half a pixel is allowed for rounding. The shape has to stay that of the 640 by 400 source, a
  // ratio of 1.6, so neither side may be stretched to fill the view.
  EXPECT_LE(box->width(), zoom->width() + 0.5);
  EXPECT_LE(box->height(), zoom->height() + 0.5);
  EXPECT_NEAR(box->width() / box->height(), 640.0 / 400.0, 0.02);
  settleFrames(scene->window);
  scene->screenshot("media-viewer-image");

  // The document between the images is skipped.
  click(shown("mediaImageNext"));
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == 2 && imageSettled(); }));
  EXPECT_EQ(text("mediaImagePosition"), "2 из 3");
  EXPECT_TRUE(shown("mediaImagePrevious"));

  // Keys: right to the last image, which cannot be decoded.
  QTest::keyClick(scene->window, Qt::Key_Right);
  // broken.png takes part in paging because its suffix makes it an image; that it cannot be
  // decoded shows when the view tries to load it.
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == 3 && imageSettled(); }));
  EXPECT_EQ(text("mediaImagePosition"), "3 из 3");
  ASSERT_TRUE(shown("mediaImageProblem"));
  EXPECT_EQ(text("mediaImageProblem"), "Не удалось показать изображение");
  EXPECT_FALSE(shown("mediaImageNext"));
  // With no picture on screen there is nothing to zoom, so the button is off while the problem is
  // shown.
  EXPECT_FALSE(scene->item("mediaImageZoomIn")->isEnabled());
  settleFrames(scene->window);
  scene->screenshot("media-viewer-undecodable");
  QTest::keyClick(scene->window, Qt::Key_Right);
  EXPECT_EQ(viewer->viewedRow(), 3);

  // Going back has to clear the problem text, or the failure of one image would cover the next.
  QTest::keyClick(scene->window, Qt::Key_Left);
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == 2 && imageSettled(); }));
  EXPECT_FALSE(shown("mediaImageProblem"));

  // The picture itself saves a copy, under its shown name.
  click(shown("mediaImageSave"));
  // answer() is non-null while the save waits for a destination. The test replies through it in
  // place of the user, and has to end the request before it goes on to close the view.
  ASSERT_TRUE(waitUntil([&] { return viewer->saveCopy()->answer() != nullptr; }));
  EXPECT_TRUE(viewer->saveCopy()->suggestedUrl().toLocalFile().endsWith("/FOREST.JPG"));
  viewer->saveCopy()->answer()->dismiss();
  ASSERT_TRUE(waitUntil([&] { return viewer->saveCopy()->answer() == nullptr; }));

  QTest::keyClick(scene->window, Qt::Key_Escape);
  // Two conditions, because the row is the view-model's state and the dialog is what is still on
  // screen.
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == -1 && !shown("mediaImageDialog"); }));
}

// The file exists when the row is built and is gone when the view gets to it. The message has to
// name the missing file, unlike the one for a picture that fails to decode.
TEST_F(MediaViewerScreen, AnImageDeletedWhileTheListShowsIsReportedInTheView) {
  show("Фото (2)", {file("sea.png"), file("FOREST.JPG")});
  click(scene->item("mediaCard_0"));
  ASSERT_TRUE(waitUntil([&] { return imageSettled(); }));
  ASSERT_TRUE(QFile::remove(file("FOREST.JPG")));
  click(shown("mediaImageNext"));
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == 1 && shown("mediaImageProblem"); }));
  EXPECT_EQ(text("mediaImageProblem"), "Файл не найден на устройстве");
  EXPECT_TRUE(viewer->viewedMissing());
  click(shown("mediaImageClose"));
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == -1; }));
}

TEST_F(MediaViewerScreen, DoubleClickAndWheelZoomAndADragPans) {
  show("Фото", {file("sea.png")});
  click(scene->item("mediaCard_0"));
  ASSERT_TRUE(waitUntil([&] { return imageSettled(); }));
  QQuickItem* view = scene->item("mediaZoomView");
  QQuickItem* box = scene->item("zoomBox");
  // The width at zoom 1, which the later widths are measured against.
  const qreal fitted = box->width();
  ASSERT_GT(fitted, 0);

  click(box, 2);
  ASSERT_TRUE(waitUntil([&] { return view->property("zoom").toReal() > 2; }));
  // Zoom scales the fitted width: 700 would become 1750.
  EXPECT_NEAR(box->width(), fitted * 2.5, 1);
  // A sharper copy is decoded for the zoom, bounded in pixels.
  QQuickItem* sharp = scene->item("zoomSharpImage");
  ASSERT_TRUE(waitUntil([&] { return sharp->property("status").toInt() == 1; }));
  EXPECT_LE(sharp->property("implicitWidth").toReal(), 4096);

  // A drag moves the picture, which keeps covering the view.
  const qreal xBefore = box->x();
  const QPoint from = view->mapToScene(QPointF(view->width() / 2, view->height() / 2)).toPoint();
  // The drag is split into ten moves of 20 pixels, 200 in total, so it passes the distance at
  // which a press turns into a drag. With a view 720 wide and a picture 1800 wide, x starts at
  // (720 - 1800) / 2 = -540 and rises towards -340. An x above 0 would uncover the view's left
  // edge.
  QTest::mousePress(scene->window, Qt::LeftButton, Qt::NoModifier, from);
  for (int step = 1; step <= 10; ++step) QTest::mouseMove(scene->window, from + QPoint(step * 20, 0));
  QTest::mouseRelease(scene->window, Qt::LeftButton, Qt::NoModifier, from + QPoint(200, 0));
  EXPECT_GT(box->x(), xBefore);
  EXPECT_LE(box->x(), 0.5);

  // Double click again: back to fitted.
  click(view, 2);
  ASSERT_TRUE(waitUntil([&] { return view->property("zoom").toReal() == 1; }));
  EXPECT_NEAR(box->width(), fitted, 0.5);

  // The wheel zooms in and out, within 1 to 4 times.
  const QPointF centre = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
  // Wheel angles come in eighths of a degree, 120 to a usual notch, so 240 is two notches and 480
  // four. The event is delivered inside sendEvent(), which lets the zoom be read straight after.
  const auto wheel = [&](int delta) {
    QWheelEvent event(centre, scene->window->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(scene->window, &event);
  };
  wheel(240);
  EXPECT_GT(view->property("zoom").toReal(), 1.2);
  // Far more turns than needed, so the zoom runs into its limits; being clamped, it can be
  // compared exactly with 4 and then with 1.
  for (int i = 0; i < 10; ++i) wheel(480);
  EXPECT_EQ(view->property("zoom").toReal(), 4);
  for (int i = 0; i < 20; ++i) wheel(-480);
  EXPECT_EQ(view->property("zoom").toReal(), 1);

  // The buttons and keys do the same.
  click(shown("mediaImageZoomIn"));
  EXPECT_NEAR(view->property("zoom").toReal(), 1.5, 0.01);
  QTest::keyClick(scene->window, Qt::Key_0);
  EXPECT_EQ(view->property("zoom").toReal(), 1);

  // A tap beside the picture closes the view; one on it does not.
  ASSERT_GT(box->y(), 10);
  QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier,
                    box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint());
  // Lets a close that was merely queued take effect before the check that the view is still open.
  processEvents();
  EXPECT_EQ(viewer->viewedRow(), 0);
  // Four pixels below the view's top edge: the picture was just found to start more than ten
  // pixels down, so this point lies beside it.
  QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier,
                    view->mapToScene(QPointF(view->width() / 2, 4)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return viewer->viewedRow() == -1 && !shown("mediaImageDialog"); }));
}

TEST_F(MediaViewerScreen, SavingACopyGoesWhereTheUserPicksAndSaysHowItWent) {
  show("Файлы", {file("sea.png"), file("report.pdf")});
  // Builds the action for snackAfter(): start saving row 0, wait for the request, then reply with
  // a path, or cancel when there is none. The path is captured by value, since the action runs
  // after this call has returned.
  const auto answerWith = [&](std::optional<QString> path) {
    return [this, path] {
      viewer->saveAs(0);
      ASSERT_TRUE(waitUntil([&] { return viewer->saveCopy()->answer() != nullptr; }));
      EXPECT_TRUE(viewer->saveCopy()->suggestedUrl().toLocalFile().endsWith("/sea.png"));
      if (path)
        viewer->saveCopy()->answer()->answer(QUrl::fromLocalFile(*path).toString());
      else
        viewer->saveCopy()->answer()->dismiss();
    };
  };
  const QString target = dir.filePath("copy.png");
  EXPECT_EQ(snackAfter(answerWith(target)), "Файл сохранён");
  EXPECT_TRUE(QFile::exists(target));
  // Equal sizes show that the copy was written out in full and not merely created.
  EXPECT_EQ(QFileInfo(target).size(), QFileInfo(file("sea.png")).size());
  // Cancelled: nothing is said.
  EXPECT_EQ(snackAfter(answerWith(std::nullopt)), QString());
  // The folders on the way do not exist: saving reports the failure instead of creating them.
  EXPECT_EQ(snackAfter(answerWith(dir.filePath("no/such/folder/x.png"))), "Не удалось сохранить файл");

  // A document is saved the same way (no share sheet on the desktop).
  QSignalSpy snacks(viewer, &MediaViewerViewModel::snack);
  click(scene->item("mediaCardSave_1"));
  ASSERT_TRUE(waitUntil([&] { return viewer->saveCopy()->answer() != nullptr; }));
  EXPECT_TRUE(viewer->saveCopy()->suggestedUrl().toLocalFile().endsWith("/report.pdf"));
  // The reply is a file URL in text form, not a plain path.
  viewer->saveCopy()->answer()->answer(QUrl::fromLocalFile(dir.filePath("report-copy.pdf")).toString());
  ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
  EXPECT_EQ(snacks[0][0].toString(), "Файл сохранён");

  // The file went after the list was built: the action checks again.
  ASSERT_TRUE(QFile::remove(file("sea.png")));
  EXPECT_EQ(snackAfter([&] { viewer->saveAs(0); }), "Файл не найден на устройстве");
  // The check for the file comes before the request, so the user is not asked for a destination
  // that nothing could be written to.
  EXPECT_EQ(viewer->saveCopy()->answer(), nullptr);
}

// The recorder takes over file URLs for as long as it lives, so no real application starts. The
// given name is for display: the URL is built from the path.
TEST_F(MediaViewerScreen, ADocumentOpensWithTheDesktopsApplication) {
  show("report.pdf", {file("report.pdf")}, {"Отчёт за май.pdf"});
  OpenRecorder desktop;
  click(scene->item("mediaCardOpen_0"));
  ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }));
  EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(file("report.pdf")));

  ASSERT_TRUE(QFile::remove(file("report.pdf")));
  // The existence check is made at the time of opening, so the row built earlier does not matter.
  EXPECT_EQ(snackAfter([&] { viewer->open(0); }), "Файл не найден на устройстве");
}

// The router starts from a known stack, with "/chats" at the bottom, so the exact list of routes
// can be compared. No player is loaded: the test reads the route's arguments, where the title is
// the shown name and the path the real file.
TEST_F(MediaViewerScreen, AVideoOpensInThePlayerAndAGoneOneDoesNothing) {
  AppRouter& router = windowRouter();
  router.reset();
  router.pushNamedAndRemoveAll("/chats");
  show("Видео", {file("clip.mp4")}, {"Прогулка"});
  click(scene->item("mediaCard_0"));
  ASSERT_EQ(router.routeNames(), (QStringList{"/chats", "/video-player"}));
  const auto args = router.entries().last().args.value<VideoPlayerArgs>();
  EXPECT_EQ(args.path, file("clip.mp4"));
  EXPECT_EQ(args.title, "Прогулка");
  EXPECT_FALSE(args.circular);

  router.pop();
  ASSERT_TRUE(QFile::remove(file("clip.mp4")));
  // Calls the view-model directly, past the card; the unchanged stack shows that it looks for the
  // file itself.
  viewer->open(0);
  EXPECT_EQ(router.routeNames(), QStringList{"/chats"});
}

}  // namespace
}  // namespace lumex::test
