// What a chat sends besides text and what it does with polls, contact cards
// and documents, on the real thread screen over an in-memory chat: the
// attachments sheet and its entries, the new poll dialog and its rules,
// votes, documents opened with the desktop and saved as copies, the file
// checks and their texts, and the chat background.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "core/errors/state_error.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/chat_media_limits.h"
#include "tests/ui/support/fake_attachment_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/open_recorder.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_message_parts.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The helpers find the page by the object name "screen" and read its view models from there. The
// window has a fixed size, so clicks and grabbed pictures land on a stable layout.
const QByteArray kAttachmentsScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 1000; height: 900; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Борис"; embedded: true }
}
)";

// The text body stays empty: the question and the three options travel in the poll field. Votes
// are keyed by option index, so key 0 holds the voters for "Кино".
ChatMessage pollMessage(const QString& id, const QString& sender, const QDateTime& at, PollVotes votes) {
  ChatMessage m = threadMessage(id, sender, "", at);
  m.kind = ChatMessageKind::poll;
  m.poll = ChatPoll{"Куда пойдём в субботу?", {"Кино", "Театр", "Останемся дома"}, votes};
  return m;
}

// The body carries the reference, and the name goes both into the body and into fileName. Pass
// nullopt as the name to get a document without one.
ChatMessage documentMessage(const QString& id, const QString& sender, const QDateTime& at, const QString& ref,
                            const std::optional<QString>& name) {
  ChatMessage m = threadMessage(id, sender, MediaBody::singleFile(ChatMessageKind::document, ref, name), at);
  m.kind = ChatMessageKind::document;
  m.fileName = name;
  return m;
}

// Returns the path so that a call can stand inside an initializer, or an empty string when the
// file can't be opened. The file closes on return, so the caller finds all bytes on disk.
QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes);
  return path;
}

// Puts the real thread page over the two given sources for the length of one test. Both sources
// are held by pointer or reference and are used again in the destructor, so a test must declare
// them before the screen.
struct AttachmentsScreen {
  // The comma expression registers both sources before the QML text reaches the scene's
  // constructor. The page is built during that construction, so assignments in the constructor
  // body would come too late for it.
  AttachmentsScreen(StoredThreadSource& thread, FakeAttachmentSource& attachments)
      : scene((windowScreens().chatThread = &thread, windowScreens().attachments = &attachments,
               kAttachmentsScreen)),
        source(thread) {}
  // The order matters here: wait for pending answers, destroy the page, unregister the sources,
  // then empty the notice queue. The registry and the notifier are shared by the tests, so
  // whatever stays in them would leak into the next one.
  ~AttachmentsScreen() {
    // Older-page answers still on their way finish first.
    waitUntil([&] { return source.pendingAnswers == 0; });
    // The page goes while its sources are still registered, so nothing in it outlives them.
    scene.root.reset();
    // The sources are locals of the test and die soon after this, so the shared registry must not
    // keep their addresses.
    windowScreens().chatThread = nullptr;
    windowScreens().attachments = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  // Reads the view model through the page's property, so a test drives the same object that the
  // page is bound to.
  ChatThreadViewModel* thread() const {
    return scene.item("screen")->property("viewModel").value<ChatThreadViewModel*>();
  }
  ChatAttachmentsViewModel* vm() const {
    return scene.item("screen")->property("attachments").value<ChatAttachmentsViewModel*>();
  }
  // Needs a finished first load and at least one row in the list. A test with no stored messages
  // would therefore wait here until the timeout, which is why each one stores a message first.
  bool opened() const {
    QQuickItem* list = scene.item("messageList");
    return thread() && !thread()->initialOpenInProgress() && list && list->property("count").toInt() > 0;
  }
  // Waits until the item is visible and has a width, since a delegate can exist before it is laid
  // out. After a timeout only visibility is checked again, and null means the item is missing or
  // hidden.
  QQuickItem* shown(const QString& name) const {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = scene.item(name);
      return found && found->isVisible() && found->width() > 0;
    });
    return found && found->isVisible() ? found : nullptr;
  }
  // A popup (sheet or dialog) is open; popups are no items of the scene.
  bool popupOpen(const char* name) const {
    // The popup's "opened" property is true only when no enter or exit transition is running. It
    // is therefore false as soon as closing starts, not only once the popup is gone.
    QObject* popup = scene.root->findChild<QObject*>(QString::fromLatin1(name));
    return popup && popup->property("opened").toBool();
  }
  bool waitOpen(const char* name) const {
    return waitUntil([&] { return popupOpen(name); });
  }
  // Sends a real mouse press and release at the item's centre in window coordinates. The click
  // goes through normal event delivery, so the item must be laid out and on screen first.
  void click(QQuickItem* item) const {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The last snack bar text, cleared.
  QString takeSnack() const {
    // A timeout is not reported here: the result is then an empty string, and the caller's
    // comparison fails.
    waitUntil([] { return !windowNotifier().current().isEmpty(); });
    QString last;
    // Notices queue up, so each one is dismissed to reach the next. With two waiting, the second
    // is returned and the queue is left empty for the next check.
    while (!windowNotifier().current().isEmpty()) {
      last = windowNotifier().current();
      windowNotifier().dismissCurrent();
    }
    return last;
  }
  QmlScene scene;
  StoredThreadSource& source;
};

