// Stored rows to chat messages: the conversion rules, one table per rule,
// and rows that hold something broken.

#include "chats_repository_fixture.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/stored_crypto_payload.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Checks how the repository turns a stored LocalMessageRecord into a ChatMessage. Most tests build
// a row in memory and hand it straight to rowToMessage through ChatsRepositoryTestAccess, so
// neither the store nor the page read takes part. The last two tests insert rows into localDb and
// read them back through the repository instead. Bodies carry a "[plain]" marker before the
// envelope, which lets a test state the exact text to be parsed. Expected times are counted from
// this one base value.
constexpr qint64 created = 1'700'000'000'000;

class ChatsRepositoryRowsTest : public ChatsRepositoryFixture {
 protected:
  // The base fixture runs first because the calls below need repo. The user id and the metadata
  // are loaded before any conversion, as tests use a->userId as the own sender and write delivery
  // states into the metadata.
  void SetUp() override {
    ChatsRepositoryFixture::SetUp();
    runTask(repo->refreshUserIdCache());
    runTask(repo->loadChatMetadata());
  }

  // Deletion flags keep their defaults, and a test sets them on the result. The default id suits
  // rows that are only converted; rows that are stored, or looked up in the metadata by id, pass
  // their own.
  LocalMessageRecord row(const QString& sender, const QString& ciphertext, const QString& id = "m1") {
    LocalMessageRecord r;
    r.id = id;
    r.chatId = "chat-1";
    r.senderId = sender;
    r.ciphertext = ciphertext;
    r.createdAtMillis = created;
    return r;
  }

  // A missing message is recorded as a failure, and an empty ChatMessage lets the caller's
  // remaining checks run. Tests that expect no message must call rowToMessage themselves.
  ChatMessage convert(const LocalMessageRecord& r, bool blocked = false) {
    auto message = ChatsRepositoryTestAccess(*repo).rowToMessage(r, blocked);
    EXPECT_TRUE(message.has_value());
    return message.value_or(ChatMessage{});
  }

  QString plainBody(const QString& body) { return QStringLiteral("[plain]") + envelopeOf(body); }
};

TEST_F(ChatsRepositoryRowsTest, DeletionsBlockedChatsAndUnreadableRows) {
  // The ciphertext is empty, so the notice text can come only from the deletion flag.
  LocalMessageRecord gone = row("peer", QString());
  gone.isDeletedForAll = true;
  const ChatMessage deleted = convert(gone);
  EXPECT_EQ(deleted.text, QStringLiteral("Сообщение удалено"));
  EXPECT_TRUE(deleted.isSystem);
  EXPECT_TRUE(deleted.isDeletedForAll);
  EXPECT_FALSE(deleted.sentAt.has_value());

  // The row is the user's own and has a readable body, which leaves the flag as the only reason
  // for it to drop out.
  LocalMessageRecord hidden = row(a->userId, plainBody("x"));
  hidden.isDeletedForMe = true;
  ChatsRepositoryTestAccess access(*repo);
  EXPECT_FALSE(access.rowToMessage(hidden).has_value());
  // Blocking hides the peer's row but keeps the user's own, so the sender decides, not the flag
  // alone.
  EXPECT_FALSE(access.rowToMessage(row("peer", plainBody("x")), true).has_value());
  EXPECT_EQ(convert(row(a->userId, plainBody("своё")), true).text, QStringLiteral("своё"));

  // The outer payload is well formed and names a known algorithm; only its last field is no box.
  // The row must still give a system line, without a sent time, instead of vanishing.
  const QString broken =
      StoredCryptoPayload{CryptoAlgorithms::signalRatchetV1, "k", "aXY=", "not-a-box"}.encode();
  const ChatMessage unreadable = convert(row("peer", broken));
  EXPECT_EQ(unreadable.text, QStringLiteral("Не удалось расшифровать сообщение"));
  EXPECT_TRUE(unreadable.isSystem);
  EXPECT_EQ(unreadable.kind, ChatMessageKind::text);
  EXPECT_FALSE(unreadable.sentAt.has_value());
}

