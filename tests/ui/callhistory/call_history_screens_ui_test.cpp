// The call log and call recordings screens over the service registry against
// the loopback server: the log's rows, statuses and failure, a row opening
// its chat; recordings made by GStreamer listed, played into the null audio
// sink, switched, stopped, deleted after the question, and missing files.

#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>
#include <memory>

#include "app/services/app_services_fixture.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/calls_history_repository.h"
#include "support/run_task.h"
#include "support/test_media.h"
#include "tests/ui/support/ui_harness.h"
#include "tests/ui/support/unmade_download_folder.h"
#include "testserver/server_core.h"
#include "ui/callhistory/call_history_view_model.h"
#include "ui/callhistory/call_recordings_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

namespace lumex::test {
namespace {

// Each test plants data first, in the server's store or as files in the recording store, then
// loads one page with show() and reads both its view model and its visible items. The window's
// router, notifier and screen pointers, like the desktop selection, are reached through accessors
// outside the fixture, so SetUp and TearDown both put them back.
class CallScreensUi : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    bDevices = seedUser(QStringLiteral("+79990000002"), 1);
    server->core().store.user(bDevices[0]->userId)->displayName = QString::fromUtf8("Борис");
    chatId = textForm(runTask(aDevices[0]->api->createDirectChat(QStringLiteral("+79990000002"))), "id");
    ASSERT_FALSE(chatId.isEmpty());
    // The pages get their data through these raw pointers, which must be in place before show()
    // builds a page and are cleared in TearDown before the services go.
    windowScreens().callHistory = &services->callsHistoryRepository();
    recordings.store = &services->callRecordingStore();
    windowScreens().callRecordings = &recordings;
    windowRouter().reset();
    windowRouter().pushNamed(QStringLiteral("/chats"));
    // A selection left by an earlier test would satisfy the wait for an opened chat before any row
    // was clicked.
    OpenChat::clearDesktopSelection();
  }
  void TearDown() override {
    // The scene goes first, because its view models still use the repository and the recordings
    // that are unhooked next.
    scene.reset();
    windowScreens().callHistory = nullptr;
    windowScreens().callRecordings = nullptr;
    windowRouter().reset();
    OpenChat::clearDesktopSelection();
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    // The base goes last: until the scene is gone, its screens may still use the services the base
    // set up.
    AppServicesFixture::TearDown();
  }

  // An ended call of the direct chat, `minutesAgo` before now.
  void seedCall(const QString& id, bool fromA, int minutesAgo, const QString& endReason, bool video = false,
                int talkedSec = 0) {
    testserver::CallRecord call;
    call.id = id;
    call.chatId = chatId;
    call.callerUserId = fromA ? aDevices[0]->userId : bDevices[0]->userId;
    call.calleeUserId = fromA ? bDevices[0]->userId : aDevices[0]->userId;
    call.video = video;
    call.state = QStringLiteral("ended");
    call.endReason = endReason;
    // The cast widens the product to 64 bits. In 32 bits it would overflow from 36 minutes on (36
    // * 60'000'000 = 2'160'000'000), and the tests go back 90.
    call.startedMicros = clock.nowMicros() - qint64(minutesAgo) * 60'000'000;
    // Zero talked seconds means nobody answered: the answer and connection times and the answering
    // device then stay unset.
    if (talkedSec > 0) {
      call.answeredMicros = call.startedMicros + 1'000'000;
      call.connectedMicros = call.answeredMicros;
      call.answeredDeviceId = bDevices[0]->deviceId;
    }
    // Talk time counts from the answer, not from the start: with 65 seconds the call is answered
    // at start + 1 s and ends at start + 66 s. Without an answer time, max keeps the start.
    call.endedMicros = std::max(call.startedMicros, call.answeredMicros) + qint64(talkedSec) * 1'000'000;
    // The record goes straight into the store without passing through a request, so a page that is
    // already open sees it only after loading again.
    server->core().store.calls[id] = call;
  }