// Asks for pollOption_0, pollOption_1 and so on until one is missing, so the labels come back in
// index order and a gap in the numbering would cut the list short.
QStringList pollLabels(QQuickItem* bubble) {
  QStringList labels;
  for (int i = 0;; ++i) {
    QQuickItem* option = findItem(bubble, QStringLiteral("pollOption_%1").arg(i));
    if (!option) break;
    labels << option->property("text").toString();
  }
  return labels;
}

}  // namespace

// Opens the sheet through the view model, compares the visible entries with their texts, then
// clicks one to show that a choice both closes the sheet and starts its action.
TEST(ChatAttachmentsUi, TheSheetOffersItsEightEntriesInOrder) {
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Пришли, пожалуйста, договор", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

  screen.vm()->open();
  ASSERT_TRUE(screen.waitOpen("attachmentsSheet"));
  QStringList shown;
  const QStringList values = {"photos",     "video", "audio",      "doc",
                              "video_note", "poll",  "my_contact", "pick_contact"};
  // A missing or hidden entry is left out instead of stopping the test, so the comparison below
  // shows the whole list and which entry is absent.
  for (const QString& value : values) {
    QQuickItem* entry = screen.scene.item("attach_" + value);
    if (entry && entry->isVisible()) shown << value + "=" + entry->property("text").toString();
  }
  EXPECT_EQ(shown, QStringList({"photos=Фото (до 10)", "video=Видео", "audio=Аудиофайл",
                                "doc=Файл / документ", "video_note=Видеосообщение (камера)", "poll=Опрос",
                                "my_contact=Мой контакт", "pick_contact=Контакт из списка"}));
  settleFrames(screen.scene.window);
  screen.scene.screenshot("attachments_sheet");

  // An entry closes the sheet and runs: the poll dialog opens.
  screen.click(screen.scene.item("attach_poll"));
  ASSERT_TRUE(screen.waitOpen("pollDialog"));
  EXPECT_TRUE(waitUntil([&] { return !screen.popupOpen("attachmentsSheet"); }));
}

