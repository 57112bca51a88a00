// A real call between Анна's and Борис's registries over the loopback server:
// the WebRTC sessions on GStreamer with test sources for the microphone and
// camera, so that sound and pictures flow both ways, and a hang-up releases
// every session. Then calls with a microphone that delivers nothing, ringing
// through a real sound system, placed and ended many times over.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/services/app_services_fixture.h"
#include "core/realtime/realtime_client.h"
#include "features/calls/data/call_ringtone.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/data/desktop_call_media.h"
#include "features/calls/data/web_rtc_call_session_adapter.h"
#include "support/run_task.h"
#include "support/virtual_microphone.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

struct Installation {
  InMemorySecureStorage storage;
  InMemoryPreferences preferences;
  RecordingNavigator navigator;
  QTemporaryDir folder;
  std::unique_ptr<AppServices> services;
  CallsService& calls() { return services->callsService(); }
  WebRtcCallSessionAdapter* session() { return dynamic_cast<WebRtcCallSessionAdapter*>(calls().session()); }
};

class CallsMediaTest : public AppServicesFixture {
 protected:
  static void SetUpTestSuite() {
    CallMediaDevices devices;
    devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
    devices.videoSource = QStringLiteral(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1");
    devices.audioSink = QStringLiteral("fakesink sync=false async=false");
    CallMediaDevices::setDefaults(devices);
  }
  static void TearDownTestSuite() { CallMediaDevices::setDefaults(std::nullopt); }

  void SetUp() override {
    AppServicesFixture::SetUp();
    services.reset();
    bDevices = seedUser(bPhone, 1);
    chatId = textForm(runTask(aDevices[0]->api->createDirectChat(bPhone)), "id");
    ASSERT_FALSE(chatId.isEmpty());
    start(a, *aDevices[0], aPhone);
    start(b, *bDevices[0], bPhone);
  }
  void TearDown() override {
    for (Installation* side : {&a, &b}) {
      if (!side->services) continue;
      if (side->calls().hasActiveCall()) runTask(side->calls().hangUpAsync());
      runTask(side->services->stopRealtime());
      settleHeavyStartup(*side->services);
      side->services.reset();
    }
    processEvents();
    AppServicesFixture::TearDown();
  }
  // Whether the registries ring with the app's own ringtone players.
  virtual bool realRingtones() const { return false; }
  // The sessions of one side's calls.
  virtual CallSessionFactory factoryFor(Installation&) { return webRtcCallSessionFactory(); }
  void start(Installation& side, const E2eeDevice& device, const QString& phone) {
    ASSERT_TRUE(side.folder.isValid());
    AppServicesEnvironment environment = environmentFor(side.storage, side.preferences, side.folder.path());
    prepareCallMedia();
    environment.callSessionFactory = factoryFor(side);
    if (realRingtones()) environment.callDevices = desktopCallDeviceHooks();
    side.services = std::make_unique<AppServices>(environment, side.navigator);
    runTask(side.services->authSessionRepository().saveRemoteSession(sessionOf(device, phone)));
    runTask(side.services->activateSessionForStartup());
    runTask(side.services->startRealtimeIfLoggedIn());
    ASSERT_TRUE(
        waitUntil([&] { return side.services->realtime() && side.services->realtime()->isConnected(); }));
  }

  QString bPhone = QStringLiteral("+79990000002");
  std::vector<std::unique_ptr<E2eeDevice>> bDevices;
  QString chatId;
  Installation a;
  Installation b;
};

TEST_F(CallsMediaTest, AVideoCallCarriesSoundAndPicturesBothWaysUntilHungUp) {
  runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), true));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::incoming; }));
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return a.calls().phase() == CallPhase::active; }, 20s));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::active; }, 20s));
  ASSERT_TRUE(a.session() && b.session());
  // Sound and pictures of the other side arrive on both.
  EXPECT_TRUE(waitUntil(
      [&] { return a.session()->remoteAudioBuffers() > 20 && b.session()->remoteAudioBuffers() > 20; }, 20s));
  EXPECT_TRUE(waitUntil(
      [&] { return a.session()->remoteVideoBuffers() > 5 && b.session()->remoteVideoBuffers() > 5; }, 20s));
  EXPECT_TRUE(a.session()->hasRemoteVideo());
  EXPECT_TRUE(b.session()->hasLocalVideo());

  runTask(a.calls().userHangUpAsync());
  ASSERT_TRUE(waitUntil(
      [&] { return a.calls().phase() == CallPhase::idle && b.calls().phase() == CallPhase::idle; }));
  EXPECT_EQ(a.calls().session(), nullptr);
  EXPECT_EQ(b.calls().session(), nullptr);
  EXPECT_EQ(a.calls().statusMessage(), std::nullopt);
  EXPECT_EQ(b.calls().statusMessage(), std::nullopt);
}

