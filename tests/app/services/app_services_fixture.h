#pragma once
// A registry over real services for one installation of user A against the
// loopback server, with a navigator that records what it was asked.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/app_services.h"
#include "app/registry_navigator.h"
#include "core/e2ee_integration/e2ee_devices.h"
#include "platform/preferences.h"
#include "platform/secure_storage.h"

namespace lumex::test {

class RecordingNavigator : public RegistryNavigator {
 public:
  bool navigatorExists = true;
  QStringList routes;
  QStringList snackBars;
  QList<std::pair<QString, QString>> openedChats;

  bool hasNavigator() const override { return navigatorExists; }
  bool hasMountedScreen() const override { return navigatorExists; }
  void replaceAll(const QString& route) override { routes << route; }
  void openChat(const QString& chatId, bool, const QString& title) override {
    openedChats.append({chatId, title});
  }
  void openCallScreen(const CallScreenRequest&, std::function<void()> onClosed) override {
    routes << QStringLiteral("/call");
    closeCall = std::move(onClosed);
  }
  QCoro::Task<bool> showLoginCodeDialog(QString text, QString) override {
    dialogs << text;
    co_return true;
  }
  QCoro::Task<bool> showDeviceLoginDialog(QString text, QString, std::function<void(QString)>,
                                          std::function<QCoro::Task<bool>()>) override {
    dialogs << text;
    co_return true;
  }
  void showSnackBar(const QString& message) override { snackBars << message; }
  QCoro::Task<bool> showInfoDialog(QString, QString body, QString, std::function<void()> onShown) override {
    if (!navigatorExists) co_return false;
    dialogs << body;
    if (onShown) onShown();
    co_return true;
  }
  void showMessageBanner(const QString& title, const QString& body, std::function<void()> onTap) override {
    banners.append({title, body});
    bannerTap = std::move(onTap);
  }
  QCoro::Task<> playMessageSound() override {
    ++sounds;
    co_return;
  }

  QStringList dialogs;
  QList<std::pair<QString, QString>> banners;
  std::function<void()> bannerTap;
  int sounds = 0;
  std::function<void()> closeCall;
};

class AppServicesFixture : public E2eeServerFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A registry over this installation's storage and preferences.
  std::unique_ptr<AppServices> makeServices(bool useRemoteApi = true);
  // Where an installation keeps its data, against this server.
  AppServicesEnvironment environmentFor(SecureStorage& secure, Preferences& prefs, const QString& folder,
                                        bool useRemoteApi = true);
  // The session a sign-in of the device stores.
  static RemoteSessionArgs sessionOf(const E2eeDevice& device, const QString& phone);
  // Stores the device's session as a sign-in does and makes it active.
  void signIn(const E2eeDevice& device, const QString& phone);
  // Waits until the heavy start-up run is over.
  void settleHeavyStartup(AppServices& services);

  QString aPhone = QStringLiteral("+79990000001");
  // How many signed-in devices A has; the registry runs on the first.
  int aDeviceCount = 1;
  std::vector<std::unique_ptr<E2eeDevice>> aDevices;
  QTemporaryDir root;
  InMemorySecureStorage storage;
  InMemoryPreferences preferences;
  RecordingNavigator navigator;
  std::unique_ptr<AppServices> services;
};

}  // namespace lumex::test