TEST(ChatAttachmentsUi, ThePollDialogSendsOnlyAPollThatWillBeSent) {
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Куда пойдём?", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

  // The task starts at once and stays unfinished while the dialog is open. It is kept in a
  // variable and run to its end only after the click, because nothing would answer the dialog
  // before that.
  auto asking = screen.vm()->showPollComposer();
  ASSERT_TRUE(screen.waitOpen("pollDialog"));
  QQuickItem* send = screen.scene.item("pollSend");
  QQuickItem* hint = screen.scene.item("pollHint");
  struct Case {
    const char* question;
    const char* first;
    const char* second;
    const char* third;
    bool sendable;
  };
  // A poll can be sent when the question and at least two options are more than blanks, whichever
  // fields hold them. An empty first option with "Кино" and "Театр" gives two and passes; "  "
  // with "Театр" gives one and fails. Keep a sendable row last: its texts stay in the dialog and
  // are what the click below sends.
  const Case cases[] = {
      {"", "", "", "", false},
      {"Куда?", "Кино", "", "", false},
      {"   ", "Кино", "Театр", "", false},
      {"Куда?", "  ", "Театр", "", false},
      {"Куда?", "", "Кино", "Театр", true},
      {"Куда?", "Кино", "Театр", "", true},
      {" Куда пойдём в субботу? ", " Кино ", "Театр", "Останемся дома", true},
  };
  for (const Case& c : cases) {
    screen.scene.item("pollQuestion")->setProperty("text", QString::fromUtf8(c.question));
    screen.scene.item("pollOption1")->setProperty("text", QString::fromUtf8(c.first));
    screen.scene.item("pollOption2")->setProperty("text", QString::fromUtf8(c.second));
    screen.scene.item("pollOption3")->setProperty("text", QString::fromUtf8(c.third));
    // The button and the hint are opposites, so at any moment the user sees either a usable button
    // or the reason for a disabled one.
    EXPECT_EQ(send->isEnabled(), c.sendable) << c.question << "|" << c.first << "|" << c.second;
    EXPECT_EQ(hint->isVisible(), !c.sendable) << c.question << "|" << c.first << "|" << c.second;
  }
  settleFrames(screen.scene.window);
  screen.scene.screenshot("poll_dialog");
  screen.click(send);
  runTask(std::move(asking));
  ASSERT_EQ(source.sentPolls.size(), 1);
  // Blanks count only in the check. The texts reach the source exactly as typed, with the spaces
  // around them.
  EXPECT_EQ(source.sentPolls[0].first, " Куда пойдём в субботу? ");
  EXPECT_EQ(source.sentPolls[0].second, QStringList({" Кино ", "Театр", "Останемся дома"}));
  EXPECT_TRUE(waitUntil([&] { return !screen.popupOpen("pollDialog"); }));

  // Cancel sends nothing; a failed send says so.
  auto cancelled = screen.vm()->showPollComposer();
  ASSERT_TRUE(screen.shown("pollCancel"));
  screen.click(screen.scene.item("pollCancel"));
  runTask(std::move(cancelled));
  // Still the one poll from before, so the cancelled dialog added none.
  EXPECT_EQ(source.sentPolls.size(), 1);
  source.sendFailure = "Публиковать в канале могут только администраторы";
  auto failing = screen.vm()->showPollComposer();
  ASSERT_TRUE(screen.waitOpen("pollDialog"));
  screen.scene.item("pollQuestion")->setProperty("text", "Да?");
  screen.scene.item("pollOption1")->setProperty("text", "Да");
  screen.scene.item("pollOption2")->setProperty("text", "Нет");
  screen.click(screen.scene.item("pollSend"));
  runTask(std::move(failing));
  // The source's failure text is a readable sentence here, and it reaches the user word for word.
  EXPECT_EQ(screen.takeSnack(), "Публиковать в канале могут только администраторы");
}

