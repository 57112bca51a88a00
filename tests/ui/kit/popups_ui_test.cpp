// Pop-up menus, drop-down lists, file dialogs and switches as the style draws
// them in the app's engine: each popup on a surface of its own with a shadow
// under it, each switch with a knob where its state puts it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/ui/support/ui_harness.h"
#include "ui/kit/toolkit_fixes.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Must equal the "#3060c0" window colour in the scenes that are measured against it.
const QColor page(0x30, 0x60, 0xC0);

// Takes scene coordinates as image pixels, so it expects a device pixel ratio of 1.
QColor scenePixelAt(const QImage& shot, const QPointF& scenePoint) {
  return QColor(shot.pixel(int(scenePoint.x()), int(scenePoint.y())));
}

// Sum of the three channel differences, from 0 to 765. White against the page colour gives 207 +
// 159 + 63 = 429, well over the 200 asked of a surface.
int distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The popup item of a popup (the item the overlay shows).
QQuickItem* popupItem(QObject* popup) {
  // The content item's parent is the item that carries the popup's background and size. A null
  // popup gives null, which expectSurfaceAndShadow reports as a failure.
  return popup ? popup->property("contentItem").value<QQuickItem*>()->parentItem() : nullptr;
}

// The popup's own surface: its middle right (entries' texts stand on the
// left) is far from the page's colour, and just under its bottom edge the page
// is darkened by a shadow.
void expectSurfaceAndShadow(const QImage& shot, QQuickItem* item) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its next popup.
  ASSERT_TRUE(item);
  const QPointF surface = item->mapToScene(QPointF(item->width() - 6, item->height() / 2));
  EXPECT_GT(distance(scenePixelAt(shot, surface), page), 200)
      << "surface " << scenePixelAt(shot, surface).name().toStdString();
  const QPointF below = item->mapToScene(QPointF(item->width() / 2, item->height() + 2));
  const QColor shadow = scenePixelAt(shot, below);
  // Darker than the page but still near it: the shadow has to let the page through. Solid black
  // would be 48 + 96 + 192 = 336 away and fail the second check.
  EXPECT_LT(shadow.lightness(), page.lightness()) << "shadow " << shadow.name().toStdString();
  EXPECT_LT(distance(shadow, page), 120) << "shadow " << shadow.name().toStdString();
}

// The app's style, as the host sets it before any window.
class PopupSurfaceUi : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, because Qt Quick Controls takes its style when the
  // controls are first loaded and ignores later changes.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
};

}  // namespace

TEST_F(PopupSurfaceUi, MenusAndDropDownListsDrawASurfaceWithAShadow) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 520; height: 420; visible: true
    color: "#3060c0"
    Column {
        x: 8; y: 8
        Repeater { model: 12; Text { text: "Строка страницы под меню " + index; color: "white" } }
    }
    Menu {
        id: menu
        objectName: "menu"
        x: 20; y: 20
        MenuItem { text: "Новый чат" }
        MenuItem { text: "Новая группа" }
        MenuItem { text: "Новый канал" }
    }
    ComboBox {
        id: combo
        objectName: "combo"
        x: 300; y: 20; width: 200
        model: ["Имя и текст", "Только имя", "Без текста"]
    }
    Component.onCompleted: { menu.open(); combo.popup.open() }
}
)",
                 QStringLiteral("KitMenus"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QObject* menu = scene.root->findChild<QObject*>(QStringLiteral("menu"));
  QObject* combo = scene.root->findChild<QObject*>(QStringLiteral("combo"));
  ASSERT_TRUE(menu && combo);
  // The list is a popup object of its own, reached through the combo box's property.
  QObject* comboPopup = combo->property("popup").value<QObject*>();
  // Both popups are opened by the window on completion, so one shot can show them together. A
  // missing list popup makes the wait fail instead of being dereferenced.
  ASSERT_TRUE(waitUntil([&] {
    return menu->property("opened").toBool() && comboPopup && comboPopup->property("opened").toBool();
  }));
  settleFrames(scene.window);
  const QImage shot = scene.window->grabWindow();
  // QImage::save doesn't create directories, so the folder has to be there first.
  QDir().mkpath(QStringLiteral(LUMEX_SCREENSHOT_DIR));
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/kit-menu-and-drop-down.png"));
  {
    SCOPED_TRACE("menu");
    expectSurfaceAndShadow(shot, popupItem(menu));
  }
  {
    SCOPED_TRACE("drop-down list");
    expectSurfaceAndShadow(shot, popupItem(comboPopup));
  }
}

