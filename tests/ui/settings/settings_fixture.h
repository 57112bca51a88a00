/*
 * Builds a signed-in session, registers one settings source for four kinds of page, and loads a
 * page from QML text into a window the test can inspect. A test calls show() first; model(),
 * anywhere(), settled(), click() and picturesLoaded() all read the scene it creates. The lookups
 * walk the item tree and the waits poll it, so a test follows what is on screen instead of
 * sleeping. Snack bars come from the window's notifier and are consumed as they are read. TearDown
 * takes the parts down in dependency order.
 */
#pragma once
// The settings screens over the service registry of a signed-in user A with
// three devices against the loopback server, each page in a window of its
// own with a snack bar host.

#include <QQuickItem>
#include <QTest>
#include <memory>

#include "app/registry_settings_source.h"
#include "app/services/app_services_fixture.h"
#include "support/run_task.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/settings/account_switcher_view_model.h"
#include "ui/settings/blocked_contacts_view_model.h"
#include "ui/settings/profile_settings_view_model.h"
#include "ui/settings/settings_view_model.h"
#include "ui/shell/app_router.h"

namespace lumex::test {

// Owns the scene and the source, while the window's screen registry holds plain pointers to the
// source. Those pointers must be cleared before the source goes.
class SettingsScreenFixture : public AppServicesFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that it is in force when A's devices are made; the device tests
    // count on three rows.
    aDeviceCount = 3;
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    // The callback only counts, so a test can tell that the app was informed of an account change.
    // It captures the fixture, which owns the source.
    source = std::make_unique<RegistrySettingsSource>(*services, [this] { ++accountChanges; });
    windowScreens().settings = source.get();
    windowScreens().profileSettings = source.get();
    windowScreens().blockedContacts = source.get();
    windowScreens().accountSwitcher = source.get();
    windowRouter().reset();
    // Every test starts on this route, so a route list of just "/chats" later means that no
    // navigation remained.
    windowRouter().pushNamed(QStringLiteral("/chats"));
  }
  void TearDown() override {
    // The window goes first: its pages and view models use the source, so they must be destroyed
    // before the pointers are cleared and the source is released.
    scene.reset();
    windowScreens().settings = nullptr;
    windowScreens().profileSettings = nullptr;
    windowScreens().blockedContacts = nullptr;
    windowScreens().accountSwitcher = nullptr;
    windowRouter().reset();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    // A SetUp that stopped early may have left no services, hence the check. Realtime is stopped
    // before the base class takes the services down.
    if (services) runTask(services->stopRealtime());
    source.reset();
    AppServicesFixture::TearDown();
  }

  // `page` is the element of Lumex.Settings to show, named "page".
  void show(const QByteArray& page, int width = 720, int height = 900, bool fill = true) {
    scene = std::make_unique<QmlScene>(QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Settings
ApplicationWindow {
    width: )") + QByteArray::number(width) +
                                       "; height: " + QByteArray::number(height) +
                                       R"(; visible: true
    )" + page + (fill ? R"( { objectName: "page"; anchors.fill: parent })" : R"( { objectName: "page" })") +
                                       R"(
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)");
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    settleFrames(scene->window);
  }
  template <typename ViewModel>
  ViewModel* model() const {
    // Searches the whole object tree and gives the first match, or null when the page created no
    // such view model.
    return scene->root->findChild<ViewModel*>();
  }

  // A visible item anywhere in the window, popups included.
  QQuickItem* anywhere(const QString& objectName) const {
    // Depth first, and the first visible match wins. isVisible() also takes hidden parents into
    // account, so an item in a closed popup is not found.
    const std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
      if (item->objectName() == objectName && item->isVisible()) return item;
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* hit = walk(child)) return hit;
      }
      return nullptr;
    };
    return walk(scene->window->contentItem());
  }
  // Waits until the item is shown, enabled, laid out and no longer moving.
  QQuickItem* settled(const QString& objectName) {
    QQuickItem* found = nullptr;
    // A top edge is compared with the one from the pass before, so an item sliding 300, 120, 80,
    // 80 is accepted on the fourth pass. One frame is drawn in each pass to let the animation move
    // on.
    qreal lastY = -1;
    waitUntil([&] {
      found = anywhere(objectName);
      if (!found || !found->isEnabled() || found->width() <= 0) return false;
      settleFrames(scene->window, 1);
      const qreal y = found->mapToScene(QPointF(0, 0)).y();
      const bool still = y == lastY;
      lastY = y;
      return still;
    });
    return found;
  }
  void click(const QString& objectName) {
    QQuickItem* target = settled(objectName);
    ASSERT_TRUE(target) << objectName.toStdString();
    // The centre is mapped to the scene because the mouse event takes window coordinates, not the
    // item's own.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Waits until no picture of the window is still loading.
  bool picturesLoaded() {
    // Status 2 is Loading for a QML Image. A picture that failed counts as finished, so this wait
    // alone does not prove that it is shown.
    const std::function<bool(QQuickItem*)> loading = [&](QQuickItem* item) {
      if (item->property("asynchronous").isValid() && item->property("status").toInt() == 2) return true;
      for (QQuickItem* child : item->childItems()) {
        if (loading(child)) return true;
      }
      return false;
    };
    return waitUntil([&] { return !loading(scene->window->contentItem()); });
  }
  // The snack bars shown since the last call, oldest first.
  QStringList snacks() {
    QStringList texts;
    while (!windowNotifier().current().isEmpty()) {
      texts << windowNotifier().current();
      windowNotifier().dismissCurrent();
    }
    return texts;
  }
  bool snackShown(const QString& text) {
    // Reading the snack bars removes them, so the texts are gathered over all the polls. Bars seen
    // on the way to `text` are used up too: expect several in the order in which they appear.
    QStringList seen;
    const bool shown = waitUntil([&] {
      seen << snacks();
      return seen.contains(text);
    });
    return shown;
  }

  std::unique_ptr<RegistrySettingsSource> source;
  std::unique_ptr<QmlScene> scene;
  int accountChanges = 0;
};

}  // namespace lumex::test
