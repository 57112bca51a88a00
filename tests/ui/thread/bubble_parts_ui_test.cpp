// Smiles and bubble parts on screen: a smile-free text stays one Text, the
// picker's tabs and grids, shared smile animations, and a gallery picture.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickStyle>
#include <QTemporaryDir>

#include "core/api/api_exception.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/smile_frame_source.h"
#include "ui/kit/theme.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The base constructor has already built the window when this returns, or left it null with the
// reason in `error`. That is why the tests assert `window` before they look for items.
struct Scene : QmlScene {
  explicit Scene(const QByteArray& qml) : QmlScene(qml, QStringLiteral("BubbleScene")) {}
};

// Walks the visual tree depth first, parent before children, and adds the starting item too.
// Hidden items are included, so a caller that cares about visibility has to check it itself.
void collect(QQuickItem* item, QList<QQuickItem*>& out) {
  out.append(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

// Matches with inherits(), so subclasses count as well, and so does the root if it is of that
// class. The class name is the C++ one, with its namespace where it has one.
int countOf(QQuickItem* root, const char* className) {
  QList<QQuickItem*> all;
  collect(root, all);
  return int(std::count_if(all.begin(), all.end(), [&](QQuickItem* i) { return i->inherits(className); }));
}

// Widths come in tree order, so comparing the whole list checks how many smiles there are, their
// sizes and their sequence at once.
QList<qreal> smileSides(QQuickItem* root) {
  QList<QQuickItem*> all;
  collect(root, all);
  QList<qreal> sides;
  for (QQuickItem* i : all) {
    if (i->inherits("lumex::SmileImage")) sides.append(i->width());
  }
  return sides;
}

}  // namespace

// Text without a known smile must stay a single Text item with no Flow around it. Only text that
// holds known smiles is split into pieces.
TEST(SmileUi, PlainTextIsOneTextItemAndSmilesTakeTheirPlaceSizes) {
  Scene scene(R"(
import QtQuick
import Lumex.Kit
Window {
    width: 400; height: 300; visible: true
    Column {
        SmileText { objectName: "plain"; text: "просто текст" }
        SmileText { objectName: "unknown"; text: "a :smile_mini_nothing: b" }
        SmileText { objectName: "empty"; text: "" }
        SmileText { objectName: "bubble"; width: 300; text: "привет :smile_mini_kiss_mini: пока :smile_big_smile:" }
        SmileText { objectName: "preview"; width: 300; compact: true; text: "привет :smile_mini_kiss_mini: пока" }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  // An unknown smile code and an empty string belong with plain text: neither may create a smile
  // image or a Flow, and the view must still hold exactly one Text.
  for (const char* name : {"plain", "unknown", "empty"}) {
    SCOPED_TRACE(name);
    QQuickItem* view = scene.item(name);
    ASSERT_TRUE(view);
    EXPECT_EQ(countOf(view, "QQuickText"), 1);
    EXPECT_EQ(countOf(view, "QQuickFlow"), 0);
    EXPECT_EQ(countOf(view, "lumex::SmileImage"), 0);
  }
  EXPECT_EQ(scene.item("smileTextPlain")->property("text").toString(), "просто текст");
  // The unknown code has to stay readable exactly as typed, colons included, rather than vanish
  // from the message.
  QQuickItem* unknownText = findItem(scene.item("unknown"), "smileTextPlain");
  EXPECT_EQ(unknownText->property("text").toString(), "a :smile_mini_nothing: b");

  // The same mini smile is 28 wide in a bubble and 18 in a compact preview, while a big one is 48.
  // The bubble text holds a mini and then a big smile, hence 28, 48.
  EXPECT_EQ(smileSides(scene.item("bubble")), (QList<qreal>{28, 48}));
  EXPECT_EQ(smileSides(scene.item("preview")), (QList<qreal>{18}));
  // The bubble must be taller than its 48 px smile, or the smile would be cut off or overlap the
  // next item in a column.
  EXPECT_GT(scene.item("bubble")->implicitHeight(), 48);
}

TEST(SmileUi, PickerTabsAndColumns) {
  Scene scene(R"(
import QtQuick
import Lumex.Composer
Window {
    width: 420; height: 280; visible: true
    property string chosen
    SmilePicker { objectName: "picker"; anchors.fill: parent; onSelected: id => chosen = id }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  // Waits for the first grid and a tab before anything is read, since the checks below use the
  // found items without testing them for null.
  ASSERT_TRUE(waitUntil([&] { return scene.item("smileGrid_big") && scene.item("smileTab_holiday"); }));
  EXPECT_EQ(scene.item("smileTab_big")->property("text").toString(), "Большие (37)");
  EXPECT_EQ(scene.item("smileTab_mini")->property("text").toString(), "Мини (67)");
  EXPECT_EQ(scene.item("smileTab_faces")->property("text").toString(), "Лица (289)");
  EXPECT_EQ(scene.item("smileGrid_big")->property("columns").toInt(), 6);
  // Only the shown pack's grid exists, and it builds only cells near view.
  EXPECT_EQ(scene.item("smileGrid_mini"), nullptr);
  // Sets the tab index directly instead of clicking. Index 6 is the faces pack and index 1 the
  // mini pack, as the grids awaited after each change show.
  scene.item("smileTabs")->setProperty("currentIndex", 6);
  ASSERT_TRUE(waitUntil([&] { return scene.item("smileGrid_faces") != nullptr; }));
  EXPECT_EQ(scene.item("smileGrid_big"), nullptr);
  // Some of the 289 faces must be built, but not all of them: a grid that made every cell at once
  // would reach 289 and fail the second check.
  EXPECT_GT(countOf(scene.item("smileGrid_faces"), "lumex::SmileImage"), 0);
  EXPECT_LT(countOf(scene.item("smileGrid_faces"), "lumex::SmileImage"), 289);

  scene.item("smileTabs")->setProperty("currentIndex", 1);
  ASSERT_TRUE(waitUntil([&] { return scene.item("smileGrid_mini") != nullptr; }));
  // Mini smiles are packed 8 to a row where the big ones had 6, in the same 420 px window.
  EXPECT_EQ(scene.item("smileGrid_mini")->property("columns").toInt(), 8);
  scene.window->grabWindow().save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/smile-picker-mini.png"));
}

// Guards the cost of long chats: the number of animation sources must follow the number of
// different smiles, not the number of smiles shown. A source must also go away with its last user.
TEST(SmileUi, FiveHundredAnimatedSmilesShareOneSourcePerSmile) {
  // The counter covers the whole process, so earlier tests may already have raised it. Only the
  // difference from this starting value says anything about this scene.
  const int createdBefore = SmileFrameSource::createdCount();
  Scene scene(R"(
import QtQuick
import Lumex.Kit
Window {
    width: 400; height: 600; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: 500
        cacheBuffer: 100000
        delegate: SmileText {
            required property int index
            width: 400
            text: "сообщение " + index + " :smile_mini_kiss_mini: :smile_big_laugh:" +
                  [" :smile_people_wink:", " :smile_faces_cry:", ""][index % 3]
        }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QQuickItem* list = scene.item("list");
  // With every delegate built there are 1334 smiles: two in each of the 500 rows, plus a third in
  // the 334 rows whose index % 3 is 0 or 1. The 900 awaited below is therefore well within reach
  // without needing the last row.
  ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 500; }));
  // The cache buffer keeps every delegate alive: about a thousand smiles on
  // screen and off it, drawn from four animations.
  EXPECT_TRUE(waitUntil([&] { return countOf(list, "lumex::SmileImage") >= 900; }));
  // The four are kiss_mini and laugh, found in every row, and wink and cry, which take turns in
  // the third place.
  EXPECT_EQ(SmileFrameSource::createdCount() - createdBefore, 4);
  // Unlike the created count this is not a difference, so a source still held from an earlier
  // scene would also make it fail.
  EXPECT_EQ(SmileFrameSource::liveCount(), 4);
  // Jumping to the end must reuse the sources already there, so the created count is checked again
  // and has to be unchanged.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  EXPECT_EQ(SmileFrameSource::createdCount() - createdBefore, 4);
  // Destroys the window ahead of the scene's own destructor, so the release of the sources can be
  // checked while the test is still running.
  scene.root.reset();
  EXPECT_EQ(SmileFrameSource::liveCount(), 0);
}

// Puts the different bubble parts into one window, saves it as a picture for people to look at,
// and then checks placement, colours and visibility on the same items.
TEST(BubblePartsUi, GalleryPicture) {
  // The theme is one shared instance and keeps its palette after the test, so a test that depends
  // on a certain palette sets it before building its scene.
  Theme::instance().setPalette(AppThemePalette::blue, false);
  Scene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread
ApplicationWindow {
    width: 640; height: 760; visible: true
    ChatWallpaper { anchors.fill: parent; backgroundPath: "   " }
    Column {
        x: 16; y: 16; width: 608; spacing: 12
        MessageBubbleShell {
            objectName: "ownRead"
            width: parent.width
            isOutgoing: true
            Column {
                spacing: 4
                SmileText { width: 300; text: "Привет! Как дела? :smile_mini_kiss_mini:"; font.pixelSize: 16 }
                MessageBubbleFooter { width: 300; timeText: "12:30"; isOutgoing: true; status: "read" }
            }
        }
        MessageBubbleShell {
            objectName: "incomingEdited"
            width: parent.width
            Column {
                spacing: 4
                SmileText { width: 340; text: "Отлично :smile_big_laugh: едем в субботу :smile_people_wink:"; font.pixelSize: 16 }
                MessageBubbleFooter {
                    objectName: "reactionsFooter"
                    width: 340; timeText: "12:31"; edited: true; status: "read"
                    reactions: [{ emoji: "👍", count: 3 }, { emoji: "❤", count: 1 }]
                }
            }
        }
        MessageBubbleShell {
            width: parent.width
            isOutgoing: true
            Column {
                Text { text: "Отправляю…"; font.pixelSize: 16 }
                Row {
                    spacing: 12
                    MessageMetaRow { timeText: "12:32"; isOutgoing: true; status: "sending" }
                    MessageMetaRow { timeText: "12:32"; isOutgoing: true; status: "sent" }
                    MessageMetaRow { objectName: "deliveredMeta"; timeText: "12:33"; isOutgoing: true; status: "delivered" }
                }
            }
        }
        CallEntryBubble {
            objectName: "missedVideo"
            width: parent.width
            hasCall: true; video: true; isOutgoing: false; status: "missed"
            text: "Пропущенный видеозвонок"; timeText: "12:40"
        }
        CallEntryBubble { objectName: "noCall"; width: parent.width; hasCall: false; text: "не видно" }
        CallEntryBubble {
            width: parent.width
            hasCall: true; video: false; isOutgoing: true; status: "completed"
            text: "Исходящий звонок"; timeText: "12:45"
        }
        MessageBubbleShell {
            width: parent.width
            ContactMessageCard { objectName: "contactCard"; width: 300; name: "Анна Петрова"; phone: "8 (912) 345-67-89" }
        }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  // QImage::save() does not create folders, so the screenshot folder has to exist first.
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  const QImage shot = scene.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/bubble-parts-gallery.png"));

  // Own bubble on the right, the other's on the left, both within 480 px.
  QQuickItem* own = findItem(scene.item("ownRead"), "bubble");
  QQuickItem* other = findItem(scene.item("incomingEdited"), "bubble");
  // The column starts at x = 16 and is 608 wide, so an own bubble has to end at 624. The peer's
  // bubble starts at the column's left edge, 16. Both allow 1 px for rounding.
  EXPECT_NEAR(own->mapToScene(QPointF(own->width(), 0)).x(), 16 + 608, 1);
  EXPECT_NEAR(other->mapToScene(QPointF(0, 0)).x(), 16, 1);
  EXPECT_LE(own->width(), 480);
  EXPECT_EQ(own->property("color").value<QColor>(), Theme::instance().outgoingBubble());

  // Only own messages show a delivery icon; the read one in primary.
  EXPECT_TRUE(findItem(scene.item("ownRead"), "deliveryIcon")->isVisible());
  EXPECT_EQ(findItem(scene.item("ownRead"), "deliveryIcon")->property("color").value<QColor>(),
            Theme::instance().primary());
  EXPECT_FALSE(findItem(scene.item("incomingEdited"), "deliveryIcon")->isVisible());
  EXPECT_TRUE(findItem(scene.item("incomingEdited"), "editedMark")->isVisible());
  EXPECT_FALSE(findItem(scene.item("ownRead"), "editedMark")->isVisible());
  // An alpha of 166 out of 255 is about 65 % opacity: the delivered mark is drawn fainter than a
  // solid colour.
  EXPECT_EQ(findItem(scene.item("deliveredMeta"), "deliveryIcon")->property("color").value<QColor>().alpha(),
            166);

  // "👍 3" chip, then the add-reaction button.
  QList<QString> chips;
  QList<QQuickItem*> all;
  // The chips are found by object name and come in tree order, so the comparison below also checks
  // that they keep the order of the reactions given to the footer.
  collect(scene.item("reactionsFooter"), all);
  for (QQuickItem* i : all) {
    if (i->objectName() == "reactionChip")
      chips.append(i->property("contentItem").value<QQuickItem*>()->property("text").toString());
  }
  EXPECT_EQ(chips, (QList<QString>{"👍 3", "❤ 1"}));

  // The missed video call from the peer: incoming arrow, error colour, camera.
  QQuickItem* missed = scene.item("missedVideo");
  EXPECT_EQ(findItem(missed, "callDirection")->property("name").toString(), "callIncoming");
  EXPECT_EQ(findItem(missed, "callDirection")->property("color").value<QColor>(), Theme::instance().error());
  EXPECT_EQ(findItem(missed, "callLabel")->property("color").value<QColor>(), Theme::instance().error());
  EXPECT_EQ(findItem(missed, "callKind")->property("name").toString(), "videocam");
  // An entry without a call must take no height, or it would leave an empty gap in the message
  // list.
  EXPECT_EQ(scene.item("noCall")->implicitHeight(), 0);

  EXPECT_EQ(findItem(scene.item("contactCard"), "contactAdd")->property("text").toString(), "Добавить");
}

namespace {

// A window with a single contact card. Its screens' context is copied when it is made, so fakes
// have to be in place before that.
struct ContactCardScene {
  ContactCardScene()
      : scene(R"(
import QtQuick
import Lumex.Thread
Window {
    width: 360; height: 200; visible: true
    ContactMessageCard { objectName: "card"; width: 300; name: "Анна Петрова"; phone: "+79123456789" }
}
)") {}
  void click(const char* button) {
    // Emits the button's signal directly, without a mouse event, so the result does not depend on
    // where the button lies or whether a frame has been drawn.
    QMetaObject::invokeMethod(findItem(scene.item("card"), QString::fromLatin1(button)), "clicked");
  }
  Scene scene;
};

// Dismisses until nothing is current, because dismissing one message may bring up the next one
// waiting. The notifier is shared by the test windows, so a leftover message would otherwise
// satisfy a later test's wait.
void clearSnackBars() {
  while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
}

}  // namespace

// Clears the snack bars and the open chat both before and after each test, as both outlive the
// windows. The fake services are a member, so they are made before any card and outlive the cards
// a test declares.
class ContactCardUi : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSnackBars();
    OpenChat::clearDesktopSelection();
  }
  void TearDown() override {
    clearSnackBars();
    OpenChat::clearDesktopSelection();
  }
  FakeShellServices services;
};

// Adding a contact must always be answered on screen, whether the number is new or already saved.
TEST_F(ContactCardUi, AddAnswersWithASnackBar) {
  struct Case {
    QStringList saved;
    QString snack;
  };
  const Case cases[] = {
      {{}, "Контакт добавлен"},
      {{"+79123456789"}, "Контакт с таким номером уже есть"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snack.toStdString());
    // The wait below ends on any non-empty message, so the previous case's answer has to be gone
    // before this card is clicked.
    clearSnackBars();
    services.savedPhones = c.saved;
    ContactCardScene card;
    ASSERT_TRUE(card.scene.window) << card.scene.error.toStdString();
    card.click("contactAdd");
    ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
    EXPECT_EQ(windowNotifier().current(), c.snack);
    EXPECT_EQ(services.calls.last(), "addContact:Анна Петрова:+79123456789");
  }
}

// The first half opens a chat, the second makes the same button fail. The card of the first half
// is destroyed at the end of its block, so only one card is alive at a time.
TEST_F(ContactCardUi, WriteOpensTheChatOrShowsTheDirectChatError) {
  {
    ContactCardScene card;
    ASSERT_TRUE(card.scene.window) << card.scene.error.toStdString();
    card.click("contactWrite");
    ASSERT_TRUE(waitUntil([&] { return OpenChat::instance().desktopSelection().has_value(); }));
    EXPECT_EQ(OpenChat::instance().selectedChatId(), "chat-direct");
    EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Анна Петрова");
  }
  // Without this the chat opened above would still be selected, and the final check that a failure
  // selects nothing could not pass.
  OpenChat::clearDesktopSelection();
  // The server's error code must reach the user as a readable sentence, not as the raw code.
  services.directChatError =
      std::make_exception_ptr(ApiException(404, QStringLiteral("user_by_phone_not_found")));
  ContactCardScene card;
  card.click("contactWrite");
  ASSERT_TRUE(waitUntil([&] { return !windowNotifier().current().isEmpty(); }));
  EXPECT_EQ(windowNotifier().current(), "Этот номер ещё не зарегистрирован в Lumex");
  EXPECT_FALSE(OpenChat::instance().desktopSelection().has_value());
}

// The user may leave the chat while a request is still running. The late answer must then neither
// show a message nor open a chat.
TEST_F(ContactCardUi, AnAnswerAfterTheCardIsGoneShowsNothing) {
  Gate gate;
  services.contactGate = &gate;
  {
    ContactCardScene card;
    ASSERT_TRUE(card.scene.window) << card.scene.error.toStdString();
    card.click("contactAdd");
    card.click("contactWrite");
    // Both requests must have reached the services before the block destroys the card; otherwise
    // the test would pass simply because nothing had been asked.
    ASSERT_TRUE(waitUntil([&] { return services.calls.size() == 2; }));
  }
  gate.release();
  // Gives work queued by the release a chance to run, so that a late message or chat would be
  // there to be caught by the checks below.
  QCoreApplication::processEvents();
  EXPECT_EQ(windowNotifier().current(), "");
  EXPECT_FALSE(OpenChat::instance().desktopSelection().has_value());
}

// Checks the picture, a missing file and an empty path. The last two must fall back to the
// gradient.
TEST(BubblePartsUi, WallpaperImageLiesUnderTheSurfaceVeil) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("wall.png"));
  // One flat colour, so scaling or cropping the picture to the window cannot change the pixel that
  // is sampled.
  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 60));
  ASSERT_TRUE(picture.save(path));

  struct Case {
    QString path;
    bool image;
  };
  const Case cases[] = {
      {"  " + path + " ", true},  // trimmed
      {dir.filePath(QStringLiteral("missing.png")), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    Scene scene(R"(
import QtQuick
import Lumex.Thread
Window {
    width: 200; height: 120; visible: true
    ChatWallpaper { objectName: "wallpaper"; anchors.fill: parent }
}
)");
    ASSERT_TRUE(scene.window) << scene.error.toStdString();
    QQuickItem* wallpaper = scene.item("wallpaper");
    // Set after the window is up, so the test also covers a wallpaper that changes while it is
    // shown.
    wallpaper->setProperty("backgroundPath", c.path);
    if (c.image) {
      ASSERT_TRUE(waitUntil([&] { return wallpaper->property("showsImage").toBool(); }));
      const QColor surface = Theme::instance().surface();
      // The centre of the 200 x 120 window. With a white surface, for example, red would be 0.58 *
      // 255 + 0.42 * 200, about 232; the tolerance of 3 absorbs rounding.
      const QColor seen = scene.window->grabWindow().pixelColor(100, 60);
      // 58 % surface over the picture.
      EXPECT_NEAR(seen.red(), 0.58 * surface.red() + 0.42 * 200, 3);
      EXPECT_NEAR(seen.green(), 0.58 * surface.green() + 0.42 * 30, 3);
      EXPECT_NEAR(seen.blue(), 0.58 * surface.blue() + 0.42 * 60, 3);
    } else {
      QCoreApplication::processEvents();
      EXPECT_FALSE(wallpaper->property("showsImage").toBool());
      EXPECT_TRUE(findItem(wallpaper, "wallpaperGradient")->isVisible());
    }
  }
}

namespace {

// How much darker than the bubble the icon's square is, summed over its
// pixels: what the eye reads as the mark's weight.
double inkOf(const QImage& shot, QQuickItem* icon, const QColor& paper) {
  // Scene coordinates are used directly as pixel positions in the grabbed image, which holds at a
  // device pixel ratio of 1.
  const QRectF place = icon->mapRectToScene(icon->boundingRect());
  double ink = 0;
  for (int y = int(place.top()); y < int(place.bottom()); ++y) {
    for (int x = int(place.left()); x < int(place.right()); ++x) {
      // Clamped at zero so that pixels lighter than the bubble cannot cancel out dark ones: on
      // paper of lightness 230, a pixel of 200 adds 30 and one of 240 adds nothing.
      ink += std::max(0, paper.lightness() - QColor(shot.pixel(x, y)).lightness());
    }
  }
  return ink;
}

}  // namespace

// In the default palette, grey, the primary colour of a read message's mark
// is a grey too: the read mark still stands out from the delivered one.
TEST(BubblePartsUi, ReadAndDeliveredMarksDifferInTheGreyPalette) {
  Theme::instance().setPalette(AppThemePalette::gray, false);
  Scene scene(R"(
import QtQuick
import Lumex.Kit
import Lumex.Thread
Window {
    width: 320; height: 120; visible: true
    color: "white"
    MessageBubbleShell {
        x: 10; y: 10; width: 300
        isOutgoing: true
        Column {
            spacing: 6
            MessageMetaRow { objectName: "delivered"; timeText: "12:33"; isOutgoing: true; status: "delivered" }
            MessageMetaRow { objectName: "read"; timeText: "12:34"; isOutgoing: true; status: "read" }
        }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  // The comparison reads real pixels, so the icons must have been drawn before the window is
  // grabbed.
  settleFrames(scene.window);
  QQuickItem* delivered = findItem(scene.item("delivered"), "deliveryIcon");
  QQuickItem* read = findItem(scene.item("read"), "deliveryIcon");
  ASSERT_TRUE(delivered && read);
  EXPECT_EQ(read->property("color").value<QColor>(), Theme::instance().primary());
  const QImage shot = scene.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/delivery-marks-grey.png"));
  const QColor paper = Theme::instance().outgoingBubble();
  const double deliveredInk = inkOf(shot, delivered, paper);
  const double readInk = inkOf(shot, read, paper);
  // Needed alongside the ratio: if the delivered mark were not drawn at all, its ink would be 0
  // and any read mark would pass the next check.
  EXPECT_GT(deliveredInk, 0);
  // With a delivered ink of 1000, the read mark needs more than 1600. Both are measured against
  // the same bubble colour, so the ratio compares only the marks.
  EXPECT_GT(readInk, 1.6 * deliveredInk) << readInk << " vs " << deliveredInk;
}
