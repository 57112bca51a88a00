// Sending files, albums, voice notes, contact cards and polls, forwarding and
// retries, read back by the peer's own device.

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "chats_repository_fixture.h"
#include "core/api/api_exception.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/attachment_ref.h"
#include "support/run_task.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {
namespace {

// Sends media, polls and contact cards from A's repository to a test server and checks what
// arrives. The peer B decrypts the messages with its own crypto and downloads files through its
// own cache, so a passing test shows that another device can open them. SetUp opens the direct
// chat and resolves its peer before a test sends anything. Tests make chosen requests fail with
// failPath, count requests to see what was uploaded or posted, and call settle to let background
// sends finish.
class ChatsRepositoryMediaSendTest : public ChatsRepositoryFixture {
 protected:
  void SetUp() override {
    // Must run first: the lines below already use b, its services and repo.
    ChatsRepositoryFixture::SetUp();
    ASSERT_TRUE(filesDir.isValid());
    // B's cache has its own folder, apart from the source files that writeFile puts directly into
    // filesDir.
    bCache = std::make_unique<MediaFileCache>(*b->api, *b->client, *b->storage,
                                              AppDirectories::under(filesDir.filePath("b")));
    chatId = openDirectChat();
    runTask(repo->ensureDirectChatPeerResolved(chatId, bPhone));
  }

  // The file is closed when the function returns, so its bytes are on disk before a sender opens
  // the path. Writing the same name again replaces the content, and empty bytes leave an existing
  // file of size zero.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = filesDir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  // The envelopes of the chat's messages on the server, opened by B.
  QList<ParsedEnvelope> receivedByB() {
    // Posts may still be under way after a send returns; without this wait the server's list could
    // be short.
    settle(*repo);
    // Built anew from the whole chat on each call, so sizes grow over a test and are not counts
    // since the last call.
    QList<ParsedEnvelope> out;
    for (const Json& message : testserver::TestControlRoutes::messagesOf(server->core(), chatId)) {
      const QString id = textOr(message, "id", QString());
      const QString wire = E2eeMessageCrypto::packRemoteCiphertext(message);
      // A's id is passed for each message, so this helper suits chats in which only A has posted.
      out.append(MessageEnvelopeCodec::parse(
          runTask(b->crypto->decryptMessage(chatId, id, wire, a->userId, a->userId))));
    }
    return out;
  }