  // The page's type name is spliced into the QML source, so it must name a type from the imported
  // modules. The SnackbarHost sits beside the page to show the notices it raises.
  void show(const QByteArray& page) {
    scene = std::make_unique<QmlScene>(QByteArray(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.CallHistory
ApplicationWindow {
    width: 640; height: 520; visible: true
    )") + page + R"( { objectName: "page"; anchors.fill: parent }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)");
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    settleFrames(scene->window);
  }
  // Looks the view model up by its C++ type among the QObject descendants of the root. The result
  // is null when the page made none, hence the checks in the tests.
  template <typename ViewModel>
  ViewModel* model() const {
    return scene->root->findChild<ViewModel*>();
  }
  // A visible item anywhere in the window, popups included.
  QQuickItem* anywhere(const QString& objectName, QQuickItem* from = nullptr) const {
    // Walks the visual tree depth first and not the QObject tree, because a popup's items hang
    // under the window's overlay and not under the page. An item inside a hidden parent counts as
    // invisible too. The std::function is what lets the lambda call itself.
    const std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
      if (item->objectName() == objectName && item->isVisible()) return item;
      for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* hit = walk(child)) return hit;
      }
      return nullptr;
    };
    // Passing a row as the start picks that row's own button or icon where several rows use the
    // same object names.
    return walk(from ? from : scene->window->contentItem());
  }
  // Waits for a width as well as for the item, since a new item can exist before layout has sized
  // it and a click on its centre would then miss. If the wait runs out, the last lookup is
  // returned, which may be null.
  QQuickItem* shown(const QString& objectName, QQuickItem* from = nullptr) {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = anywhere(objectName, from);
      return found && found->width() > 0;
    });
    return found;
  }
  void click(QQuickItem* target) {
    // A lookup that found nothing is reported here as a failure instead of being dereferenced
    // below.
    ASSERT_TRUE(target);
    // Rows and dialogs may still be moving into place, so the centre is worked out only after the
    // frames have settled.
    settleFrames(scene->window, 2);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool snackShown(const QString& text) {
    // The notifier has one current message at a time. Others are dismissed until the wanted one
    // comes up, and that one stays current.
    return waitUntil([&] {
      UiNotifier& notifier = windowNotifier();
      if (notifier.current() == text) return true;
      if (!notifier.current().isEmpty()) notifier.dismissCurrent();
      return false;
    });
  }

  // A recording of `ms` milliseconds of tone in the user's folder, listed.
  CallRecordingEntry record(const QString& id, const QString& peer, int ms, qint64 startMillis) {
    CallRecordingStore& store = services->callRecordingStore();
    CallRecordingEntry entry;
    entry.id = id;
    entry.path = store.recordingsDirectory() + "/" + id + ".m4a";
    QString error;
    // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal form.
    EXPECT_FALSE(TestMedia::aacNote(entry.path, ms, &error).isEmpty()) << error.toStdString();
    entry.peerName = peer;
    entry.startedAt = QDateTime::fromMSecsSinceEpoch(startMillis).toLocalTime();
    entry.durationMs = ms;
    entry.chatId = chatId;
    // The size is read from disk, so the file has to be written before this.
    entry.bytes = QFileInfo(entry.path).size();
    // The store is filled directly, so call record() before show() for the page to list the entry
    // at once.
    store.add(entry);
    return entry;
  }

  std::vector<std::unique_ptr<E2eeDevice>> bDevices;
  QString chatId;
  // Outlives the scene: its screens read it.
  CallRecordingsServices recordings;
  // Declared after the recordings it reads, so it is also destroyed before them if TearDown did
  // not reset it.
  std::unique_ptr<QmlScene> scene;
};