// The texts shown by visible items under `root`.
static void shownTexts(QQuickItem* root, QStringList& out) {
  // Collects from any item with a `text` property, so a control and the label inside it may both
  // add the same string. Callers should look for a text, not count them.
  if (!root || !root->isVisible()) return;
  const QString text = root->property("text").toString();
  if (!text.isEmpty()) out << text;
  for (QQuickItem* child : root->childItems()) shownTexts(child, out);
}

TEST_F(PopupSurfaceUi, FileDialogsDrawASurfaceAndSpeakRussian) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ToolkitTexts texts;
  // Installed before the scene loads, so texts translated during creation already find it.
  QCoreApplication::installTranslator(&texts);
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Lumex.Kit
Window {
    width: 800; height: 600; visible: true
    color: "#3060c0"
    AppFileDialog { objectName: "saveDialog"; title: "Сохранить файл"; fileMode: FileDialog.SaveFile }
    AppFileDialog { objectName: "openDialog"; title: "Выбрать фото" }
}
)",
                 QStringLiteral("KitFileDialog"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  struct Case {
    const char* name;
    const char* accept;
  } cases[] = {{"saveDialog", "Сохранить"}, {"openDialog", "Открыть"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject* dialog = scene.root->findChild<QObject*>(QString::fromLatin1(c.name));
    ASSERT_TRUE(dialog);
    // An empty temporary folder keeps the machine's own files out of the list and out of the
    // screenshot.
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
    QMetaObject::invokeMethod(dialog, "open");
    // The dialog is drawn by the toolkit in the window's overlay.
    QQuickItem* impl = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // Reset on each poll, so a match from an earlier poll isn't kept once it no longer holds.
      impl = nullptr;
      // The overlay is a child of the content item; the dialog's item one of the overlay's.
      for (QQuickItem* layer : scene.window->contentItem()->childItems()) {
        for (QQuickItem* item : layer->childItems()) {
          // The popup item's class is private to Qt and is therefore matched by name. The size
          // limit passes over small popups, and full opacity means a fade-in has finished, so the
          // colours can be measured.
          if (item->inherits("QQuickPopupItem") && item->isVisible() && item->width() > 200 &&
              item->height() > 200 && item->opacity() == 1.0)
            impl = item;
        }
      }
      return impl != nullptr;
    }));
    settleFrames(scene.window, 4);
    const QImage shot = scene.window->grabWindow();
    shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/kit-file-dialog-") + c.name + ".png");
    // With no files in the list, the middle of the dialog shows its plain surface.
    const QPointF middle = impl->mapToScene(QPointF(impl->width() / 2, impl->height() / 2));
    EXPECT_GT(distance(scenePixelAt(shot, middle), page), 200)
        << scenePixelAt(shot, middle).name().toStdString();
    QStringList shown;
    shownTexts(impl, shown);
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.accept))) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Отмена"))) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Тип файлов"))) << shown.join(" | ").toStdString();
    // The toolkit's own English label must have been replaced, not merely joined by the Russian
    // one.
    EXPECT_FALSE(shown.contains(QStringLiteral("Filter")));
    // A file name is typed only when saving, so the open dialog isn't asked for this label.
    if (QString::fromLatin1(c.name) == "saveDialog") {
      EXPECT_TRUE(shown.contains(QStringLiteral("Имя файла"))) << shown.join(" | ").toStdString();
    }
    QMetaObject::invokeMethod(dialog, "close");
    // Waits until this dialog is hidden; otherwise the next round's search could pick it up again.
    ASSERT_TRUE(waitUntil([&] { return !impl->isVisible(); }));
  }
  // The translator is a local object and must not stay in use for later tests. If an ASSERT
  // returns earlier, QTranslator's destructor removes it.
  QCoreApplication::removeTranslator(&texts);
}

