// Call recordings from a known microphone: a tone recorded for a known time
// comes back from the file as long as it was recorded, and loud throughout.

#include "features/calls/webrtc/microphone_call_recorder.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "features/calls/webrtc/web_rtc_call_session.h"
#include "support/run_task.h"
#include "support/test_media.h"

namespace lumex::test {
namespace {

constexpr int decodedRate = 44100;

class MicrophoneCallRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallMediaDevices devices;
    // A sine of amplitude 0.5: RMS 0.35.
    devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
    devices.audioSink = QStringLiteral("fakesink");
    CallMediaDevices::setDefaults(devices);
  }
  void TearDown() override { CallMediaDevices::setDefaults(std::nullopt); }
  QTemporaryDir folder;
};

TEST_F(MicrophoneCallRecorderTest, ARecordingHoldsTheMicrophoneForAllTheTimeRecorded) {
  MicrophoneCallRecorder recorder;
  EXPECT_TRUE(runTask(recorder.hasPermission()));
  const QString path = folder.filePath(QStringLiteral("call_1.m4a"));
  QElapsedTimer recorded;
  runTask(recorder.start(path));
  recorded.start();
  // Three seconds of AAC at 128 kbit/s, however busy the machine is.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 40'000; }, std::chrono::seconds(30)));
  const double seconds = double(recorded.elapsed()) / 1000;
  runTask(recorder.stop());

  QString error;
  const std::vector<float> samples = TestMedia::decodeMono(path, decodedRate, &error);
  ASSERT_FALSE(samples.empty()) << error.toStdString();
  const double length = double(samples.size()) / decodedRate;
  EXPECT_NEAR(length, seconds, 0.3) << "recorded for " << seconds << " s";
  // Every quarter of a second holds the tone.
  const size_t window = decodedRate / 4;
  for (size_t from = 0; from + window <= samples.size(); from += window)
    EXPECT_GT(TestMedia::rms(samples, from, window), 0.25) << "at " << double(from) / decodedRate << " s";
}

TEST_F(MicrophoneCallRecorderTest, AMicrophoneThatDoesNotOpenFailsTheStart) {
  CallMediaDevices devices = CallMediaDevices::defaults();
  devices.audioSource = QStringLiteral("nosuchsource");
  CallMediaDevices::setDefaults(devices);
  MicrophoneCallRecorder recorder;
  EXPECT_THROW(runTask(recorder.start(folder.filePath(QStringLiteral("call_2.m4a")))), std::runtime_error);
  runTask(recorder.stop());  // nothing to stop
}

}  // namespace
}  // namespace lumex::test