  // Takes the reference alone, from "fileId:" on, without the "[media:…]" prefix. If there is no
  // copy, the failure is recorded and the empty path cannot be opened, so the caller gets empty
  // bytes instead of a crash.
  QByteArray downloadedByB(const QString& ref) {
    const auto copy = runTask(bCache->ensureCachedFromRef(ref));
    EXPECT_TRUE(copy.has_value());
    QFile file(copy ? copy->path : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Counts the requests for an upload address, summed over the whole test, so compare it with a
  // running total.
  int uploads() const { return requestCount("POST", "/v1/files/presign-upload"); }
  QString postPath() const { return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages"); }

  // Declared before bCache, so it is destroyed after it and the folder outlives the cache that
  // uses it. The folder is removed with this object.
  QTemporaryDir filesDir;
  std::unique_ptr<MediaFileCache> bCache;
  QString chatId;
};

TEST_F(ChatsRepositoryMediaSendTest, ADocumentIsUploadedEncryptedAndThePeerDownloadsAndOpensIt) {
  const QString path = writeFile("report.pdf", "%PDF-1.7 отчёт");
  runTask(repo->mediaSender().sendSingleFile(chatId, ChatMessageKind::document, path,
                                             QStringLiteral("Отчёт.pdf")));
  const auto received = receivedByB();
  ASSERT_EQ(received.size(), 1);
  const QString body = received[0].body;
  ASSERT_TRUE(body.startsWith("[media:document] fileId:")) << body.toStdString();
  // The prefix with its trailing space is cut off, because the parser is given only the reference.
  const auto ref = AttachmentRef::parse(body.mid(QString("[media:document] ").size()));
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->isEncrypted());
  EXPECT_EQ(ref->fileName, QStringLiteral("Отчёт.pdf"));
  // The display name is written once, although it is also passed along with the send.
  EXPECT_EQ(body.count("|f:"), 1);
  // The server holds only the sealed blob.
  EXPECT_FALSE(server->storedFileBytes(ref->fileId).value_or(QByteArray()).contains("%PDF-1.7"));
  EXPECT_EQ(downloadedByB(body.mid(QString("[media:document] ").size())), "%PDF-1.7 отчёт");

  // Lists once to start the background work, settles, then lists again, so the checks see the
  // finished state.
  runTask(repo->listMessages(chatId));
  settle(*repo);
  const auto shown = runTask(repo->listMessages(chatId));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].kind, ChatMessageKind::document);
  EXPECT_EQ(shown[0].fileName, QStringLiteral("Отчёт.pdf"));
}

TEST_F(ChatsRepositoryMediaSendTest, AnAlbumTakesTheFirstTenPathsThatPassTheCheck) {
  QStringList paths;
  // Twelve files, of which p1 is empty and so fails the check.
  for (int i = 0; i < 12; ++i) paths.append(writeFile(QString("p%1.jpg").arg(i), i == 1 ? "" : "jpeg"));
  runTask(repo->mediaSender().sendPhotoAlbum(chatId, paths));
  // The limit applies before the check: p0 to p9 are taken, the empty p1 drops out and p10 does
  // not move up, which leaves nine.
  EXPECT_EQ(uploads(), 9);
  const auto received = receivedByB();
  ASSERT_EQ(received.size(), 1);
  const QStringList refs = MediaBody::extractMediaItems(received[0].body);
  ASSERT_EQ(refs.size(), 9);
  for (const QString& ref : refs) EXPECT_TRUE(AttachmentRef::parse(ref)) << ref.toStdString();
  EXPECT_TRUE(received[0].body.startsWith("[media:photos] fileId:"));
  EXPECT_FALSE(received[0].body.contains(", "));
  // The last reference is p9; opening it shows that the body was split correctly right to its end.
  EXPECT_EQ(downloadedByB(refs[8]), "jpeg");

  // Nothing passes: nothing is uploaded, stored or posted, and no error.
  runTask(repo->mediaSender().sendPhotoAlbum(chatId, {filesDir.filePath("none.jpg"), paths[1]}));
  runTask(repo->mediaSender().sendPhotoAlbum(chatId, {}));
  EXPECT_EQ(uploads(), 9);
  EXPECT_EQ(receivedByB().size(), 1);
}

TEST_F(ChatsRepositoryMediaSendTest, BodiesOfVoiceVideoAndVideoNotes) {
  // The duration comes first in the body, as "7|", and the pattern below ends after the type, so a
  // voice note carries no file name.
  runTask(repo->mediaSender().sendVoiceMessage(chatId, 7, writeFile("voice_1.m4a", "aac")));
  runTask(repo->mediaSender().sendSingleFile(chatId, ChatMessageKind::video, writeFile("clip.mp4", "mp4"),
                                             QStringLiteral("clip.mp4")));
  runTask(repo->mediaSender().sendVideoNote(chatId, writeFile("note.mp4", "note")));
  const auto received = receivedByB();
  ASSERT_EQ(received.size(), 3);
  QStringList bodies;
  for (const auto& envelope : received) bodies.append(envelope.body);
  // Gives each body a fixed index whatever order they came in. After the shared "[media:video",
  // 'N' (0x4E) sorts before ']' (0x5D), so the video note precedes the video.
  bodies.sort();
  // Sorted: "[media:videoNote]" < "[media:video]" < "[media:voice]".
  EXPECT_TRUE(QRegularExpression("^\\[media:voice\\] 7\\|fileId:[^|]+\\|e1\\|k:[^|]+\\|m:audio/mp4$")
                  .match(bodies[2])
                  .hasMatch())
      << bodies[2].toStdString();
  // A video carries no name part of its own beyond the upload's.
  EXPECT_TRUE(bodies[1].startsWith("[media:video] fileId:")) << bodies[1].toStdString();
  EXPECT_EQ(bodies[1].count("|f:"), 1);
  EXPECT_TRUE(bodies[0].startsWith("[media:videoNote] fileId:")) << bodies[0].toStdString();
  // The duration stands before the reference, so cutting off the prefix is not enough here; the
  // parsed meta gives the reference alone.
  const auto meta = MediaBody::extractVoiceMeta(bodies[2]);
  ASSERT_TRUE(meta);
  EXPECT_EQ(downloadedByB(meta->ref), "aac");
}

TEST_F(ChatsRepositoryMediaSendTest, FilesThatFailTheCheckAreSkippedAndUploadErrorsStoreNothing) {
  runTask(repo->mediaSender().sendSingleFile(chatId, ChatMessageKind::document, writeFile("empty.pdf", "")));
  runTask(repo->mediaSender().sendVoiceMessage(chatId, 3, filesDir.filePath("missing.m4a")));
  // An empty file and a missing one both end the send quietly, before an upload address is asked
  // for.
  EXPECT_EQ(uploads(), 0);

  // The last argument is how many requests fail, here just the one made by the next send.
  failPath("POST", "/v1/files/presign-upload", 500, "boom", 1);
  EXPECT_THROW(
      runTask(repo->mediaSender().sendSingleFile(chatId, ChatMessageKind::document, writeFile("a.pdf", "a"))),
      ApiException);
  // The upload comes before storing and posting, so its failure reaches the caller and leaves no
  // trace on either side.
  EXPECT_TRUE(runTask(localDb->listChatMessages(chatId)).isEmpty());
  EXPECT_EQ(receivedByB().size(), 0);
}

TEST_F(ChatsRepositoryMediaSendTest, PollOptionsAreTrimmedAndCutAndIncompletePollsSendNothing) {
  // The blank option is dropped and the others trimmed, so "a" and "b" remain, enough for a poll.
  runTask(repo->mediaSender().sendPollMessage(chatId, {"  a ", "", "b"}, QStringLiteral(" Куда? ")));
  // Only "a" is left once the blank is dropped, and a poll needs two options. The next poll has
  // enough options but a blank question.
  runTask(repo->mediaSender().sendPollMessage(chatId, {"a", " "}, QStringLiteral("Один вариант")));
  runTask(repo->mediaSender().sendPollMessage(chatId, {"a", "b"}, QStringLiteral("  ")));
  runTask(repo->mediaSender().sendPollMessage(chatId, {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
                                              QStringLiteral("Девять")));
  const auto received = receivedByB();
  ASSERT_EQ(received.size(), 2);
  QList<PollEnvelope> polls;
  for (const auto& envelope : received) {
    ASSERT_TRUE(envelope.poll);
    EXPECT_TRUE(envelope.body.isEmpty());
    polls.append(*envelope.poll);
  }
  // Sorted by question to fix the indexes: "Д" comes before "К", so the nine-option poll is
  // polls[0].
  std::sort(polls.begin(), polls.end(), [](const auto& x, const auto& y) { return x.question < y.question; });
  EXPECT_EQ(polls[0].question, QStringLiteral("Девять"));
  // Options past the eighth are cut, so "9" is missing and the poll is still sent.
  EXPECT_EQ(polls[0].options, QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(polls[1].question, QStringLiteral("Куда?"));
  EXPECT_EQ(polls[1].options, QStringList({"a", "b"}));
  EXPECT_TRUE(polls[1].votes.isEmpty());

  // Stored once posted, as a local copy, with the poll's preview.
  const auto rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].senderId, a->userId);
  EXPECT_FALSE(rows[0].ciphertext.startsWith("[plain]"));
  // The poll sent last gives the chat its preview.
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("Опрос: Девять"));
}