TEST_F(CallScreensUi, TheLogShowsEachCallNewestFirstWithItsStatusAndOpensItsChat) {
  seedCall(QStringLiteral("c-missed"), true, 5, QStringLiteral("timeout"));
  seedCall(QStringLiteral("c-video"), false, 30, QStringLiteral("hangup"), true, 65);
  seedCall(QStringLiteral("c-rejected"), false, 90, QStringLiteral("rejected"));
  show("CallHistoryPage");
  CallHistoryViewModel* screen = model<CallHistoryViewModel>();
  ASSERT_TRUE(screen);
  // The page loads its log over the network, so the rows arrive some time after show() returns.
  ASSERT_TRUE(waitUntil([&] { return screen->rows()->rowCount() == 3; }));
  const QList<CallHistoryRow> rows = screen->rows()->rows();
  // A row's key is the chat id, a slash and the call id.
  EXPECT_EQ(rows[0].key, chatId + "/c-missed");
  EXPECT_EQ(rows[0].title, QString::fromUtf8("Борис"));
  EXPECT_TRUE(rows[0].isOutgoing);
  // The tone follows the outcome: an outgoing call without an answer is "error", a call that was
  // talked on is "primary" and a rejected incoming one is "outline".
  EXPECT_EQ(rows[0].tone, "error");
  // Uses the same test clock as seedCall, so the expected minute does not depend on when the test
  // runs.
  const QDateTime missedAt = QDateTime::fromMSecsSinceEpoch(clock.nowMillis() - 5 * 60'000).toLocalTime();
  // The date in Russian, as every other date of the app: "16 дек., 10:02".
  EXPECT_EQ(rows[0].subtitle, QLocale(QLocale::Russian, QLocale::Russia).toString(missedAt, "d MMM, HH:mm") +
                                  QString::fromUtf8(" · Нет ответа"));
  // Checks the shape apart from QLocale, which also built the expected text above. The dot is
  // optional because a month like "мая" is not shortened.
  static const QRegularExpression russianDate(
      QString::fromUtf8("^\\d{1,2} [а-я]{3,4}\\.?, \\d\\d:\\d\\d · "));
  EXPECT_TRUE(russianDate.match(rows[0].subtitle).hasMatch()) << rows[0].subtitle.toStdString();
  // The 65 seconds of talk read as 1:05, one minute and five seconds.
  EXPECT_TRUE(rows[1].subtitle.endsWith(QString::fromUtf8(" · Входящий видеозвонок · 1:05")));
  EXPECT_TRUE(rows[1].video);
  EXPECT_EQ(rows[1].tone, "primary");
  EXPECT_TRUE(rows[2].subtitle.endsWith(QString::fromUtf8(" · Отклонённый звонок")));
  EXPECT_EQ(rows[2].tone, "outline");

  QQuickItem* missed = shown("callHistoryRow_" + rows[0].key);
  ASSERT_TRUE(missed);
  EXPECT_EQ(anywhere("callHistoryDirection", missed)->property("name").toString(), "callOutgoing");
  EXPECT_EQ(anywhere("callHistoryKind", shown("callHistoryRow_" + rows[1].key))->property("name").toString(),
            "videocam");
  scene->screenshot(QStringLiteral("call-history"));

  click(missed);
  // The chat opens after the click has been handled, so the selection is waited for.
  ASSERT_TRUE(waitUntil([&] { return OpenChat::instance().desktopSelection().has_value(); }));
  EXPECT_EQ(OpenChat::instance().desktopSelection()->chatId, chatId);
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8("Борис"));
}

TEST_F(CallScreensUi, APeerWithoutANameIsAContactAndItsChatOpensAsChat) {
  server->core().store.user(bDevices[0]->userId)->displayName = QString();
  // The peer is the caller and no talk time is given, so the call was never answered.
  seedCall(QStringLiteral("c1"), false, 1, QStringLiteral("hangup"));
  show("CallHistoryPage");
  CallHistoryViewModel* screen = model<CallHistoryViewModel>();
  ASSERT_TRUE(waitUntil([&] { return screen->rows()->rowCount() == 1; }));
  // An unanswered call the caller gave up on was missed here.
  EXPECT_TRUE(screen->rows()->rows()[0].subtitle.endsWith(QString::fromUtf8("Пропущенный звонок")));
  EXPECT_EQ(screen->rows()->rows()[0].title, QString::fromUtf8("Контакт"));
  // Called directly and checked on the next line without a wait: open() must have set the
  // selection by the time it returns. The nameless peer is "Контакт" in the log but "Чат" as the
  // title of the chat.
  screen->open(screen->rows()->rows()[0].key);
  ASSERT_TRUE(OpenChat::instance().desktopSelection());
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, QString::fromUtf8("Чат"));
}

