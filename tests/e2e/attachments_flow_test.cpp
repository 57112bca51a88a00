// Polls, documents and contact cards end to end: Анна runs the desktop app
// against the loopback server, Борис is two real devices. A poll Анна sends
// from the attachments sheet gets his vote and hers, and both see the same
// counts; a document he sends opens and saves with his bytes in her app, and
// one she sends reaches him the same; contact cards go both ways.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>

#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/settings/data/account_repository.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "tests/ui/support/open_recorder.h"
#include "tests/ui/support/unmade_download_folder.h"
#include "ui/thread/chat_attachments_view_model.h"

namespace lumex::test {
namespace {

class AttachmentsFlowE2e : public DesktopAppE2e {
 protected:
  QQuickItem* bubble(const QString& messageId) const {
    return app->item(QStringLiteral("bubble_") + messageId);
  }
  QString part(const QString& messageId, const QString& name, const char* property) const {
    QQuickItem* found = bubblePart(messageId, name);
    return found ? found->property(property).toString() : QString();
  }
  QStringList pollLabels(const QString& messageId) const {
    QStringList labels;
    for (int i = 0; i < 3; ++i) labels << part(messageId, QStringLiteral("pollOption_%1").arg(i), "text");
    return labels;
  }

  // A message of the chat as Борис's first device opens it.
  ParsedEnvelope openedByBoris(const QString& messageId) {
    const QList<Json> messages = runTask(boris1->api->getMessages(chatId));
    for (const Json& message : messages) {
      if (textForm(message, "id") != messageId) continue;
      const QString plain = runTask(
          boris1->crypto->decryptMessage(chatId, messageId, E2eeMessageCrypto::packRemoteCiphertext(message),
                                         annaUserId, writerOf(message)));
      return MessageEnvelopeCodec::parse(plain);
    }
    return {};
  }
  // A message of the chat as the server holds it, opened by Анна's app.
  ParsedEnvelope openedByAnna(const QString& messageId) {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") != messageId) continue;
      const QString plain = runTask(registry->services().chatCryptoService().decryptMessage(
          chatId, messageId, E2eeMessageCrypto::packRemoteCiphertext(message), borisUserId,
          writerOf(message)));
      return MessageEnvelopeCodec::parse(plain);
    }
    return {};
  }
  // Борис sends an envelope as a new message; its id.
  QString borisSends(const ParsedEnvelope& envelope) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
        chatId, false, id, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
    runTask(boris1->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }
  // Борис writes the message again with his change, as his app does.
  void borisRewrites(const QString& messageId, const ParsedEnvelope& envelope) {
    const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
        chatId, false, messageId, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
    runTask(
        boris1->api->updateMessage(chatId, messageId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv));
  }
  // Who sealed a message's current copy: a member who rewrote it (a vote)
  // or else its sender.
  static QString writerOf(const Json& message) {
    return optionalText(message, "updatedByUserId").value_or(textForm(message, "senderUserId"));
  }
  QString lastWriter(const QString& messageId) const {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") == messageId) return writerOf(message);
    }
    return {};
  }
  // Who rewrote a message last; empty while nobody has.
  QString rewrittenBy(const QString& messageId) const {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") == messageId)
        return optionalText(message, "updatedByUserId").value_or(QString());
    }
    return {};
  }
  QTemporaryDir files;
};