// A stalled sound source: the microphone opens and then delivers nothing.
// The ringtones play into a private sound server, so every ringing start and
// stop makes and frees a real audio output.
class StalledMicrophoneCallsTest : public CallsMediaTest {
 protected:
  static void SetUpTestSuite() {
    sound = new VirtualMicrophone();
    CallMediaDevices devices;
    devices.audioSource = QStringLiteral("audiotestsrc is-live=true ! valve drop=true");
    devices.videoSource = QString();
    devices.audioSink = QStringLiteral("fakesink sync=false async=false");
    CallMediaDevices::setDefaults(devices);
  }
  static void TearDownTestSuite() {
    CallMediaDevices::setDefaults(std::nullopt);
    delete sound;
    sound = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sound->running()) << sound->error().toStdString();
    CallsMediaTest::SetUp();
  }
  bool realRingtones() const override { return true; }
  bool bothIdle() {
    return waitUntil(
        [&] { return a.calls().phase() == CallPhase::idle && b.calls().phase() == CallPhase::idle; }, 20s);
  }
  static VirtualMicrophone* sound;
};

VirtualMicrophone* StalledMicrophoneCallsTest::sound = nullptr;

TEST_F(StalledMicrophoneCallsTest, ACallThatNeverConnectsEndsCleanlyOnBothSides) {
  for (Installation* side : {&a, &b}) side->calls().timings.connectDeadline = 3s;
  runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::incoming; }));
  // The set-up may outlast the short deadline on a loaded machine: what
  // counts is that the caller went on to connect.
  bool callerConnecting = false;
  QObject scope;
  QObject::connect(&a.calls(), &CallsService::phaseChanged, &scope, [&](CallPhase phase) {
    callerConnecting = callerConnecting || phase == CallPhase::connecting;
  });
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return callerConnecting; }));
  // Whether or not it connects without sound, one side hangs up while the
  // other still sets up: each releases its session and rings no more.
  waitUntil([&] { return a.calls().phase() == CallPhase::active; }, 2s);
  runTask(a.calls().userHangUpAsync());
  ASSERT_TRUE(bothIdle());
  EXPECT_EQ(a.calls().session(), nullptr);
  EXPECT_EQ(b.calls().session(), nullptr);
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
  processEvents();
}

TEST_F(StalledMicrophoneCallsTest, TwoHundredCallsPlacedAndEndedAtOnce) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE(cycle);
    runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
    ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::incoming; }));
    // Ended by either side, before or after the call id arrived.
    if (cycle % 3 == 0) {
      runTask(b.calls().rejectIncomingAsync());
    } else {
      runTask(a.calls().userHangUpAsync());
    }
    ASSERT_TRUE(bothIdle());
  }
  processEvents();
  EXPECT_EQ(CallRingtone::outgoingPlayer(), nullptr);
}

// Each case runs its own private sound server.
class PrivateSoundServerCallsTest : public CallsMediaTest {
 protected:
  void SetUp() override {
    sound = std::make_unique<VirtualMicrophone>();
    ASSERT_TRUE(sound->running()) << sound->error().toStdString();
    CallsMediaTest::SetUp();
  }
  void TearDown() override {
    CallsMediaTest::TearDown();
    sound.reset();
  }
  std::unique_ptr<VirtualMicrophone> sound;
};

// Анна's microphone is a private sound server's, whose device stops
// mid-call: her microphone then delivers nothing. Her speaker is a file, so
// the test hears what she hears; Борис's microphone plays a tone.
class SilentMicrophoneCallsTest : public PrivateSoundServerCallsTest {
 protected:
  static constexpr qint64 bytesPerSecond = 48000 * 2;
  void SetUp() override {
    ASSERT_TRUE(speakerFolder.isValid());
    PrivateSoundServerCallsTest::SetUp();
  }
  CallSessionFactory factoryFor(Installation& side) override {
    CallMediaDevices devices = CallMediaDevices::defaults();
    devices.videoSource = QString();
    if (&side == &a) {
      devices.audioSource = QStringLiteral("pulsesrc");
      devices.audioSink = QStringLiteral(
                              "audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                              "filesink sync=true async=false buffer-mode=unbuffered location=\"%1\"")
                              .arg(speaker());
    }
    return [devices](CallSessionCallbacks callbacks, bool video) -> std::shared_ptr<CallSession> {
      return std::make_shared<WebRtcCallSessionAdapter>(std::move(callbacks), video, devices);
    };
  }
  QString speaker() const { return speakerFolder.filePath(QStringLiteral("anna-speaker.raw")); }
  qint64 played() const { return QFileInfo(speaker()).size(); }
  // The loudest sample of the last second Анна's speaker played before
  // `end` bytes.
  int loudestBefore(qint64 end) const {
    QFile file(speaker());
    const qint64 from = std::max<qint64>(0, end - bytesPerSecond) & ~qint64(1);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return 0;
    const QByteArray bytes = file.read(end - from);
    int peak = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
      const auto sample = qint16(quint16(quint8(bytes[i])) | quint16(quint8(bytes[i + 1]) << 8));
      peak = std::max(peak, std::abs(int(sample)));
    }
    return peak;
  }

  QTemporaryDir speakerFolder;
};