TEST_F(CallScreensUi, AFailedLoadShowsItsTextAndTheRefreshButtonLoadsAgain) {
  // The last argument limits the failure to one request, so the refresh further down gets a real
  // answer.
  failPath("GET", QStringLiteral("/v1/calls/history"), 503, QStringLiteral("unavailable"), 1);
  show("CallHistoryPage");
  CallHistoryViewModel* screen = model<CallHistoryViewModel>();
  QQuickItem* error = shown("callHistoryError");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->property("text").toString(), CallHistoryViewModel::loadErrorText);
  // Absence is checked without waiting, which is sound only because the error has already
  // appeared.
  EXPECT_FALSE(anywhere("callHistoryList"));
  scene->screenshot(QStringLiteral("call-history-error"));

  // Nothing logged yet: the empty text once the load works.
  QQuickItem* refresh = shown("callHistoryRefresh");
  click(refresh);
  QQuickItem* empty = shown("callHistoryEmpty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->property("text").toString(), QString::fromUtf8("Звонков пока нет"));
  EXPECT_FALSE(anywhere("callHistoryError"));

  // While a load runs the button cannot be pressed; a failed reload after a
  // good one shows the error in place of the list.
  seedCall(QStringLiteral("c1"), true, 1, QStringLiteral("busy"));
  runTask(screen->load());
  // Fatal, because the next line reads the first row.
  ASSERT_EQ(screen->rows()->rowCount(), 1);
  EXPECT_EQ(screen->rows()->rows()[0].tone, "error");
  // The earlier failure was used up by the first load, so another is set for this reload.
  failPath("GET", QStringLiteral("/v1/calls/history"), 503, QStringLiteral("unavailable"), 1);
  // reload() starts the load and returns, unlike the awaited load() above, so the busy state can
  // be read before the event loop delivers the reply.
  screen->reload();
  EXPECT_TRUE(screen->loading());
  EXPECT_FALSE(refresh->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return !screen->loading(); }));
  EXPECT_TRUE(refresh->isEnabled());
  EXPECT_TRUE(shown("callHistoryError"));
  EXPECT_FALSE(anywhere("callHistoryList"));
}

TEST_F(CallScreensUi, NoRecordingsShowTheHint) {
  show("CallRecordingsPage");
  QQuickItem* hint = shown("callRecordingsEmpty");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->property("text").toString(),
            QString::fromUtf8("Пока нет записей.\nВключите запись в настройках или нажмите «Запись» во время "
                              "звонка.\nФайлы хранятся только на этом устройстве."));
  scene->screenshot(QStringLiteral("call-recordings-empty"));
}