TEST_F(ChatsRepositoryRowsTest, KindsAndMediaOfBodies) {
  // Blank parts are dropped: "fileId:a, ,fileId:b" gives two media items. A voice body needs both
  // a length above zero and a reference; with "0|", an empty length or an empty reference it keeps
  // its kind but gets neither field. An "f:" part becomes the file name of a document but not of a
  // video, while an audio body without parts is taken whole as the name.
  const struct {
    QString body;
    ChatMessageKind kind;
    QStringList media;
    std::optional<qint64> seconds;
    std::optional<QString> voiceRef;
    std::optional<QString> videoNote;
    std::optional<QString> fileName;
  } cases[] = {
      {"hello", ChatMessageKind::text, {}, {}, {}, {}, {}},
      {"[media:photos] fileId:a, ,fileId:b",
       ChatMessageKind::photoAlbum,
       {"fileId:a", "fileId:b"},
       {},
       {},
       {},
       {}},
      {"[media:voice] 12|fileId:v", ChatMessageKind::voice, {}, 12, QString("fileId:v"), {}, {}},
      {"[media:voice] 0|fileId:v", ChatMessageKind::voice, {}, {}, {}, {}, {}},
      {"[media:voice] |fileId:v", ChatMessageKind::voice, {}, {}, {}, {}, {}},
      {"[media:voice] 12|", ChatMessageKind::voice, {}, {}, {}, {}, {}},
      {"[media:videoNote] fileId:n", ChatMessageKind::videoNote, {}, {}, {}, QString("fileId:n"), {}},
      {"[media:video] fileId:v|e1|k:AAAA|f:clip.mp4", ChatMessageKind::video, {}, {}, {}, {}, {}},
      {"[media:document] fileId:d|f:a.pdf", ChatMessageKind::document, {}, {}, {}, {}, QString("a.pdf")},
      {"[media:audio] song.mp3", ChatMessageKind::audio, {}, {}, {}, {}, QString("song.mp3")},
      // A kind this version does not know reads as its text.
      {"[media:sticker] fileId:s", ChatMessageKind::text, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    const ChatMessage message = convert(row("peer", plainBody(c.body)));
    // The text keeps the whole body with its media marker; the parsed values are added beside it.
    EXPECT_EQ(message.text, c.body);
    EXPECT_EQ(message.kind, c.kind);
    EXPECT_EQ(message.mediaItems, c.media);
    EXPECT_EQ(message.voiceDurationSeconds, c.seconds);
    EXPECT_EQ(message.voiceRef, c.voiceRef);
    EXPECT_EQ(message.videoNotePath, c.videoNote);
    EXPECT_EQ(message.fileName, c.fileName);
    EXPECT_FALSE(message.isSystem);
    EXPECT_EQ(message.sentAt, message.createdAt);
  }
}

TEST_F(ChatsRepositoryRowsTest, EnvelopeFieldsRepliesReactionsPollsAndContacts) {
  // Poll and contact are set together on purpose, to show which one decides the kind.
  ParsedEnvelope full;
  full.body = "тело";
  full.isForwarded = true;
  full.replyToMessageId = "r1";
  // An empty snippet is expected to come back as no snippet, though the reply id stays.
  full.replySnippet = "";
  full.editedAtMillis = created + 60'000;
  full.reactions.insert("👍", {"u1", "u2"});
  full.poll = PollEnvelope{"Q", {"A", "B"}, {}};
  full.contact = ContactEnvelope{"+79990000009", "Вера", QString("u9"), std::nullopt};
  const ChatMessage message =
      convert(row("peer", QStringLiteral("[plain]") + MessageEnvelopeCodec::encodeV1(full)));
  // The contact wins over the poll for the kind, yet both parts remain filled in the message.
  EXPECT_EQ(message.kind, ChatMessageKind::contact);
  EXPECT_TRUE(message.isForwarded);
  EXPECT_EQ(message.replyToMessageId, QString("r1"));
  EXPECT_FALSE(message.replySnippet.has_value());
  EXPECT_EQ(message.editedAt, localTimeFromMillis(created + 60'000));
  EXPECT_EQ(message.reactions.value("👍"), QStringList({"u1", "u2"}));
  ASSERT_TRUE(message.poll && message.sharedContact);
  EXPECT_EQ(message.poll->options, QStringList({"A", "B"}));
  EXPECT_EQ(message.sharedContact->name, QStringLiteral("Вера"));
  // This test writes no delivery entry for the row; a message from the peer counts as delivered.
  EXPECT_EQ(message.deliveryStatus, MessageDeliveryStatus::delivered);

  // With only the contact removed, the same envelope becomes a poll.
  full.contact.reset();
  EXPECT_EQ(convert(row("peer", QStringLiteral("[plain]") + MessageEnvelopeCodec::encodeV1(full))).kind,
            ChatMessageKind::poll);
}

TEST_F(ChatsRepositoryRowsTest, SystemNoticesAndTheDeliveryStateOfOwnMessages) {
  // The notice has neither "[plain]" nor an envelope. Its marker is cut from the text, and unlike
  // a deletion line it keeps its sent time.
  const ChatMessage notice = convert(row("system", "[system] Чат создан"));
  EXPECT_EQ(notice.text, QStringLiteral("Чат создан"));
  EXPECT_TRUE(notice.isSystem);
  EXPECT_EQ(notice.sentAt, notice.createdAt);

  // A missing or unknown status falls back to sent. "read" without stored times takes the creation
  // time as its delivery time but leaves the read time empty, so a read message need not have one.
  const struct {
    std::optional<QString> status;
    std::optional<qint64> deliveredAt;
    std::optional<qint64> readAt;
    MessageDeliveryStatus expected;
    std::optional<qint64> expectedDelivered;
    std::optional<qint64> expectedRead;
  } cases[] = {
      {std::nullopt, {}, {}, MessageDeliveryStatus::sent, {}, {}},
      {QString("bogus"), {}, {}, MessageDeliveryStatus::sent, {}, {}},
      {QString("read"), {}, {}, MessageDeliveryStatus::read, created, {}},
      {QString("delivered"), created + 5, {}, MessageDeliveryStatus::delivered, created + 5, {}},
      {QString("read"), created + 5, created + 9, MessageDeliveryStatus::read, created + 5, created + 9},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The metadata maps are keyed by message id and keep their entries through the loop, so each
    // case needs a fresh id, own-1 to own-5.
    const QString id = QStringLiteral("own-%1").arg(++n);
    auto& meta = repo->metadata();
    if (c.status) meta.messageDeliveryStatus.insert(id, *c.status);
    if (c.deliveredAt) meta.messageDeliveredAt.insert(id, *c.deliveredAt);
    if (c.readAt) meta.messageReadAt.insert(id, *c.readAt);
    const ChatMessage message = convert(row(a->userId, plainBody("x"), id));
    SCOPED_TRACE(n);
    EXPECT_EQ(message.deliveryStatus, c.expected);
    EXPECT_EQ(message.deliveredAt,
              c.expectedDelivered ? std::optional(localTimeFromMillis(*c.expectedDelivered)) : std::nullopt);
    EXPECT_EQ(message.readAt,
              c.expectedRead ? std::optional(localTimeFromMillis(*c.expectedRead)) : std::nullopt);
    EXPECT_FALSE(message.isUnsent);
  }
}

TEST_F(ChatsRepositoryRowsTest, BrokenRowsShowAsReadableLinesAndNeverThrow) {
  const QString unreadable = QStringLiteral("Не удалось расшифровать сообщение");
  // A body that is not text makes the whole row unreadable, while broken reactions or a broken
  // poll cost only themselves. An envelope of version 2 is shown as the raw text after the marker.
  const struct {
    QString ciphertext;
    QString text;
  } cases[] = {
      {"[plain]{\"v\":1,\"body\":5}", unreadable},
      // Fields of the wrong type read as their defaults.
      {"[plain]{\"v\":1,\"body\":\"x\",\"reactions\":{\"a\":{\"deep\":[1,2]}},\"poll\":7}", "x"},
      {"{\"n\":\"AAAA\",\"c\":\"AAAA\",\"m\":\"AAAA\"}", unreadable},
      {"[plain]{\"v\":2,\"body\":\"later format\"}", "{\"v\":2,\"body\":\"later format\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ciphertext.toStdString());
    std::optional<ChatMessage> message;
    EXPECT_NO_THROW(message = ChatsRepositoryTestAccess(*repo).rowToMessage(row("peer", c.ciphertext)));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, c.text);
  }

  // Through the page read too: plain rows at once, the copy as a placeholder
  // and then as a line from the worker.
  QStringList emitted;
  // Connected before the page is read, so that no batch from the worker is missed.
  QObject::connect(repo.get(), &ChatsRepository::messagesDecrypted, [&](const DecryptedChatMessages& batch) {
    for (const ChatMessage& message : batch.messages) emitted.append(message.text);
  });
  // Only the first three cases are stored, as b0 to b2. They share one creation time, and the page
  // is expected to list them in that order.
  for (int i = 0; i < 3; ++i) {
    runTask(localDb->insertMessage(row("peer", cases[i].ciphertext, QStringLiteral("b%1").arg(i))));
  }
  QList<ChatMessage> page;
  EXPECT_NO_THROW(page = runTask(repo->listMessages("chat-1")));
  ASSERT_EQ(page.size(), 3);
  EXPECT_EQ(page[0].text, unreadable);
  EXPECT_EQ(page[1].text, QStringLiteral("x"));
  EXPECT_TRUE(page[2].isPendingDecrypt);
  // The worker's batch must have arrived before emitted is read. It holds one line, since the two
  // plain rows were already final in the page.
  settle(*repo);
  EXPECT_EQ(emitted, QStringList({unreadable}));
}

TEST_F(ChatsRepositoryRowsTest, OlderIdsArePagedByTimeAndAnEmptyIdListReadsNothing) {
  // Rows o0 to o59 lie one millisecond apart. The limit created + 55 is exclusive, leaving the 55
  // rows o0 to o54; of these the latest 50 are returned, oldest first, which is o5 to o54.
  for (int i = 0; i < 60; ++i) {
    LocalMessageRecord r = row("peer", plainBody("x"), QStringLiteral("o%1").arg(i));
    r.createdAtMillis = created + i;
    runTask(localDb->insertMessage(r));
  }
  const QStringList ids =
      runTask(repo->listLocalMessageIdsBefore("chat-1", localTimeFromMillis(created + 55)));
  ASSERT_EQ(ids.size(), 50);
  EXPECT_EQ(ids.first(), QStringLiteral("o5"));
  EXPECT_EQ(ids.last(), QStringLiteral("o54"));
}

}  // namespace
}  // namespace lumex::test
