// Calls after the fact, end to end: Борис calls Анна from his device over the
// loopback server's call frames and gives up while it rings. Анна's open
// thread shows the missed call among the messages, Борис's own log shows it
// as his cancelled call, and the rail's "Звонки" lists it. A call recorded on
// Анна's side is listed under "Записи звонков" in the settings, plays,
// is forwarded into the chat as a voice message Борис can open, and its file
// is gone once it is deleted.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMediaPlayer>

#include "core/e2ee/e2ee_message_crypto.h"
#include "core/realtime/realtime_client.h"
#include "features/calls/data/call_recording_controller.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/domain/call_history_entry.h"
#include "features/calls/domain/call_history_mapper.h"
#include "support/test_media.h"
#include "support/virtual_microphone.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/callhistory/call_recordings_view_model.h"
#include "ui/shell/app_router.h"

namespace lumex::test {
namespace {

class CallHistoryFlowE2e : public DesktopAppE2e {
 protected:
  void TearDown() override {
    if (borisSocket) runTask(borisSocket->stop());
    borisSocket.reset();
    DesktopAppE2e::TearDown();
  }
  bool navigatorAtRest() {
    QQuickItem* navigator = app->item(QStringLiteral("navigator"));
    return navigator && waitUntil([navigator] { return !navigator->property("busy").toBool(); });
  }
  // Борис's first device on the realtime socket, collecting its call frames.
  void connectBoris() {
    const QString token = boris1->token;
    borisSocket = std::make_unique<RealtimeClient>(
        server->baseUrl().toString(),
        [token]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); }, clock);
    QObject::connect(borisSocket.get(), &RealtimeClient::events, [this](const Json& event) {
      if (textOr(event, "type", QString()) == QLatin1String("call")) borisFrames.append(event);
    });
    runTask(borisSocket->start());
    ASSERT_TRUE(runTask(borisSocket->waitForConnection()));
  }
  std::optional<Json> borisGot(const char* event) {
    std::optional<Json> found;
    waitUntil([&] {
      for (const Json& frame : borisFrames) {
        if (textOr(frame, "event", QString()) == QLatin1String(event)) found = frame;
      }
      return found.has_value();
    });
    return found;
  }
  // The message of the chat as Борис's first device opens it.
  ParsedEnvelope openedByBoris(const QString& messageId) {
    for (const Json& message : runTask(boris1->api->getMessages(chatId))) {
      if (textForm(message, "id") != messageId) continue;
      const QString plain = runTask(
          boris1->crypto->decryptMessage(chatId, messageId, E2eeMessageCrypto::packRemoteCiphertext(message),
                                         annaUserId, textForm(message, "senderUserId")));
      return MessageEnvelopeCodec::parse(plain);
    }
    return {};
  }
  QStringList annasMessages() const {
    QStringList ids;
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "senderUserId") == annaUserId) ids << textForm(message, "id");
    }
    return ids;
  }

  std::unique_ptr<RealtimeClient> borisSocket;
  QList<Json> borisFrames;
};