TEST_F(CallScreensUi, RecordingsPlayOneAtATimeAndEndOnTheirOwn) {
  // Built in local time, and record() converts back to local time, so the expected 14:03 holds in
  // whatever time zone the test runs.
  const qint64 start = QDateTime(QDate(2026, 3, 5), QTime(14, 3)).toMSecsSinceEpoch();
  // The 2500 ms leave time to see this one playing and then interrupt it, while the 400 ms of the
  // other let it reach its end within a wait.
  const CallRecordingEntry older = record(QStringLiteral("call_1"), QString::fromUtf8("Вера"), 2500, start);
  const CallRecordingEntry newer =
      record(QStringLiteral("call_2"), QString::fromUtf8("Борис"), 400, start + 60'000);
  show("CallRecordingsPage");
  CallRecordingsViewModel* screen = model<CallRecordingsViewModel>();
  ASSERT_TRUE(screen);
  // Muted before anything plays.
  screen->player()->audioOutput()->setVolume(0);
  ASSERT_EQ(screen->rows()->rowCount(), 2);
  // The recording added last comes first, as its start is a minute later.
  EXPECT_EQ(screen->rows()->rows()[0].title, QString::fromUtf8("Борис"));
  // Lengths are cut to whole seconds: 400 ms reads 00:00 and 2500 ms reads 00:02.
  EXPECT_EQ(screen->rows()->rows()[0].subtitle, QString::fromUtf8("5 мар. 2026, 14:04 · 00:00"));
  EXPECT_EQ(screen->rows()->rows()[1].subtitle, QString::fromUtf8("5 мар. 2026, 14:03 · 00:02"));

  QQuickItem* newerRow = shown("callRecording_call_2");
  QQuickItem* olderRow = shown("callRecording_call_1");
  ASSERT_TRUE(newerRow && olderRow);
  QQuickItem* play = anywhere("callRecordingPlay", olderRow);
  EXPECT_EQ(play->property("text").toString(), QString::fromUtf8("Слушать"));
  click(play);
  // The id is set some time after the click, and the button's text and the player's state may
  // follow later still, so each gets its own wait.
  ASSERT_TRUE(waitUntil([&] { return screen->playingId() == older.id; }));
  EXPECT_TRUE(waitUntil([&] { return play->property("text").toString() == QString::fromUtf8("Стоп"); }));
  EXPECT_TRUE(waitUntil([&] { return screen->player()->playbackState() == QMediaPlayer::PlayingState; }));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("call-recordings-playing"));

  // Another row takes the player over; the short one ends by itself.
  click(anywhere("callRecordingPlay", newerRow));
  ASSERT_TRUE(waitUntil([&] { return screen->playingId() == newer.id; }));
  // There is one player, so the older row must be back to "Слушать" as soon as the newer one holds
  // the playing id.
  EXPECT_EQ(play->property("text").toString(), QString::fromUtf8("Слушать"));
  EXPECT_EQ(screen->player()->source(), QUrl::fromLocalFile(newer.path));
  // Nobody clicks here: the id is cleared when the recording reaches its end.
  EXPECT_TRUE(waitUntil([&] { return screen->playingId().isEmpty(); }));

  // The stop symbol of the playing row stops it.
  click(play);
  ASSERT_TRUE(waitUntil([&] { return screen->playingId() == older.id; }));
  click(play);
  // No wait: stopping takes effect while the click is being handled, unlike starting.
  EXPECT_TRUE(screen->playingId().isEmpty());
  EXPECT_EQ(screen->player()->playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(CallScreensUi, DeletingAsksFirstStopsThePlaybackAndRemovesTheFile) {
  // Three seconds of tone, so that the recording is still playing after the question has been
  // cancelled and the playing id can be compared.
  const CallRecordingEntry entry =
      record(QStringLiteral("call_7"), QString::fromUtf8("Борис"), 3000, clock.nowMillis());
  show("CallRecordingsPage");
  CallRecordingsViewModel* screen = model<CallRecordingsViewModel>();
  screen->player()->audioOutput()->setVolume(0);
  QQuickItem* row = shown("callRecording_call_7");
  ASSERT_TRUE(row);
  click(anywhere("callRecordingPlay", row));
  ASSERT_TRUE(waitUntil([&] { return screen->playingId() == entry.id; }));

  // Cancelled: nothing changes.
  click(anywhere("callRecordingDelete", row));
  // This is the dialog's cancel button, found through the window because the dialog is a popup
  // outside the row.
  QQuickItem* dialog = shown("dialogCancel");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(screen->confirmText(), QString::fromUtf8("Запись звонка с Борис будет удалена с устройства."));
  settleFrames(scene->window);
  scene->screenshot(QStringLiteral("call-recordings-delete"));
  click(dialog);
  // A null answer means no question is open any more.
  ASSERT_TRUE(waitUntil([&] { return !screen->confirmAnswer(); }));
  EXPECT_EQ(screen->playingId(), entry.id);
  EXPECT_TRUE(QFileInfo::exists(entry.path));
  EXPECT_EQ(services->callRecordingStore().entries().size(), 1);

  click(anywhere("callRecordingDelete", row));
  click(shown("dialogConfirm"));
  // The emptied list is the sign that the deletion is done. The playback, the file and the store
  // are then checked without further waiting.
  ASSERT_TRUE(waitUntil([&] { return screen->rows()->rowCount() == 0; }));
  EXPECT_TRUE(screen->playingId().isEmpty());
  EXPECT_EQ(screen->player()->playbackState(), QMediaPlayer::StoppedState);
  EXPECT_FALSE(QFileInfo::exists(entry.path));
  EXPECT_TRUE(services->callRecordingStore().entries().isEmpty());
  EXPECT_TRUE(shown("callRecordingsEmpty"));
}

TEST_F(CallScreensUi, AMissingFileIsSaidWhenListeningOrForwarding) {
  CallRecordingEntry gone;
  gone.id = QStringLiteral("call_3");
  gone.path = services->callRecordingStore().recordingsDirectory() + "/call_3.m4a";
  gone.peerName = QString::fromUtf8("Борис");
  // The entry is listed although no file was ever written at its path.
  services->callRecordingStore().add(gone);
  show("CallRecordingsPage");
  CallRecordingsViewModel* screen = model<CallRecordingsViewModel>();
  // Run to its end through runTask instead of a click, so the playing id below is read after the
  // attempt is over.
  runTask(screen->listen(gone.id));
  EXPECT_TRUE(snackShown(CallRecordingsViewModel::missingText));
  EXPECT_TRUE(screen->playingId().isEmpty());
  runTask(screen->forwardRecording(gone.id));
  EXPECT_TRUE(snackShown(CallRecordingsViewModel::missingText));
  // Sharing a file that is not there does nothing.
  runTask(screen->shareRecording(gone.id));
  EXPECT_FALSE(screen->saveCopy()->answer());
}

// Sharing saves a copy: the dialog starts in the desktop's download folder,
// made when it was missing (a dialog on a folder that is not there shows
// nothing), suggests the recording's file name and the copy is written there.
TEST_F(CallScreensUi, SharingSavesACopyInTheDownloadFolderMadeWhenMissing) {
  // Set up before the page exists, so the view model finds this folder whenever it asks for it.
  const UnmadeDownloadFolder desktop;
  ASSERT_TRUE(desktop.ready());
  const QString downloads = desktop.path();

  const CallRecordingEntry entry =
      record(QStringLiteral("call_9"), QString::fromUtf8("Борис"), 1000, clock.nowMillis());
  show("CallRecordingsPage");
  CallRecordingsViewModel* screen = model<CallRecordingsViewModel>();
  click(anywhere("callRecordingShare", shown("callRecording_call_9")));
  // An answer object means the view model is waiting for a place to save. The folder must already
  // have been made by then, as the next line checks without waiting.
  ASSERT_TRUE(waitUntil([&] { return screen->saveCopy()->answer() != nullptr; }));
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  EXPECT_EQ(screen->saveCopy()->suggestedName(), QStringLiteral("call_9.m4a"));
  QObject* dialog = scene->window->findChild<QObject*>(QStringLiteral("callRecordingSaveDialog"));
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
  EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads));

  const QString target = QDir(downloads).filePath("copy.m4a");
  // Replies in place of the file dialog, with a file URL as text and not a plain path. The name
  // differs from the suggested one, so the copy must follow the answer.
  screen->saveCopy()->answer()->answer(QUrl::fromLocalFile(target).toString());
  EXPECT_TRUE(snackShown(CallRecordingsViewModel::savedText));
  EXPECT_EQ(QFileInfo(target).size(), QFileInfo(entry.path).size());
  // Nobody pressed anything in the dialog, so it has to close because the question was answered.
  EXPECT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
}

