// Pictures the screens' tests save: two runs of one flow at once (two
// processes of the same built tree) save the same picture under one name,
// and whichever is read back is a whole picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QRandomGenerator>
#include <atomic>
#include <thread>

#include "tests/ui/support/ui_harness.h"

namespace lumex::test {
namespace {

TEST(ScreenshotSaving, APictureSavedTwiceAtOnceReadsBackWhole) {
  // Noise: it compresses badly, so each save takes a while to write.
  QImage picture(800, 600, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x) line[x] = random.generate();
  }
  const QString name = QStringLiteral("screenshot-saved-twice");
  std::atomic<bool> done = false;
  std::atomic<int> otherSaves = 0;
  // The other run keeps saving the same picture meanwhile.
  std::thread other([copy = picture.copy(), &name, &done, &otherSaves] {
    while (!done) {
      savePicture(copy, name);
      ++otherSaves;
    }
  });
  int unreadable = 0;
  for (int i = 0; i < 30; ++i) {
    const QImage read(savePicture(picture, name));
    if (read.isNull() || read.size() != picture.size()) ++unreadable;
  }
  // The other run did save meanwhile.
  while (otherSaves < 2) std::this_thread::yield();
  done = true;
  other.join();
  EXPECT_EQ(unreadable, 0);
}

}  // namespace
}  // namespace lumex::test