TEST_F(ChatsRepositoryMediaSendTest, ContactCardsCarryTheNormalisedPhoneAndBlankNamesSendNothing) {
  // Written the local way on purpose: the leading 8 becomes +7 and the punctuation goes, giving
  // +79991234567. The name is padded to show that it is trimmed.
  SharedContact contact{"8 (999) 123-45-67", "  Вера ", QStringLiteral("u_vera"), std::nullopt};
  // The last argument marks the card as forwarded, which is checked on the envelope B opens.
  runTask(repo->mediaSender().sendContactMessage(chatId, contact, true));
  runTask(repo->mediaSender().sendContactMessage(
      chatId, SharedContact{"+79991234567", "  ", std::nullopt, std::nullopt}));
  const auto received = receivedByB();
  // The second card has a valid phone, so its blank name alone is why it was not sent.
  ASSERT_EQ(received.size(), 1);
  ASSERT_TRUE(received[0].contact);
  EXPECT_EQ(received[0].contact->name, QStringLiteral("Вера"));
  EXPECT_EQ(received[0].contact->phone, QStringLiteral("+79991234567"));
  EXPECT_EQ(received[0].contact->userId, QStringLiteral("u_vera"));
  EXPECT_TRUE(received[0].isForwarded);
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("Контакт: Вера"));

  // Caught by hand and not with EXPECT_THROW, because the message text is checked as well. A
  // channel refuses with an error where a blank name is skipped in silence.
  try {
    runTask(repo->mediaSender().sendContactMessage(QStringLiteral("channel_news"), contact));
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Публиковать в канале могут только администраторы"));
  }
}