TEST(CallRecordingTexts, DurationsAndForwardedLengths) {
  // 65'000 ms are 65 seconds, so 01:05. From an hour on an unpadded hour is put in front: 3725
  // seconds are 1 h, 2 min and 5 s.
  EXPECT_EQ(CallRecordingsViewModel::durationText(65'000), "01:05");
  EXPECT_EQ(CallRecordingsViewModel::durationText(3'725'000), "1:02:05");
  // Cut and not rounded, or 59'999 ms would read 01:00. Negative lengths count as zero.
  EXPECT_EQ(CallRecordingsViewModel::durationText(59'999), "00:59");
  EXPECT_EQ(CallRecordingsViewModel::durationText(-5), "00:00");
  // Whole seconds, cut and then held between 1 and 86'400: 400 ms would give 0 and becomes 1,
  // while 65'900 ms gives 65.
  EXPECT_EQ(CallRecordingsViewModel::voiceSeconds(400), 1);
  EXPECT_EQ(CallRecordingsViewModel::voiceSeconds(65'900), 65);
  // 30 hours are 108'000 seconds, which is held to the 86'400 of one day.
  EXPECT_EQ(CallRecordingsViewModel::voiceSeconds(30LL * 3600 * 1000), 86'400);
  EXPECT_EQ(CallRecordingsViewModel::voiceSeconds(-1), 1);
}

}  // namespace
}  // namespace lumex::test