TEST(ChatAttachmentsUi, PollContactAndDocumentBubblesAndAVoteThatReloadsTheCounts) {
  QTemporaryDir folder;
  StoredThreadSource thread;
  // The messages start ten minutes back and are spaced by a minute, which gives the four of them
  // distinct times in a fixed order.
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  ChatMessage contact = threadMessage("c", "peer", "", at.addSecs(60));
  contact.kind = ChatMessageKind::contact;
  // The phone starts with 8 and has no plus sign, while the card below must show it as
  // +79161234567.
  contact.sharedContact =
      SharedContact{"89161234567", "Вера Соколова", std::nullopt, "img:/home/peer/vera.jpg"};
  // The parts of a reference are separated by bars; "m:" carries the media type and "f:" the file
  // name.
  const QString ref = "fileId:f1|e1|k:AAAA|m:application/pdf|f:Договор аренды.pdf";
  // Option 0 has two voters, option 1 an empty set and option 2 no entry at all. The last two must
  // both show (0).
  thread.stored = {pollMessage("p", "peer", at, PollVotes{{0, {"peer", "vera"}}, {1, {}}}), contact,
                   documentMessage("d", "peer", at.addSecs(120), ref, "Договор аренды.pdf"),
                   documentMessage("d2", thread.own, at.addSecs(180), "fileId:f2", std::nullopt)};
  FakeAttachmentSource source(thread);
  // The reference names no size, so the bubble's size comes from this working copy: 1536 × 1024 =
  // 1572864 bytes, and divided by 1048576 that is 1,5 МБ.
  source.copies.insert(ref, writeFile(folder.filePath("copy.pdf"), QByteArray(1536 * 1024, 'x')));
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);

  QQuickItem* poll = screen.shown("bubble_p");
  ASSERT_TRUE(poll);
  EXPECT_EQ(pollLabels(poll), QStringList({"Кино  (2)", "Театр  (0)", "Останемся дома  (0)"}));
  QQuickItem* card = screen.shown("bubble_c");
  ASSERT_TRUE(card);
  EXPECT_EQ(findItem(card, "contactName")->property("text").toString(), "Вера Соколова");
  EXPECT_EQ(findItem(card, "contactPhone")->property("text").toString(), "+79161234567");
  QQuickItem* document = screen.shown("bubble_d");
  ASSERT_TRUE(document);
  EXPECT_EQ(findItem(document, "documentName")->property("text").toString(), "Договор аренды.pdf");
  EXPECT_EQ(findItem(document, "documentDetails")->property("text").toString(), "PDF · 1,5 МБ");
  QQuickItem* nameless = screen.shown("bubble_d2");
  ASSERT_TRUE(nameless);
  // Without a name, a media type or a working copy, both lines fall back to general words and no
  // size is shown.
  EXPECT_EQ(findItem(nameless, "documentName")->property("text").toString(), "Документ");
  EXPECT_EQ(findItem(nameless, "documentDetails")->property("text").toString(), "Файл");
  screen.scene.screenshot("thread_poll_contact_document");

  // A vote goes to the source and the bubble reads the message again.
  screen.click(findItem(poll, "pollOption_1"));
  // The bubble is looked up afresh on each try, since reloading the message may replace its items.
  // A label that isn't there yet reads as an empty string and just keeps the wait going.
  ASSERT_TRUE(waitUntil([&] { return pollLabels(screen.scene.item("bubble_p")).value(1) == "Театр  (1)"; }));
  // The source records a vote as message id and option index, counted from 0.
  EXPECT_EQ(source.votes, QStringList{"p:1"});
  EXPECT_EQ(pollLabels(screen.scene.item("bubble_p")),
            QStringList({"Кино  (2)", "Театр  (1)", "Останемся дома  (0)"}));

  // A vote the server refused says so and changes nothing.
  source.refuseVotes = true;
  // Called directly instead of by a click, so the refusal has been handled before the notice and
  // the counts are read.
  runTask(screen.vm()->voteOnPoll("p", 2));
  EXPECT_EQ(screen.takeSnack(), "Не удалось проголосовать");
  EXPECT_EQ(pollLabels(screen.scene.item("bubble_p")),
            QStringList({"Кино  (2)", "Театр  (1)", "Останемся дома  (0)"}));
}