TEST_F(PopupSurfaceUi, SwitchesShowTheirStateWithAKnob) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 240; height: 120; visible: true
    color: "white"
    Switch { objectName: "on"; x: 20; y: 20; checked: true }
    Switch { objectName: "off"; x: 20; y: 70; checked: false }
}
)",
                 QStringLiteral("KitSwitches"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  settleFrames(scene.window);
  const QImage shot = scene.window->grabWindow();
  shot.save(QStringLiteral(LUMEX_SCREENSHOT_DIR "/kit-switches.png"));
  for (const char* name : {"on", "off"}) {
    SCOPED_TRACE(name);
    QQuickItem* control = scene.item(name);
    ASSERT_TRUE(control);
    auto* indicator = control->property("indicator").value<QQuickItem*>();
    ASSERT_TRUE(indicator);
    // `handle` is a property of the style's own indicator item, so this depends on the style set
    // for the suite.
    auto* knob = indicator->property("handle").value<QQuickItem*>();
    ASSERT_TRUE(knob);
    const bool on = control->property("checked").toBool();
    // The knob stands at the end its state gives it, and is drawn there in its
    // own colour, not the track's.
    const QPointF centre = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2));
    const QPointF start = indicator->mapToScene(QPointF(0, 0));
    // The knob's centre lies in the right half of the track exactly when the switch is on.
    EXPECT_EQ(centre.x() > start.x() + indicator->width() / 2, on);
    const QColor drawn = scenePixelAt(shot, centre);
    // A small tolerance leaves room for blending in the drawn pixel.
    EXPECT_LT(distance(drawn, knob->property("color").value<QColor>()), 24) << drawn.name().toStdString();
  }
}

TEST_F(PopupSurfaceUi, ASheetWhoseContentGrowsAfterOpeningFitsTheWindowAndScrolls) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
Window {
    width: 480; height: 400; visible: true
    color: "white"
    property int rows: 2
    BottomSheet {
        id: sheet
        objectName: "sheet"
        Column {
            width: parent.width
            Repeater {
                model: rows
                SheetEntry { objectName: "entry_" + index; icon: "person"; text: "Аккаунт " + index }
            }
        }
    }
    Component.onCompleted: sheet.open()
}
)",
                 QStringLiteral("KitGrowingSheet"));
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QObject* sheet = scene.root->findChild<QObject*>(QStringLiteral("sheet"));
  ASSERT_TRUE(sheet);
  // Reads position and height anew on every call, so it follows the sheet as it grows and shrinks.
  const auto bottom = [&] { return sheet->property("y").toReal() + sheet->property("height").toReal(); };
  // Its rows arrive while it slides in, and more after it came to rest.
  scene.root->setProperty("rows", 4);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_DOUBLE_EQ(bottom(), scene.window->height());
  scene.root->setProperty("rows", 12);
  // Indexes start at 0, so entry_11 is the last of the twelve rows.
  ASSERT_TRUE(waitUntil([&] { return scene.item("entry_11") != nullptr; }));
  settleFrames(scene.window);
  scene.screenshot(QStringLiteral("kit-sheet-taller-than-window"));
  EXPECT_DOUBLE_EQ(bottom(), scene.window->height());
  // At least 24 pixels of the window stay free above the sheet: with a height of 400 it may take
  // 376 at most.
  EXPECT_LE(sheet->property("height").toReal(), scene.window->height() - 24);
  // Scrolled to its end, the last row is inside the sheet and the window.
  QQuickItem* last = scene.item("entry_11");
  QQuickItem* scroll = nullptr;
  // Walks up from the row to the nearest Flickable, whatever items the sheet puts in between.
  for (QQuickItem* up = last->parentItem(); up && !scroll; up = up->parentItem()) {
    if (up->inherits("QQuickFlickable")) scroll = up;
  }
  ASSERT_TRUE(scroll) << "the sheet's body does not scroll";
  ASSERT_TRUE(scroll->property("interactive").toBool());
  // The furthest position is the content's height less the view's: content 600 high in a view of
  // 370 ends at 230.
  scroll->setProperty("contentY", scroll->property("contentHeight").toReal() - scroll->height());
  settleFrames(scene.window);
  EXPECT_LE(last->mapToScene(QPointF(0, last->height())).y(), bottom());
  // The row's top must not lie above the view either, so the whole row is visible and not just its
  // lower edge.
  EXPECT_GE(last->mapToScene(QPointF(0, 0)).y(), scroll->mapToScene(QPointF(0, 0)).y());
  scene.screenshot(QStringLiteral("kit-sheet-scrolled-to-end"));

  // A short content gives a short sheet, still on the window's bottom edge.
  scene.root->setProperty("rows", 1);
  ASSERT_TRUE(waitUntil([&] { return sheet->property("height").toReal() < 150; }));
  EXPECT_DOUBLE_EQ(bottom(), scene.window->height());
  // The same Flickable as before, now with content that fits, must stop taking drags.
  EXPECT_FALSE(scroll->property("interactive").toBool());
}