// Анна keeps hearing Борис for as long as the call runs, and her call says
// that her microphone gives nothing; his does not.
TEST_F(SilentMicrophoneCallsTest, TheCallerKeepsHearingThePeerAndLearnsHerMicrophoneGivesNothing) {
  a.calls().timings.microphoneCheck = 1s;
  b.calls().timings.microphoneCheck = 1s;
  QStringList annaNotices;
  QStringList borisNotices;
  QObject scope;
  QObject::connect(&a.calls(), &CallsService::notice, &scope,
                   [&](const QString& text) { annaNotices << text; });
  QObject::connect(&b.calls(), &CallsService::notice, &scope,
                   [&](const QString& text) { borisNotices << text; });
  runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::incoming; }));
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return a.calls().phase() == CallPhase::active; }, 30s));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::active; }, 30s));
  constexpr int audible = 1000;
  ASSERT_TRUE(waitUntil([&] { return loudestBefore(played()) > audible; }, 30s));
  EXPECT_FALSE(annaNotices.contains(CallTexts::microphoneSilent));

  // Her microphone stops delivering: the tone still reaches her speaker five
  // seconds of playing later.
  // The sound server stays up; the device behind the microphone is
  // suspended (the private server's null sink, whose monitor it is).
  ASSERT_EQ(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("suspend-sink"),
                                                        QStringLiteral("lumex_null"), QStringLiteral("1")}),
            0);
  const qint64 stalledAt = played();
  ASSERT_TRUE(waitUntil([&] { return played() >= stalledAt + 5 * bytesPerSecond; }, 60s))
      << "the speaker stopped after " << (played() - stalledAt) / bytesPerSecond << " s";
  EXPECT_GT(loudestBefore(played()), audible);
  EXPECT_TRUE(waitUntil([&] { return annaNotices.contains(CallTexts::microphoneSilent); }));
  EXPECT_FALSE(borisNotices.contains(CallTexts::microphoneSilent));
  EXPECT_EQ(a.calls().phase(), CallPhase::active);
  runTask(a.calls().userHangUpAsync());
  ASSERT_TRUE(waitUntil(
      [&] { return a.calls().phase() == CallPhase::idle && b.calls().phase() == CallPhase::idle; }, 20s));
}

// The call's microphone and speaker are the machine's sound server's (a
// private PulseAudio), which stops while the call runs.
class SoundServerCallsTest : public PrivateSoundServerCallsTest {
 protected:
  static void SetUpTestSuite() {
    CallMediaDevices devices;
    devices.audioSource = QStringLiteral("pulsesrc");
    devices.videoSource = QString();
    devices.audioSink = QStringLiteral("pulsesink");
    CallMediaDevices::setDefaults(devices);
  }
  bool realRingtones() const override { return true; }
};

// Neither side can be heard any more: the call ends on both, and the side
// whose service noticed first says why (the other may have ended on its
// peer's hang-up instead, which shows nothing during a call).
TEST_F(SoundServerCallsTest, WhenTheSoundServerStopsTheCallEndsSayingTheMicrophoneIsGone) {
  runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::incoming; }));
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return a.calls().phase() == CallPhase::active; }, 30s));
  ASSERT_TRUE(waitUntil([&] { return b.calls().phase() == CallPhase::active; }, 30s));
  ASSERT_TRUE(waitUntil(
      [&] { return a.session()->remoteAudioBuffers() > 0 && b.session()->remoteAudioBuffers() > 0; }, 30s));

  sound->stop();
  ASSERT_TRUE(waitUntil(
      [&] { return a.calls().phase() == CallPhase::idle && b.calls().phase() == CallPhase::idle; }, 30s));
  EXPECT_EQ(a.calls().session(), nullptr);
  EXPECT_EQ(b.calls().session(), nullptr);
  const QString gone = QString::fromUtf8("Нет доступа к микрофону");
  const std::optional<QString> texts[] = {a.calls().statusMessage(), b.calls().statusMessage()};
  for (const std::optional<QString>& text : texts) {
    if (text) {
      EXPECT_EQ(*text, gone);
    }
  }
  EXPECT_TRUE(texts[0] == gone || texts[1] == gone);
}

}  // namespace
}  // namespace lumex::test