// Follows one document through opening, saving, a closed save dialog and the failures. The
// recorder stands in for the desktop, so its list shows exactly what would have been opened.
TEST(ChatAttachmentsUi, ADocumentOpensWithTheDesktopAndSavesACopyWhereTheUserPicks) {
  QTemporaryDir folder;
  OpenRecorder desktop;
  StoredThreadSource thread;
  const QDateTime at = QDateTime::currentDateTime();
  const QByteArray bytes = "%PDF-1.4 договор & приложение";
  // Both the reference and the message name hold a path that climbs out of its folder, as a peer
  // could send it.
  const QString ref = "fileId:f1|f:../../.config/autostart/evil.desktop";
  // The space, the ampersand and the brackets in the name must come through unchanged, so the URL
  // check below would notice any quoting or splitting of the path.
  const QString copy = writeFile(folder.filePath("working copy & (1).pdf"), bytes);
  // Three states of a document: one with a working copy, one with a reference but no copy, and one
  // whose body is only the marker.
  thread.stored = {documentMessage("d", "peer", at, ref, "../../.config/autostart/evil.desktop"),
                   documentMessage("gone", "peer", at.addSecs(1), "fileId:f9", "счёт.pdf"),
                   threadMessage("broken", "peer", "[media:document]", at.addSecs(2))};
  // The helper builds a message from text alone, so the kind is set afterwards. This relies on
  // "broken" being the last one stored.
  thread.stored.last().kind = ChatMessageKind::document;
  FakeAttachmentSource source(thread);
  source.copies.insert(ref, copy);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

  // A tap hands the desktop exactly the working copy.
  settleFrames(screen.scene.window);
  QQuickItem* tile = findItem(screen.shown("bubble_d"), "documentTile");
  ASSERT_TRUE(tile);
  screen.click(tile);
  ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }));
  // Comparing the whole list also proves that one tap opened the file once.
  EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(copy)});

  // Saving suggests the name's last part only; the copy holds the same bytes.
  auto saving = screen.vm()->documents()->saveDocumentOf("d");
  // The answer object appears once the view model asks for a place to save. The test then plays
  // the file dialog's part, and waiting is needed because the copy is fetched first.
  ASSERT_TRUE(waitUntil([&] { return screen.vm()->documents()->saveCopy()->answer() != nullptr; }));
  EXPECT_EQ(screen.vm()->documents()->saveCopy()->suggestedName(), "evil.desktop");
  const QString target = folder.filePath("saved/договор.pdf");
  // The target folder has to exist before the answer is given, since the copy is written there as
  // soon as the task goes on.
  QDir().mkpath(folder.filePath("saved"));
  screen.vm()->documents()->saveCopy()->answer()->answer(QUrl::fromLocalFile(target).toString());
  runTask(std::move(saving));
  EXPECT_EQ(screen.takeSnack(), "Файл сохранён");
  QFile saved(target);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), bytes);

  // Closing the save dialog writes nothing and says nothing.
  auto closing = screen.vm()->documents()->saveDocumentOf("d");
  ASSERT_TRUE(waitUntil([&] { return screen.vm()->documents()->saveCopy()->answer() != nullptr; }));
  // Dismissing ends the wait without a target, so the task below can finish.
  screen.vm()->documents()->saveCopy()->answer()->dismiss();
  runTask(std::move(closing));
  // Checked after the task has ended, when no late notice from it can follow.
  EXPECT_TRUE(windowNotifier().current().isEmpty());

  struct Case {
    const char* name;
    const char* messageId;
    bool downloadFails;
    QString expected;
  };
  // A body without a reference gets its own text; the other two share one. Message "d" has a
  // working copy, so its row shows that a failed download counts even then.
  const Case cases[] = {
      {"no reference in the body", "broken", false, "Вложение недоступно"},
      {"no copy can be had", "gone", false, "Не удалось загрузить файл"},
      {"the download failed", "d", true, "Не удалось загрузить файл"},
  };
  for (const Case& c : cases) {
    source.downloadFails = c.downloadFails;
    // Opening and saving must fail alike. The saving run has to stop before it asks for a place,
    // because nobody answers a dialog here and the task would not end.
    for (const bool save : {false, true}) {
      if (save) {
        runTask(screen.vm()->documents()->saveDocumentOf(c.messageId));
      } else {
        runTask(screen.vm()->documents()->openDocumentOf(c.messageId));
      }
      EXPECT_EQ(screen.takeSnack(), c.expected) << c.name << (save ? " (save)" : " (open)");
    }
  }
  // The one entry is the tap from the start, so none of the failed attempts reached the desktop.
  EXPECT_EQ(desktop.opened.size(), 1);

  // A working copy that went missing since it was made.
  source.downloadFails = false;
  // The source still hands out this path, so the file's absence has to be noticed when opening.
  // Downloads work again by now, which leaves the missing file as the only cause.
  QFile::remove(copy);
  runTask(screen.vm()->documents()->openDocumentOf("d"));
  EXPECT_EQ(screen.takeSnack(), "Не удалось загрузить файл");
  EXPECT_EQ(desktop.opened.size(), 1);
}