TEST_F(CallHistoryFlowE2e, AMissedCallShowsInBothLogsAndARecordingIsPlayedForwardedAndDeleted) {
  // A private sound server: its null sink's tone is the microphone the call
  // is recorded from, and the recording plays into that sink.
  VirtualMicrophone sound;
  ASSERT_TRUE(sound.running()) << sound.error().toStdString();
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  connectBoris();
  if (HasFatalFailure()) return;

  // Борис calls and hangs up before Анна answers.
  Json invite{{"type", "call"}, {"event", "invite"}, {"chatId", chatId.toStdString()}, {"video", false}};
  borisSocket->send(invite);
  const std::optional<Json> ringing = borisGot("ringing");
  ASSERT_TRUE(ringing);
  const QString callId = textForm(*ringing, "callId");
  ASSERT_FALSE(callId.isEmpty());
  Json hangup{{"type", "call"}, {"event", "hangup"}, {"callId", callId.toStdString()}};
  borisSocket->send(hangup);
  ASSERT_TRUE(borisGot("call_log_updated"));

  // Анна's thread shows the missed call among the messages.
  const QString entry = QStringLiteral("callEntry_call_") + callId;
  ASSERT_TRUE(app->waitForItem(entry));
  QQuickItem* label = findItem(app->item(entry), QStringLiteral("callLabel"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->property("text").toString(), QString::fromUtf8("Пропущенный звонок"));
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-call-entry-thread"));
  // Борис's log, as his thread maps it: his own cancelled call.
  const QList<Json> borisRows = runTask(boris1->api->fetchCallHistory(50, chatId));
  ASSERT_EQ(borisRows.size(), 1);
  const ChatMessage borisEntry = CallHistoryMapper::toChatMessage(
      CallHistoryEntry::fromJson(borisRows[0], QDateTime::currentDateTime()), borisUserId);
  EXPECT_EQ(borisEntry.id, QStringLiteral("call_") + callId);
  EXPECT_EQ(borisEntry.senderId, borisUserId);
  EXPECT_EQ(borisEntry.text, QString::fromUtf8("Отменён"));

  // The rail's "Звонки": the call log lists it.
  ASSERT_TRUE(modalPopupsClosed());
  click(QStringLiteral("callHistoryButton"));
  const QString row = QStringLiteral("callHistoryRow_") + chatId + "/" + callId;
  ASSERT_TRUE(app->waitForItem(row));
  ASSERT_TRUE(navigatorAtRest());
  EXPECT_EQ(findItem(app->item(row), QStringLiteral("callHistoryTitle"))->property("text").toString(),
            QString::fromUtf8("Борис"));
  EXPECT_TRUE(findItem(app->item(row), QStringLiteral("callHistorySubtitle"))
                  ->property("text")
                  .toString()
                  .endsWith(QString::fromUtf8(" · Пропущенный звонок")));
  app->screenshot(QStringLiteral("e2e-call-history"));
  // A row leads back to its chat.
  click(row);
  ASSERT_TRUE(waitUntil([&] { return router().topRoute() == "/chats"; }));
  ASSERT_TRUE(navigatorAtRest());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));

  // A recording made with the record control during a call: the private
  // sound server's tone is the microphone.
  AppServices& services = registry->services();
  const ActiveCallInfo call{callId, chatId, QString::fromUtf8("Борис"), false, borisUserId, false};
  runTask(services.callRecordingController().toggle(call));
  ASSERT_TRUE(services.callRecordingController().isRecording());
  QElapsedTimer recorded;
  recorded.start();
  // A second of sound at least, however busy the machine is.
  const QDir folder(services.callRecordingStore().recordingsDirectory());
  EXPECT_TRUE(waitUntil(
      [&] {
        const QFileInfoList files = folder.entryInfoList(QDir::Files);
        return files.size() == 1 && files[0].size() > 20000;
      },
      std::chrono::seconds(30)));
  clock.advance(std::chrono::milliseconds(1500));
  const double recordedSeconds = double(recorded.elapsed()) / 1000;
  runTask(services.callRecordingController().toggle(call));
  ASSERT_EQ(services.callRecordingStore().entries().size(), 1);
  const CallRecordingEntry recording = services.callRecordingStore().entries()[0];
  EXPECT_TRUE(QFileInfo(recording.path).isFile());
  // The file holds the whole time recorded, with the tone in every quarter
  // of a second of it.
  QString decodeError;
  const std::vector<float> samples = TestMedia::decodeMono(recording.path, 44100, &decodeError);
  ASSERT_FALSE(samples.empty()) << decodeError.toStdString();
  EXPECT_NEAR(double(samples.size()) / 44100, recordedSeconds, 0.4);
  const size_t window = 44100 / 4;
  for (size_t from = 0; from + window <= samples.size(); from += window)
    EXPECT_GT(TestMedia::rms(samples, from, window), 0.02) << "at " << double(from) / 44100 << " s";

  // Settings → "Записи звонков".
  click(QStringLiteral("settingsButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("settingsRecordingsRow")));
  ASSERT_TRUE(navigatorAtRest());
  QQuickItem* scroll = app->item(QStringLiteral("settingsScroll"));
  QQuickItem* link = app->item(QStringLiteral("settingsRecordingsRow"));
  ASSERT_TRUE(scroll && link);
  scroll->setProperty(
      "contentY",
      link->mapToItem(scroll->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y() - 40);
  settleFrames(app->window);
  click(QStringLiteral("settingsRecordingsRow"));
  const QString recordingRow = QStringLiteral("callRecording_") + recording.id;
  ASSERT_TRUE(app->waitForItem(recordingRow));
  ASSERT_TRUE(navigatorAtRest());
  auto* screen = app->item(QStringLiteral("callRecordingsPage"))->findChild<CallRecordingsViewModel*>();
  ASSERT_TRUE(screen);

  // It plays.
  click(QStringLiteral("callRecordingPlay"));
  ASSERT_TRUE(waitUntil([&] { return screen->playingId() == recording.id; }));
  EXPECT_TRUE(waitUntil([&] { return screen->player()->position() > 0; }, std::chrono::seconds(30)));
  app->screenshot(QStringLiteral("e2e-call-recordings"));
  click(QStringLiteral("callRecordingPlay"));
  EXPECT_TRUE(screen->playingId().isEmpty());

  // Forwarded into the chat with Борис: a voice message he can open.
  const QStringList before = annasMessages();
  click(QStringLiteral("callRecordingForward"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("forwardChat_") + chatId));
  settleFrames(app->window);
  click(QStringLiteral("forwardChat_") + chatId);
  EXPECT_TRUE(snackShown(CallRecordingsViewModel::forwardedText));
  QString sent;
  ASSERT_TRUE(waitUntil([&] {
    for (const QString& id : annasMessages()) {
      if (!before.contains(id)) sent = id;
    }
    return !sent.isEmpty();
  }));
  const ParsedEnvelope voice = openedByBoris(sent);
  EXPECT_TRUE(voice.body.startsWith(QStringLiteral("[media:voice]"))) << voice.body.toStdString();
  EXPECT_TRUE(voice.isForwarded);

  // Deleted after the question: the file is gone from the disk.
  ASSERT_TRUE(modalPopupsClosed());
  click(QStringLiteral("callRecordingDelete"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("dialogConfirm")));
  settleFrames(app->window);
  click(QStringLiteral("dialogConfirm"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("callRecordingsEmpty")));
  EXPECT_FALSE(QFileInfo::exists(recording.path));
  EXPECT_TRUE(services.callRecordingStore().entries().isEmpty());
}

}  // namespace
}  // namespace lumex::test