TEST_F(AttachmentsFlowE2e, APollGetsBothVotesAndBothSeeTheSameCounts) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;

  pickFromSheet(QStringLiteral("poll"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("pollQuestion")));
  type(QStringLiteral("pollQuestion"), QString::fromUtf8("Куда пойдём в субботу?"));
  type(QStringLiteral("pollOption1"), QString::fromUtf8("Кино"));
  type(QStringLiteral("pollOption2"), QString::fromUtf8("Театр"));
  click(QStringLiteral("pollSend"));
  const QString pollId = annasNewest(0);
  ASSERT_FALSE(pollId.isEmpty());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + pollId));
  EXPECT_TRUE(
      waitUntil([&] { return part(pollId, "pollOption_1", "text") == QString::fromUtf8("Театр  (0)"); }));
  ParsedEnvelope seen = openedByBoris(pollId);
  ASSERT_TRUE(seen.poll);
  EXPECT_EQ(seen.poll->question, QString::fromUtf8("Куда пойдём в субботу?"));
  EXPECT_EQ(seen.poll->options, QStringList({QString::fromUtf8("Кино"), QString::fromUtf8("Театр")}));

  // Борис votes for the theatre: Анна's open thread shows it.
  ParsedEnvelope voted = seen;
  voted.poll->votes = PollVotes{{1, {borisUserId}}};
  borisRewrites(pollId, voted);
  EXPECT_TRUE(waitUntil([&] {
    return part(pollId, "pollOption_1", "text") == QString::fromUtf8("Театр  (1)");
  })) << pollLabels(pollId).join(" | ").toStdString();

  // Анна votes for the cinema: her bubble and Борис's copy count both votes.
  dismissSnacks();
  // The options are laid out on the next frame after the reload.
  settleFrames(app->window);
  click(QStringLiteral("pollOption_0"));
  EXPECT_TRUE(waitUntil([&] {
    return part(pollId, "pollOption_0", "text") == QString::fromUtf8("Кино  (1)");
  })) << pollLabels(pollId).join(" | ").toStdString();
  EXPECT_EQ(part(pollId, "pollOption_1", "text"), QString::fromUtf8("Театр  (1)"));
  EXPECT_TRUE(waitUntil([&] {
    // Until her vote reaches the server, its copy is Борис's rewrite.
    if (lastWriter(pollId) != annaUserId) return false;
    seen = openedByBoris(pollId);
    return seen.poll && seen.poll->votes.value(0) == QStringList{annaUserId};
  }));
  EXPECT_EQ(seen.poll->votes.value(1), QStringList{borisUserId});
  app->screenshot(QStringLiteral("e2e-poll-votes"));
}

// Анна and Борис, each in the app, vote in the same poll at the same moment:
// Борис's rewrite reaches the server only after Анна's, though he read the
// poll before her vote. Neither vote is lost: the server's copy, her thread
// and his app all count both.
TEST_F(AttachmentsFlowE2e, TwoVotesAtTheSameMomentBothCountOnBothSides) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  PeerApp boris(server->baseUrl().toString(), clock, *boris2, borisPhone, QString::fromUtf8("Борис"));

  const QStringList options{QString::fromUtf8("Кино"), QString::fromUtf8("Парк")};
  runTask(registry->services().chatsRepository().mediaSender().sendPollMessage(
      chatId, options, QString::fromUtf8("Куда пойдём?")));
  const QString pollId = annasNewest(0);
  ASSERT_FALSE(pollId.isEmpty());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + pollId));
  const QStringList ids{pollId};
  const auto borisPoll = [&]() -> std::optional<ChatPoll> {
    const QList<ChatMessage> stored = runTask(boris.chats().listMessagesByIds(chatId, ids));
    return stored.isEmpty() ? std::nullopt : stored.first().poll;
  };
  ASSERT_TRUE(waitUntil([&] { return borisPoll().has_value(); }, std::chrono::seconds(30)));

  // Борис votes for the park; the server holds his rewrite on its way.
  testserver::FaultRule held;
  held.method = "PATCH";
  held.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/") + pollId;
  held.held = true;
  server->core().faults.add(held);
  QCoro::Task<> borisVotes = boris.chats().messageActions().voteOnPoll(chatId, pollId, 1);
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));

  // Анна votes for the cinema meanwhile; hers reaches the server first.
  dismissSnacks();
  settleFrames(app->window);
  click(QStringLiteral("pollOption_0"));
  // (She sent the poll: until her rewrite is there, the server names no writer.)
  ASSERT_TRUE(waitUntil([&] { return rewrittenBy(pollId) == annaUserId; }));
  server->core().releaseHeld();
  runTask(std::move(borisVotes));

  const QStringList anna{annaUserId};
  const QStringList borisVote{borisUserId};
  // The server's copy, which Борис wrote last, opened by Анна's app.
  ParsedEnvelope onServer;
  EXPECT_TRUE(waitUntil([&] {
    if (rewrittenBy(pollId) != borisUserId) return false;
    onServer = openedByAnna(pollId);
    return onServer.poll && onServer.poll->votes.value(0) == anna &&
           onServer.poll->votes.value(1) == borisVote;
  })) << (onServer.poll ? onServer.poll->votes.valueOr(0, QStringList()).join(',').toStdString() + " / " +
                              onServer.poll->votes.valueOr(1, QStringList()).join(',').toStdString()
                        : std::string("no poll"));
  EXPECT_TRUE(waitUntil([&] {
    return part(pollId, "pollOption_0", "text") == QString::fromUtf8("Кино  (1)") &&
           part(pollId, "pollOption_1", "text") == QString::fromUtf8("Парк  (1)");
  })) << pollLabels(pollId).join(" | ").toStdString();
  std::optional<ChatPoll> his;
  EXPECT_TRUE(waitUntil([&] {
    his = borisPoll();
    return his && his->votes.value(0) == anna && his->votes.value(1) == borisVote;
  })) << (his ? his->votes.valueOr(0, QStringList()).join(',').toStdString() + " / " +
                    his->votes.valueOr(1, QStringList()).join(',').toStdString()
              : std::string("no poll"));
}