TEST_F(ChatsRepositoryMediaSendTest, AFailedPollPostStoresNoMessageAndTheChatShowsItsRealLastMessage) {
  const auto hello = runTask(repo->sendTextMessage(chatId, QStringLiteral("Привет")));
  // The greeting must be posted before the failures are set up, or its own post could use one of
  // them.
  settle(*repo);
  // Two failures: one for the poll and one for the contact card.
  failPath("POST", postPath(), 500, "boom", 2);
  EXPECT_THROW(runTask(repo->mediaSender().sendPollMessage(chatId, {"да", "нет"}, QStringLiteral("Идём?"))),
               ApiException);
  EXPECT_THROW(
      runTask(repo->mediaSender().sendContactMessage(chatId, SharedContact{"+79991234567", "Вера", {}, {}})),
      ApiException);
  const auto rows = runTask(localDb->listChatMessages(chatId));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].id, hello->id);
  // The preview is that of the last message really stored, not of the poll or card that failed.
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("Привет"));
}

TEST_F(ChatsRepositoryMediaSendTest, ForwardingResendsTheContentMarkedForwarded) {
  const Json other = runTask(a->api->createDirectChatByUserId("bot_echo"));
  const QString target = textOr(other, "id", QString());
  // Gives the repository the peer of the new chat before anything is forwarded there.
  repo->syncPeerUserFromRemoteChat(other);

  // The base for the messages below, which copy it and change only what their case needs.
  ChatMessage text;
  text.kind = ChatMessageKind::text;
  text.senderId = b->userId;
  text.text = QStringLiteral("  пересылка ");
  // The target is the chat it came from, so the call returns false and posts nothing.
  EXPECT_FALSE(runTask(repo->mediaSender().forwardChatMessage(chatId, text, chatId)));
  EXPECT_EQ(requestCount("POST", postPath()), 0);

  ChatMessage call = text;
  call.kind = ChatMessageKind::call;
  ChatMessage voiceWithoutRef = text;
  voiceWithoutRef.kind = ChatMessageKind::voice;
  // Has a duration but no file reference, so there is nothing to download and send on.
  voiceWithoutRef.text = QStringLiteral("[media:voice] 4");
  voiceWithoutRef.voiceDurationSeconds = 4;
  ChatMessage peerPath = text;
  peerPath.kind = ChatMessageKind::document;
  // A path from a peer's message never names one of the user's own files.
  peerPath.text = QStringLiteral("[media:document] ") + writeFile("private.txt", "secret");
  ChatMessage blankPoll = text;
  blankPoll.kind = ChatMessageKind::poll;
  // A single option is too few for a poll, so it is refused like the others.
  blankPoll.poll = ChatPoll{QStringLiteral("?"), {QStringLiteral("one")}, {}};
  for (const ChatMessage& nothing : {call, voiceWithoutRef, peerPath, blankPoll}) {
    EXPECT_FALSE(runTask(repo->mediaSender().forwardChatMessage(chatId, nothing, target)))
        << toString(nothing.kind).toStdString();
  }
  const int uploadsBefore = uploads();
  // Still zero, so the file named by peerPath was not uploaded.
  EXPECT_EQ(uploadsBefore, 0);

  // A document of the chat is downloaded, decrypted and uploaded again under
  // a new key; the text and the poll (without its votes) go as they are.
  runTask(repo->mediaSender().sendSingleFile(chatId, ChatMessageKind::document, writeFile("plan.pdf", "план"),
                                             QStringLiteral("plan.pdf")));
  const QString docBody = receivedByB()[0].body;
  ChatMessage doc = text;
  doc.kind = ChatMessageKind::document;
  doc.text = docBody;
  doc.fileName = QStringLiteral("plan.pdf");
  ChatMessage poll = blankPoll;
  // Holds a vote by B for option 0, so that the checks below can show that votes are not carried
  // along.
  poll.poll = ChatPoll{QStringLiteral("Когда?"), {"завтра", "сегодня"}, PollVotes{{0, {b->userId}}}};
  EXPECT_TRUE(runTask(repo->mediaSender().forwardChatMessage(chatId, text, target)));
  EXPECT_TRUE(runTask(repo->mediaSender().forwardChatMessage(chatId, doc, target)));
  EXPECT_TRUE(runTask(repo->mediaSender().forwardChatMessage(chatId, poll, target)));
  settle(*repo);
  // One upload for the original document and one for its forwarded copy; the text and the poll
  // need none.
  EXPECT_EQ(uploads(), 2);

  // Bodies in the bot's chat can be read straight from the ciphertext field, so B's decryption is
  // not needed here.
  QStringList bodies;
  for (const Json& message : testserver::TestControlRoutes::messagesOf(server->core(), target)) {
    // The bot echoes each one.
    if (textOr(message, "senderUserId", QString()) == a->userId)
      bodies.append(textOr(message, "ciphertext", QString()));
  }
  ASSERT_EQ(bodies.size(), 3) << bodies.join("\n").toStdString();
  // An exact match: the text is trimmed and arrives bare. The forwarded mark is checked on the
  // local rows further down.
  EXPECT_TRUE(bodies.contains("пересылка"));
  for (const QString& body : bodies) {
    if (!body.startsWith("[media:document]")) continue;
    // The copy has a reference of its own, so the two bodies must differ even though the file name
    // is the same.
    EXPECT_NE(body, docBody);
    EXPECT_TRUE(body.contains("|f:plan.pdf"));
  }
  const auto rows = runTask(localDb->listChatMessages(target));
  ASSERT_EQ(rows.size(), 3);
  for (const auto& row : rows) {
    // Removes the 7 characters of "[plain]" where a row has them, so the codec gets the envelope
    // itself.
    const QString plain = row.ciphertext.startsWith("[plain]") ? row.ciphertext.mid(7) : row.ciphertext;
    EXPECT_TRUE(MessageEnvelopeCodec::parse(plain).isForwarded) << plain.toStdString();
    const auto envelope = MessageEnvelopeCodec::parse(plain);
    if (envelope.poll) {
      EXPECT_TRUE(envelope.poll->votes.isEmpty());
    }
  }
}

