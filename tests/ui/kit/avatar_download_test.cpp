/*
 * Checks how avatar bytes are fetched and how they become a round picture. The downloads run
 * against fake shell services that fail a set number of times and log each call and size cap,
 * while an injected wait records the delays instead of sleeping. The image provider is tested
 * apart from that, on bytes made in memory.
 */
#include "ui/kit/avatar_download.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "tests/support/run_task.h"
#include "tests/ui/support/fake_shell_services.h"
#include "ui/kit/avatar_image_provider.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Shared by the tests in this file, so each download test clears it before use.
std::vector<std::chrono::milliseconds> gWaits;

// Returns at once, so the retries run without real delays.
QCoro::Task<> recordWait(std::chrono::milliseconds delay) {
  gWaits.push_back(delay);
  co_return;
}

}  // namespace

// Two failures are survived: try, wait 350 ms, try, wait 700 ms, try. A third failure is thrown to
// the caller with no wait after it, hence three calls but two waits.
TEST(AvatarDownload, TriesThreeTimesThreeHundredFiftyAndSevenHundredMsApart) {
  test::FakeShellServices services;
  services.bytes = "png";

  gWaits.clear();
  services.failuresBeforeBytes = 2;
  EXPECT_EQ(runTask(downloadAvatarBytes(services, "http://a/x", true, RetryWait(&recordWait))), "png");
  EXPECT_EQ(gWaits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(350),
                                                            std::chrono::milliseconds(700)}));

  gWaits.clear();
  services.calls.clear();
  services.failuresBeforeBytes = 3;
  EXPECT_THROW(runTask(downloadAvatarBytes(services, "http://a/x", false, RetryWait(&recordWait))),
               std::runtime_error);
  EXPECT_EQ(services.calls.size(), 3);
  EXPECT_EQ(gWaits.size(), 2u);
}

TEST(AvatarDownload, AsksForAtMostTheImageCapAndDoesNotRetryALongerAnswer) {
  test::FakeShellServices services;
  services.bytes = "png";
  gWaits.clear();
  EXPECT_EQ(runTask(downloadAvatarBytes(services, "http://a/x", false, RetryWait(&recordWait))), "png");
  // One cap is logged per request, so the single entry of 8388608 bytes also proves a single try.
  EXPECT_EQ(services.caps, QList<qint64>({8 * 1024 * 1024}));

  services.caps.clear();
  services.tooLarge = true;
  EXPECT_THROW(runTask(downloadAvatarBytes(services, "http://a/x", false, RetryWait(&recordWait))),
               ResponseTooLargeError);
  EXPECT_EQ(services.caps, QList<qint64>({8 * 1024 * 1024}));
  EXPECT_TRUE(gWaits.empty());
}

TEST(AvatarImageProvider, RoundImageOfGoodBytesOnlyAndBounded) {
  QImage square(50, 30, QImage::Format_RGB32);
  square.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");

  const QImage round = AvatarImageProvider::roundImage(png, QSize(40, 40));
  ASSERT_FALSE(round.isNull());
  EXPECT_EQ(round.size(), QSize(40, 40));
  // The corner is about 28 pixels from the centre at (20, 20), beyond the radius of 20.
  EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);  // outside the circle
  EXPECT_EQ(QColor(round.pixel(20, 20)), QColor(Qt::red));

  EXPECT_TRUE(AvatarImageProvider::roundImage("not an image", QSize(40, 40)).isNull());
  EXPECT_TRUE(AvatarImageProvider::roundImage({}, QSize(40, 40)).isNull());
  EXPECT_TRUE(
      AvatarImageProvider::roundImage(QByteArray(AvatarImageProvider::maxBytes + 1, 'x'), QSize()).isNull());
}
