// The new-message chime: the built-in two-note sound plays once through a
// private sound server's null sink, and a sound that does not load, or no
// sound server, ends quietly as failed.

#include "features/notifications/message_notification_sound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "support/run_task.h"
#include "support/virtual_microphone.h"

namespace lumex::test {
namespace {

TEST(MessageNotificationSoundTest, PlaysTheBuiltInChimeOnceAndASoundThatDoesNotLoadStaysSilent) {
  VirtualMicrophone soundServer;
  ASSERT_TRUE(soundServer.running()) << soundServer.error().toStdString();
  EXPECT_EQ(MessageNotificationSound::assetUrl(), QStringLiteral("qrc:/assets/sounds/message.wav"));
  runTask(MessageNotificationSound::play());
  EXPECT_EQ(MessageNotificationSound::lastOutcome(), MessageNotificationSound::Outcome::played);

  const QString builtIn = MessageNotificationSound::assetUrl();
  MessageNotificationSound::setAssetUrlForTests(QStringLiteral("qrc:/assets/sounds/none.wav"));
  runTask(MessageNotificationSound::play());
  MessageNotificationSound::setAssetUrlForTests(builtIn);
  EXPECT_EQ(MessageNotificationSound::lastOutcome(), MessageNotificationSound::Outcome::failed);
  // The player goes by deleteLater, which the app's own loop serves; the
  // test's loop may have ended before the deletion came round.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Without a sound server (the tests hand every process none unless they
// start one) the chime ends quietly as failed; a suite of its own, so a
// process of its own, never one whose sound server has come and gone.
TEST(MessageNotificationSoundWithoutAServer, EndsQuietlyAsFailed) {
  runTask(MessageNotificationSound::play());
  EXPECT_EQ(MessageNotificationSound::lastOutcome(), MessageNotificationSound::Outcome::failed);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace lumex::test