TEST(ChatAttachmentsUi, AFileIsCheckedBeforeItIsSentAndAFailedSendIsTold) {
  QTemporaryDir folder;
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Жду файл", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  // Resizing sets the length without writing content, which keeps the large files quick to make.
  auto sized = [&](const QString& name, qint64 size) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return file.fileName();
  };
  struct Case {
    const char* name;
    QString path;
    QString snack;
    bool sent;
  };
  // The limit itself is allowed and one byte more is refused. A folder exists on disk but isn't a
  // file, so it gets the same text as a missing path.
  const Case cases[] = {
      {"missing", folder.filePath("нет такого.pdf"), "Файл не найден", false},
      {"a folder", folder.path(), "Файл не найден", false},
      {"empty", sized("empty.txt", 0), "Файл пустой", false},
      {"one byte over", sized("big.bin", ChatMediaLimits::maxFileBytes + 1), "Файл больше 100 МБ", false},
      {"exactly the limit", sized("limit.bin", ChatMediaLimits::maxFileBytes), "", true},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the count below is 0 or 1 for that row alone.
    source.sentDocuments.clear();
    runTask(screen.vm()->sendPickedFile(QFileInfo(c.path).fileName(), c.path));
    // A row that expects no notice skips the read, which would otherwise wait for its full
    // timeout.
    EXPECT_EQ(c.snack.isEmpty() ? QString() : screen.takeSnack(), c.snack) << c.name;
    EXPECT_EQ(source.sentDocuments.size(), c.sent ? 1 : 0) << c.name;
    // Holds after refusals as well as after the sent file, so an early return must also leave the
    // view model ready for the next send.
    EXPECT_FALSE(screen.vm()->busy()) << c.name;
  }

  // The file dialog's answer is sent under the file's own name.
  const QString report = writeFile(folder.filePath("отчёт за май.xlsx"), "таблица");
  source.sentDocuments.clear();
  auto picking = screen.vm()->sendDocument();
  // As with saving, the answer object shows that the view model is waiting for a file, and the
  // test answers in place of the dialog.
  ASSERT_TRUE(waitUntil([&] { return screen.vm()->fileAnswer() != nullptr; }));
  screen.vm()->fileAnswer()->answer(QUrl::fromLocalFile(report).toString());
  runTask(std::move(picking));
  EXPECT_EQ(source.sentDocuments, QStringList{report + "|отчёт за май.xlsx"});

  // An upload that failed.
  source.sendFailure = "file_not_found";
  // This failure is a code, not a sentence for the user, so a general text takes its place on
  // screen.
  runTask(screen.vm()->sendPickedFile("отчёт за май.xlsx", report));
  EXPECT_EQ(screen.takeSnack(), "Не удалось отправить файл");
  EXPECT_FALSE(screen.vm()->busy());
}

TEST(ChatAttachmentsUi, ContactCardsTheOwnAndOneOfTheContacts) {
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Дай контакт", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));

  // The source has no own card yet, so sending stops with a notice before anything reaches it.
  runTask(screen.vm()->sendMyContact());
  EXPECT_EQ(screen.takeSnack(), "Не удалось определить ваш номер телефона");
  EXPECT_TRUE(source.sentContacts.isEmpty());
  source.own = SharedContact{"+79990000001", "Анна", "u-anna", "img:/home/anna/me.jpg"};
  runTask(screen.vm()->sendMyContact());
  ASSERT_EQ(source.sentContacts.size(), 1);
  // A picture path of this computer is no use to the peer.
  EXPECT_EQ(source.sentContacts[0], (SharedContact{"+79990000001", "Анна", "u-anna", std::nullopt}));

  // With no people to choose from, the task ends by itself instead of opening the sheet, so it can
  // be run straight through.
  runTask(screen.vm()->sendPickedContact());
  EXPECT_EQ(screen.takeSnack(), "Нет контактов с Lumex");
  auto person = [](const char* name, const char* phone, bool inApp) {
    ContactEntry e;
    e.name = QString::fromUtf8(name);
    e.phone = QString::fromUtf8(phone);
    e.isInApp = inApp;
    return e;
  };
  // Вера is not in the app and drops out, which leaves four rows. Names that differ only in case
  // are given small letter first, so the capital-first order expected below can't simply be the
  // input order.
  source.people = {person("борис", "+79990000005", true), person("anna", "+79990000003", true),
                   person("Вера", "+79990000006", false), person("Anna", "+79990000002", true),
                   person("Борис", "+79990000004", true)};
  auto picking = screen.vm()->sendPickedContact();
  ASSERT_TRUE(screen.waitOpen("contactPickSheet"));
  QStringList names;
  for (const QVariant& row : screen.vm()->contactRows()) names << row.value<ContactRowEntry>().name;
  EXPECT_EQ(names, QStringList({"Anna", "anna", "Борис", "борис"}));
  settleFrames(screen.scene.window);
  screen.scene.screenshot("contact_pick_sheet");
  // Rows are numbered from 0, so row 2 of Anna, anna, Борис, борис is Борис with the number ending
  // in 04.
  screen.click(screen.shown("contactPick_2"));
  runTask(std::move(picking));
  ASSERT_EQ(source.sentContacts.size(), 2);
  // The picked entry had no picture set; the card gets a server path made from the phone number,
  // which the peer can use too.
  EXPECT_EQ(source.sentContacts[1],
            (SharedContact{"+79990000004", "Борис", std::nullopt, QString("/v1/avatars/+79990000004")}));

  source.sendFailure = "Публиковать в канале могут только администраторы";
  // The two failures show the rule side by side: a readable sentence is shown as it is, while a
  // code such as "encryption_failed" is replaced by the general text for contacts.
  runTask(screen.vm()->sendMyContact());
  EXPECT_EQ(screen.takeSnack(), "Публиковать в канале могут только администраторы");
  source.sendFailure = "encryption_failed";
  runTask(screen.vm()->sendMyContact());
  EXPECT_EQ(screen.takeSnack(), "Не удалось отправить контакт");
  EXPECT_FALSE(screen.vm()->busy());
}