TEST_F(ChatsRepositoryMediaSendTest, RetrySendsUnsentMessagesInTheOrderTheyFailed) {
  // B has the session before any post fails (a session whose first message
  // never arrives is the crypto layer's matter, not the retry's).
  runTask(repo->sendTextMessage(chatId, QStringLiteral("привет")));
  settle(*repo);
  // One failure each for the text and the voice note that follow.
  failPath("POST", postPath(), 500, "boom", 2);
  std::vector<std::exception_ptr> failures;
  // The lambda fills a local vector and stays connected as long as repo lives, so sends must have
  // settled before the test body ends.
  QObject::connect(repo.get(), &ChatsRepository::outboundSendFailed,
                   [&](std::exception_ptr error) { failures.push_back(error); });
  const auto first = runTask(repo->sendTextMessage(chatId, QStringLiteral("первое")));
  // Lets the text fail before the voice note is sent, which fixes the order in which the two
  // failed.
  settle(*repo);
  // Returns normally although its post fails: the error comes through outboundSendFailed, unlike a
  // failed poll, which throws to the caller.
  runTask(repo->mediaSender().sendVoiceMessage(chatId, 2, writeFile("v.m4a", "aac")));
  settle(*repo);
  ASSERT_EQ(failures.size(), 2);

  // The first fails again, the second goes out.
  failPath("POST", postPath(), 500, "boom", 1);
  // Only one failure is set, and the text is retried first and takes it. In the opposite order the
  // voice note would be the one left unsent.
  runTask(repo->retryUnsent(chatId));
  settle(*repo);
  // Two from the first sends plus one from the retry.
  EXPECT_EQ(failures.size(), 3);
  // A message that fails again remains marked as unsent, and its failure does not stop the one
  // after it.
  EXPECT_TRUE(repo->isUnsent(first->id));
  const auto received = receivedByB();
  // The greeting that opened the session, then the voice note; the text has still not reached the
  // server.
  ASSERT_EQ(received.size(), 2);
  EXPECT_TRUE(received[1].body.startsWith("[media:voice] 2|fileId:"));
}

}  // namespace
}  // namespace lumex::test