TEST_F(AttachmentsFlowE2e, DocumentsAndContactCardsGoBothWays) {
  ASSERT_TRUE(files.isValid());
  OpenRecorder desktop;
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;

  // Борис sends a document whose name tries to point out of any folder.
  const QByteArray plan = QByteArray("%PDF-1.4 план поездки ") + QByteArray(70000, 'p');
  const QString planPath = files.filePath("plan.pdf");
  {
    QFile file(planPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plan);
  }
  const QString hostileName = QString::fromUtf8("../../../План поездки.pdf");
  MediaUploadService borisUploads(*boris1->api, *boris1->client);
  const MediaUploadResult uploaded =
      runTask(borisUploads.uploadChatFile(chatId, true, QStringLiteral("document"), planPath, hostileName));
  ParsedEnvelope document;
  document.body = MediaBody::singleFile(ChatMessageKind::document, uploaded.ref, hostileName);
  const QString documentId = borisSends(document);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + documentId));
  EXPECT_EQ(part(documentId, "documentName", "text"), hostileName);
  EXPECT_EQ(part(documentId, "documentDetails", "text"), QStringLiteral("PDF"));

  // A tap opens a working copy inside the app's own folders, with his bytes.
  dismissSnacks();
  settleFrames(app->window);
  click(QStringLiteral("documentTile"));
  ASSERT_TRUE(waitUntil([&] { return !desktop.opened.isEmpty(); }));
  const QString opened = desktop.opened.first().toLocalFile();
  EXPECT_TRUE(QFileInfo(opened).canonicalFilePath().startsWith(QFileInfo(folder.path()).canonicalFilePath()))
      << opened.toStdString();
  {
    QFile copy(opened);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), plan);
  }
  // Saving suggests only the name; the copy holds the same bytes.
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);
  dismissSnacks();
  click(QStringLiteral("documentSave"));
  ASSERT_TRUE(waitUntil([&] { return vm->documents()->saveCopy()->answer() != nullptr; }));
  EXPECT_EQ(vm->documents()->saveCopy()->suggestedName(), QString::fromUtf8("План поездки.pdf"));
  const QString savedPath = files.filePath(QString::fromUtf8("сохранено.pdf"));
  vm->documents()->saveCopy()->answer()->answer(QUrl::fromLocalFile(savedPath).toString());
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(savedPath).size() == plan.size(); }));
  {
    QFile saved(savedPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), plan);
  }
  EXPECT_TRUE(waitUntil([&] { return notifier().current() == QString::fromUtf8("Файл сохранён"); }));
  // Nothing was written where the peer's name pointed.
  EXPECT_FALSE(
      QFileInfo::exists(QDir(folder.path()).absoluteFilePath(QString::fromUtf8("../План поездки.pdf"))));

  // Анна sends a document from the sheet's file dialog; Борис gets her bytes.
  const QByteArray table = QByteArray("месяц;сумма\n") + QByteArray(5000, 'x');
  const QString tablePath = files.filePath(QString::fromUtf8("отчёт за май.csv"));
  {
    QFile file(tablePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(table);
  }
  const int before = annasCount();
  pickFromSheet(QStringLiteral("doc"));
  ASSERT_TRUE(waitUntil([&] { return vm->fileAnswer() != nullptr; }));
  vm->fileAnswer()->answer(QUrl::fromLocalFile(tablePath).toString());
  const QString sentId = annasNewest(before);
  ASSERT_FALSE(sentId.isEmpty());
  const ParsedEnvelope sent = openedByBoris(sentId);
  EXPECT_TRUE(sent.body.startsWith(QStringLiteral("[media:document] fileId:"))) << sent.body.toStdString();
  EXPECT_TRUE(sent.body.endsWith(QString::fromUtf8("|f:отчёт за май.csv"))) << sent.body.toStdString();
  MediaFileCache borisFiles(*boris1->api, *boris1->client, *boris1->storage,
                            AppDirectories::under(files.filePath("boris")));
  const std::optional<MediaCopy> received = runTask(borisFiles.ensureCachedFromRef(
      ChatAttachmentsViewModel::mediaReference(sent.body).value_or(QString())));
  ASSERT_TRUE(received);
  QFile receivedFile(received->path);
  ASSERT_TRUE(receivedFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(receivedFile.readAll(), table);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + sentId));
  EXPECT_EQ(part(sentId, "documentName", "text"), QString::fromUtf8("отчёт за май.csv"));

  // Contact cards: Анна's own goes to Борис, his card of Вера shows in her thread.
  const int beforeCard = annasCount();
  pickFromSheet(QStringLiteral("my_contact"));
  const QString cardId = annasNewest(beforeCard);
  ASSERT_FALSE(cardId.isEmpty());
  const ParsedEnvelope card = openedByBoris(cardId);
  ASSERT_TRUE(card.contact);
  EXPECT_EQ(card.contact->phone, annaPhone);
  EXPECT_EQ(card.contact->name, QString::fromUtf8("Анна"));
  EXPECT_EQ(card.contact->userId, annaUserId);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + cardId));

  ParsedEnvelope vera;
  vera.contact = ContactEnvelope{QStringLiteral("+79990000009"), QString::fromUtf8("Вера Соколова"),
                                 std::nullopt, QStringLiteral("img:/home/boris/vera.jpg")};
  const QString veraId = borisSends(vera);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + veraId));
  EXPECT_EQ(part(veraId, "contactName", "text"), QString::fromUtf8("Вера Соколова"));
  EXPECT_EQ(part(veraId, "contactPhone", "text"), QStringLiteral("+79990000009"));
  QQuickItem* list = app->item(QStringLiteral("messageList"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
  app->screenshot(QStringLiteral("e2e-documents-and-contacts"));
}

// A document no application on this desktop opens: the app says so and
// offers a copy; the save dialog starts in the desktop's download folder,
// made when it was missing, and the copy is written there.
TEST_F(AttachmentsFlowE2e, ADocumentTheDesktopCannotOpenIsOfferedAsACopyInTheDownloadFolder) {
  ASSERT_TRUE(files.isValid());
  // The desktop's folders: its download folder is named, but not made yet.
  const UnmadeDownloadFolder desktop;
  ASSERT_TRUE(desktop.ready());
  const QString downloads = desktop.path();
  const auto restore = qScopeGuard([&] { AttachmentActions::setOpener({}); });
  // xdg-open's answer when no application takes the file type.
  const QString opener = files.filePath("xdg-open");
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"no method available for opening '$1'\" >&2\nexit 3\n");
  }
  QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  AttachmentActions::setOpener({FileOpener::Way::program, opener});

  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  const QByteArray plan = QByteArray("PK\x03\x04 схема ") + QByteArray(20000, 's');
  const QString planPath = files.filePath("scheme.vsdx");
  {
    QFile file(planPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(plan);
  }
  MediaUploadService borisUploads(*boris1->api, *boris1->client);
  const QString name = QString::fromUtf8("Схема.vsdx");
  const MediaUploadResult uploaded =
      runTask(borisUploads.uploadChatFile(chatId, true, QStringLiteral("document"), planPath, name));
  ParsedEnvelope document;
  document.body = MediaBody::singleFile(ChatMessageKind::document, uploaded.ref, name);
  const QString documentId = borisSends(document);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + documentId));

  dismissSnacks();
  settleFrames(app->window);
  click(QStringLiteral("documentTile"));
  // A dialog is a popup, not an item of the page: found by its name, its
  // button within it once it has opened.
  QObject* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dialog = app->window->findChild<QObject*>(QStringLiteral("documentOpenFailedDialog"));
    return dialog && dialog->property("opened").toBool();
  }));
  QQuickItem* confirm =
      findItem(dialog->property("footer").value<QQuickItem*>(), QStringLiteral("dialogConfirm"));
  ASSERT_TRUE(confirm);
  ChatAttachmentsViewModel* vm = attachments();
  ASSERT_TRUE(vm);
  EXPECT_TRUE(vm->documents()->openFailedText().contains(QString::fromUtf8("«Схема.vsdx»")))
      << vm->documents()->openFailedText().toStdString();
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-document-open-failed"));
  clickItem(confirm);

  // The real save dialog, opened on the download folder with the name.
  ASSERT_TRUE(waitUntil([&] { return vm->documents()->saveCopy()->answer() != nullptr; }));
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  QObject* saveDialog = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    saveDialog = app->window->findChild<QObject*>(QStringLiteral("attachmentSaveDialog"));
    return saveDialog && saveDialog->property("visible").toBool();
  }));
  EXPECT_EQ(saveDialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(downloads));
  settleFrames(app->window);
  app->screenshot(QStringLiteral("e2e-document-save-dialog"));
  QMetaObject::invokeMethod(saveDialog, "accept");
  const QString saved = QDir(downloads).filePath(name);
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(saved).size() == plan.size(); })) << saved.toStdString();
  QFile copy(saved);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), plan);
  EXPECT_TRUE(waitUntil([&] { return notifier().current() == QString::fromUtf8("Файл сохранён"); }));
}

// The picture chosen as the account's chat background is drawn behind the
// open thread at once, and the default wallpaper comes back when it goes.
TEST_F(AttachmentsFlowE2e, TheAccountsChatBackgroundIsDrawnBehindTheOpenThread) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  QQuickItem* wallpaper = app->item(QStringLiteral("chatWallpaper"));
  ASSERT_TRUE(wallpaper);
  EXPECT_FALSE(wallpaper->property("showsImage").toBool());

  QImage picture(48, 48, QImage::Format_RGB32);
  picture.fill(QColor(30, 90, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "JPG"));
  AccountRepository& account = registry->services().accountRepository();
  const std::optional<QString> path = runTask(account.setChatBackgroundFromBytes(bytes));
  ASSERT_TRUE(path);
  EXPECT_TRUE(waitUntil([&] { return wallpaper->property("showsImage").toBool(); }));
  EXPECT_EQ(wallpaper->property("backgroundPath").toString(), *path);

  runTask(account.clearChatBackground(false));
  EXPECT_TRUE(waitUntil([&] { return !wallpaper->property("showsImage").toBool(); }));
  EXPECT_TRUE(app->item(QStringLiteral("wallpaperGradient"))->isVisible());
}

}  // namespace
}  // namespace lumex::test