TEST(ChatAttachmentsUi, TheAccountsChatBackgroundIsDrawnBehindTheThread) {
  QTemporaryDir folder;
  FakeShellServices account;
  StoredThreadSource thread;
  thread.stored = {threadMessage("m1", "peer", "Новый фон!", QDateTime::currentDateTime())};
  FakeAttachmentSource source(thread);
  AttachmentsScreen screen(thread, source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  QQuickItem* wallpaper = screen.scene.item("chatWallpaper");
  ASSERT_TRUE(wallpaper);
  EXPECT_FALSE(wallpaper->property("showsImage").toBool());

  QImage picture(64, 64, QImage::Format_RGB32);
  picture.fill(QColor(20, 120, 40));
  // The name ends in .jpg but the content is PNG, so the picture must be recognised by its bytes
  // and not by its extension.
  const QString path = folder.filePath("chat_bg_1.jpg");
  ASSERT_TRUE(picture.save(path, "PNG"));
  struct Case {
    const char* name;
    QString path;
    bool image;
  };
  // A picture comes again after the rows without one, which shows that a blank or missing path
  // doesn't block later ones. Blanks around a path are ignored, and a path of blanks alone counts
  // as none.
  const Case cases[] = {
      {"a picture", path, true},
      {"blanks", "   ", false},
      {"a file that is gone", folder.filePath("gone.jpg"), false},
      {"the picture again, with blanks around", "  " + path + " ", true},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    // Setting the field tells nobody, so the signal has to follow it; the page reads the new path
    // in answer.
    account.background = c.path;
    emit account.chatBackgroundChanged();
    EXPECT_TRUE(waitUntil([&] { return wallpaper->property("showsImage").toBool() == c.image; })) << c.name;
    EXPECT_EQ(screen.scene.item("wallpaperGradient")->isVisible(), !c.image) << c.name;
  }
  account.background = path;
  emit account.chatBackgroundChanged();
  ASSERT_TRUE(waitUntil([&] { return wallpaper->property("showsImage").toBool(); }));
  settleFrames(screen.scene.window);
  // Behind the list, the picture shows through its veil: green, not the warm grey.
  const QImage shot = screen.scene.window->grabWindow();
  // The point is taken from the picture's own size, so it is the centre at any display scale. The
  // single short message leaves that spot to the background.
  const QColor sample = shot.pixelColor(shot.width() / 2, shot.height() / 2);
  // The fill has green 120 against red 20. The veil narrows that gap of 100, so the check asks
  // only for more than 20.
  EXPECT_GT(sample.green(), sample.red() + 20) << sample.name().toStdString();
}

TEST(ChatAttachmentsText, DocumentTypesSizesAndSafeNames) {
  // The last extension in capitals wins, so "archive.tar.GZ" gives GZ. Without one, the second
  // half of the media type is used: "text/plain" gives PLAIN. The generic "octet-stream" and an
  // extension with characters like "<" fall back to "Файл".
  EXPECT_EQ(ChatAttachmentsViewModel::documentTypeLabel("Отчёт.pdf", ""), "PDF");
  EXPECT_EQ(ChatAttachmentsViewModel::documentTypeLabel("archive.tar.GZ", ""), "GZ");
  EXPECT_EQ(ChatAttachmentsViewModel::documentTypeLabel("README", "fileId:x|e1|k:AA|m:text/plain"), "PLAIN");
  EXPECT_EQ(ChatAttachmentsViewModel::documentTypeLabel("", "fileId:x|e1|k:AA|m:application/octet-stream"),
            "Файл");
  EXPECT_EQ(ChatAttachmentsViewModel::documentTypeLabel("x.<b>", ""), "Файл");

  // Below 1024 the plain bytes are shown, then whole kilobytes, then megabytes with one decimal
  // and a comma. Kilobytes are rounded: 1536 / 1024 = 1.5 becomes 2. The unit is chosen before
  // rounding, so 1048575 reads as 1024 КБ and not as 1,0 МБ.
  const std::pair<qint64, const char*> sizes[] = {
      {0, "0 Б"},           {1023, "1023 Б"},    {1024, "1 КБ"},      {1536, "2 КБ"},
      {1048575, "1024 КБ"}, {1048576, "1,0 МБ"}, {1572864, "1,5 МБ"}, {104857600, "100,0 МБ"}};
  for (const auto& [bytes, text] : sizes)
    EXPECT_EQ(ChatAttachmentsViewModel::sizeLabel(bytes), text) << bytes;

  // Both kinds of slash separate folders and only the last part is kept. If that part is empty or
  // "..", the general name is used; line breaks and tabs are dropped, so "a\nb\tc.txt" becomes
  // "abc.txt".
  const std::pair<const char*, const char*> names[] = {
      {"отчёт.pdf", "отчёт.pdf"},
      {"../../.config/autostart/evil.desktop", "evil.desktop"},
      {"..\\..\\windows\\x.exe", "x.exe"},
      {"/etc/passwd", "passwd"},
      {"..", "Файл"},
      {"folder/", "Файл"},
      {"", "Файл"},
      {"a\nb\tc.txt", "abc.txt"},
  };
  for (const auto& [given, safe] : names)
    EXPECT_EQ(ChatAttachmentsViewModel::safeFileName(QString::fromUtf8(given)), QString::fromUtf8(safe))
        << given;
  // The reference is what follows the marker, with the blanks around it removed. Nothing after the
  // marker and no marker at all both give nullopt.
  EXPECT_EQ(ChatAttachmentsViewModel::mediaReference("[media:document]  fileId:a|f:b  "), "fileId:a|f:b");
  EXPECT_EQ(ChatAttachmentsViewModel::mediaReference("[media:document]"), std::nullopt);
  EXPECT_EQ(ChatAttachmentsViewModel::mediaReference("no marker"), std::nullopt);
}

TEST(ChatAttachmentsText, APeersPollShowsBoundedOptionsAndCountsEachVoterOnce) {
  ChatPoll poll;
  poll.question = "?";
  for (int i = 0; i < 5000; ++i) poll.options << QString::number(i);
  // Voters repeat within an option: a, b, a, a must count as 2 and me, me as 1. Option 4999 has a
  // voter but lies beyond the options shown, so its votes must do no harm.
  poll.votes = PollVotes{{0, {"a", "b", "a", "a"}}, {1, {"me", "me"}}, {4999, {"c"}}};
  // The second argument is the viewer, whose id decides which options are marked as voted.
  const PollCard card = PollCard::of(poll, "me");
  ASSERT_EQ(card.options.size(), PollCard::maxShownOptions);
  EXPECT_EQ(card.options[0].votes, 2);
  EXPECT_FALSE(card.options[0].voted);
  EXPECT_EQ(card.options[1].votes, 1);
  EXPECT_TRUE(card.options[1].voted);
  EXPECT_EQ(card.options[2].votes, 0);
  // The list is cut at the end, so the options shown keep their indexes and the last one is the
  // limit minus one.
  EXPECT_EQ(card.options.last().text, QString::number(PollCard::maxShownOptions - 1));
}

TEST(ChatAttachmentsText, AContactCardFromAPeerNeverNamesAPictureOnThisComputer) {
  const struct {
    const char* name;
    std::optional<QString> avatar;
    QString shown;
  } cases[] = {
      {"a local picture of the sender", QString("img:/home/peer/me.jpg"), ""},
      {"with blanks before it", QString("  img:/etc/x.png"), ""},
      {"a server path", QString("/v1/auth/users/u1/avatar"), "/v1/auth/users/u1/avatar"},
      {"an initial", QString("В"), "В"},
      {"none", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // An "img:" value names a file on the sender's disk and would point at a file here, so the
    // card drops it, even with blanks in front. Server paths and initials pass through unchanged,
    // and a missing picture becomes an empty string.
    const ContactCard card = ContactCard::of(SharedContact{"+79990000009", "Вера", std::nullopt, c.avatar});
    EXPECT_EQ(card.avatar, c.shown) << c.name;
  }
}
