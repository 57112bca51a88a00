// Reading: placeholders, background decryption in batches, the decrypt
// cache, wire-to-local rewriting and the encrypted search index.

#include "chats_repository_fixture.h"
#include "core/crypto/chat_crypto_service.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Follows a stored message from its encrypted row to readable text. Listing a chat returns
// placeholders for rows whose text is not cached and starts background work, which reports through
// messagesDecrypted, fills the cache, turns wire payloads into local copies and writes search
// entries. A test therefore connects collectBatches() before it lists or schedules, and calls
// settle() before it looks at the batches. Database changes made by that work are mostly polled
// with waitUntil(). ChatsRepositoryTestAccess reaches the scheduler, the cache and the index text
// directly.
class ChatsRepositoryReadTest : public ChatsRepositoryFixture {
 protected:
  // Stores `count` incoming local copies "n1".."nN" a second apart.
  void storeLocalCopies(const QString& chatId, int count, const QString& sender) {
    for (int i = 1; i <= count; ++i) {
      // The chat id is part of the message id, giving "chat-1-n1" and so on, so copies stored for
      // two chats never share an id.
      const QString id = chatId + QStringLiteral("-n%1").arg(i);
      LocalMessageRecord row;
      row.id = id;
      row.chatId = chatId;
      row.senderId = sender;
      // The copy is made for this chat and this message id; under another chat's key or another id
      // it does not open.
      row.ciphertext = localCopy(chatId, id, envelopeOf(QStringLiteral("текст %1").arg(i)));
      row.createdAtMillis = 1'700'000'000'000 + i * 1000;
      runTask(localDb->insertMessage(row));
    }
  }

  // The handler holds its own reference to the list, so a late signal still has somewhere to write
  // after the fixture lets go. Calling this again starts a fresh list, while the earlier
  // connection keeps filling the old one.
  void collectBatches(ChatsRepository& repository) {
    auto batches = std::make_shared<QList<DecryptedChatMessages>>();
    QObject::connect(&repository, &ChatsRepository::messagesDecrypted,
                     [batches](const DecryptedChatMessages& batch) { batches->append(batch); });
    _batches = batches;
  }

  // Null until collectBatches() has run.
  std::shared_ptr<QList<DecryptedChatMessages>> _batches;
};

TEST_F(ChatsRepositoryReadTest, ThirteenLocalCopiesArePlaceholdersThenBatchesOfSixSixAndOne) {
  storeLocalCopies("chat-1", 13, "peer");
  collectBatches(*repo);

  // Nothing is cached yet, so all 13 rows come back at once without text. 13 = 6 + 6 + 1 gives the
  // three batches expected below.
  const QList<ChatMessage> first = runTask(repo->listMessages("chat-1"));
  ASSERT_EQ(first.size(), 13);
  for (const ChatMessage& message : first) {
    EXPECT_TRUE(message.isPendingDecrypt);
    EXPECT_TRUE(message.text.isEmpty());
    EXPECT_EQ(message.deliveryStatus, MessageDeliveryStatus::delivered);
  }
  settle(*repo);
  ASSERT_EQ(_batches->size(), 3);
  EXPECT_EQ((*_batches)[0].messages.size(), 6);
  EXPECT_EQ((*_batches)[1].messages.size(), 6);
  EXPECT_EQ((*_batches)[2].messages.size(), 1);
  EXPECT_EQ((*_batches)[0].chatId, QStringLiteral("chat-1"));
  EXPECT_EQ((*_batches)[0].messages[0].text, QStringLiteral("текст 1"));
  // Batches follow message order: 1 to 6, 7 to 12, then 13 alone.
  EXPECT_EQ((*_batches)[2].messages[0].text, QStringLiteral("текст 13"));

  // Now cached: the next read is readable at once and schedules nothing.
  const QList<ChatMessage> again = runTask(repo->listMessages("chat-1"));
  ASSERT_EQ(again.size(), 13);
  // Index 5 is the sixth message, as the copies are numbered from 1.
  EXPECT_FALSE(again[5].isPendingDecrypt);
  EXPECT_EQ(again[5].text, QStringLiteral("текст 6"));
  settle(*repo);
  EXPECT_EQ(_batches->size(), 3);
}

TEST_F(ChatsRepositoryReadTest, RowsOfTwoChatsComeBackAsSeparateBatches) {
  storeLocalCopies("chat-b", 2, "peer");
  storeLocalCopies("chat-a", 2, "peer");
  collectBatches(*repo);
  QList<LocalMessageRecord> rows = runTask(localDb->listChatMessages("chat-b"));
  rows.append(runTask(localDb->listChatMessages("chat-a")));
  // Four rows would fit into one batch of six, but a batch carries a single chatId, so they are
  // split by chat.
  ChatsRepositoryTestAccess(*repo).schedule(rows);
  settle(*repo);
  ASSERT_EQ(_batches->size(), 2);
  QStringList chats{(*_batches)[0].chatId, (*_batches)[1].chatId};
  chats.sort();
  EXPECT_EQ(chats, QStringList({"chat-a", "chat-b"}));
  // The rows went in with chat-b first, yet chat-a is reported first: the groups come out ordered
  // by chat id, not by input.
  EXPECT_EQ((*_batches)[0].chatId, QStringLiteral("chat-a"));
  EXPECT_EQ(runTask(repo->listMessagesByIds("chat-a", {"chat-a-n2"})).size(), 1);
  // An empty id list means no messages, not the whole chat.
  EXPECT_TRUE(runTask(repo->listMessagesByIds("chat-a", {})).isEmpty());
}

// A row rewritten after it was listed as a placeholder (an edit, a wire
// form moved to a local copy) still comes back readable, in its new form:
// nothing else would replace the placeholder on screen.
TEST_F(ChatsRepositoryReadTest, ARowRewrittenAfterItWasListedStillComesBackReadable) {
  storeLocalCopies("chat-1", 2, "peer");
  collectBatches(*repo);
  // This snapshot keeps the old ciphertext. The update below changes only the database, so
  // schedule() is handed a row that no longer matches what is stored.
  const QList<LocalMessageRecord> listed = runTask(localDb->listChatMessages("chat-1"));
  ASSERT_EQ(listed.size(), 2);
  runTask(localDb->updateMessageCiphertext("chat-1", "chat-1-n2",
                                           localCopy("chat-1", "chat-1-n2", envelopeOf("исправлено"))));
  ChatsRepositoryTestAccess(*repo).schedule(listed);
  settle(*repo);
  // Collected by message id, so the check does not depend on how the rows were split into batches
  // or in what order they arrived.
  QHash<QString, QString> read;
  for (const DecryptedChatMessages& batch : std::as_const(*_batches))
    for (const ChatMessage& message : batch.messages) read.insert(message.id, message.text);
  EXPECT_EQ(read.value("chat-1-n1"), QStringLiteral("текст 1"));
  EXPECT_EQ(read.value("chat-1-n2"), QStringLiteral("исправлено"));
  // Rows being decrypted are tracked; the rewritten one must also be released, or the count would
  // not return to zero.
  EXPECT_EQ(ChatsRepositoryTestAccess(*repo).inFlight(), 0);
}

// The chat key cannot open a copy made under another key: that row is an
// unreadable message, never its stored JSON shown or indexed as text.
TEST_F(ChatsRepositoryReadTest, ALocalCopyTheChatKeyCannotOpenIsUndecryptable) {
  LocalMessageRecord row;
  row.id = "m1";
  row.chatId = "chat-1";
  row.senderId = "peer";
  // Encrypted for "other-chat" but stored as a row of "chat-1", so the key chosen from the row's
  // chat cannot open it.
  row.ciphertext = localCopy("other-chat", "m1", envelopeOf("чужой"));
  row.createdAtMillis = 1'700'000'000'000;
  runTask(localDb->insertMessage(row));
  collectBatches(*repo);
  runTask(repo->listMessages("chat-1"));
  settle(*repo);
  ASSERT_EQ(_batches->size(), 1);
  ASSERT_EQ((*_batches)[0].messages.size(), 1);
  // The failure is delivered in a batch like any other result, so the placeholder is replaced by
  // this notice instead of staying pending.
  EXPECT_EQ((*_batches)[0].messages[0].text, QStringLiteral("Не удалось расшифровать сообщение"));
  EXPECT_TRUE((*_batches)[0].messages[0].isSystem);
  EXPECT_FALSE(storedRow("chat-1", "m1").hasSearchIndex());
}

TEST_F(ChatsRepositoryReadTest, AReceivedWirePayloadBecomesALocalCopyAfterItsFirstRead) {
  const QString chatId = openDirectChat();
  // The second account encrypts for the first with real keys, so the chat has to be opened before
  // this call.
  const MessageWirePayload wire =
      runTask(b->crypto->encryptForWire(chatId, false, "w1", a->userId, envelopeOf("от Бориса")));
  LocalMessageRecord row;
  row.id = "w1";
  row.chatId = chatId;
  row.senderId = b->userId;
  row.ciphertext = storedForm(wire);
  row.createdAtMillis = 1'700'000'000'000;
  runTask(localDb->insertMessage(row));

  collectBatches(*repo);
  runTask(repo->listMessages(chatId));
  settle(*repo);
  ASSERT_EQ(_batches->size(), 1);
  EXPECT_EQ((*_batches)[0].messages[0].text, QStringLiteral("от Бориса"));
  // Polled, since the rewritten row may reach the database later than the batch reaches its
  // listener.
  EXPECT_TRUE(waitUntil(
      [&] { return ChatCryptoService::looksLikeLocalPayload(storedRow(chatId, "w1").ciphertext); }));
}

TEST_F(ChatsRepositoryReadTest, TheCacheEvictsTheLeastRecentlyUsedAfterEightHundred) {
  ChatsRepositoryTestAccess access(*repo);
  // Fills the cache exactly to its limit with k0 the oldest; nothing has been evicted yet.
  for (int i = 0; i < 800; ++i) access.putCache(QStringLiteral("k%1").arg(i), QStringLiteral("p"));
  EXPECT_EQ(access.cacheSize(), 800);

  // Reading k0 makes k1 the oldest.
  LocalMessageRecord row;
  row.chatId = "c";
  row.id = "m";
  row.ciphertext = "[plain]x";
  // The key is derived from the row, so readCached(row) below finds the entry stored under it.
  const QString key = ChatsRepositoryTestAccess::cacheKey(row);
  access.putCache(key, "x");  // the 801st evicts k0
  EXPECT_FALSE(access.cached("k0"));
  EXPECT_TRUE(access.cached("k1"));
  EXPECT_EQ(access.cacheSize(), 800);
  EXPECT_EQ(access.readCached(row), QStringLiteral("x"));
  // Storing an existing key again moves it to the newest place. The oldest is now k2, so new-1
  // evicts k2 and new-2 evicts k3, while the entry read above survives.
  access.putCache("k1", "p");  // refreshes k1
  access.putCache("new-1", "p");
  EXPECT_TRUE(access.cached("k1"));
  EXPECT_FALSE(access.cached("k2"));
  access.putCache("new-2", "p");
  EXPECT_TRUE(access.cached(key));
  EXPECT_FALSE(access.cached("k3"));
}

TEST_F(ChatsRepositoryReadTest, SearchIndexHoldsPollQuestionOptionsAndFileNames) {
  ParsedEnvelope poll;
  poll.body = QStringLiteral("Опрос");
  // The index text is the body, the question and then each option, joined by single spaces.
  poll.poll =
      PollEnvelope{QStringLiteral("Куда Идём?"), {QStringLiteral("Кино"), QStringLiteral("ПАРК")}, {}};
  // The message's own letters: a search matches them in any case, and a
  // hit's snippet shows them as written.
  EXPECT_EQ(ChatsRepositoryTestAccess::searchableText(MessageEnvelopeCodec::encodeV1(poll)),
            QStringLiteral("Опрос Куда Идём? Кино ПАРК"));
  // The name after "f:" is added behind the full text, so a search for the file name alone finds
  // the message.
  EXPECT_EQ(ChatsRepositoryTestAccess::searchableText(
                envelopeOf("[media:document] fileId:f1|e1|k:AAAA|m:application/pdf|f:Отчёт.PDF")),
            QStringLiteral("[media:document] fileId:f1|e1|k:AAAA|m:application/pdf|f:Отчёт.PDF Отчёт.PDF"));
  // A plain path has no "f:" part, so the path itself is added. The voice message below names no
  // file and gains nothing.
  EXPECT_EQ(ChatsRepositoryTestAccess::searchableText(envelopeOf("[media:document] /home/u/План.txt")),
            QStringLiteral("[media:document] /home/u/План.txt /home/u/План.txt"));
  EXPECT_EQ(ChatsRepositoryTestAccess::searchableText(envelopeOf("[media:voice] 3|fileId:v")),
            QStringLiteral("[media:voice] 3|fileId:v"));
  // A system line yields empty text, so there is nothing of it to search.
  EXPECT_EQ(ChatsRepositoryTestAccess::searchableText("[system] Чат создан"), QString());

  // The stored entry is a local copy under "<id>:search", not under the id.
  const QString chatId = QStringLiteral("chat-1");
  LocalMessageRecord row;
  row.id = "p1";
  row.chatId = chatId;
  row.senderId = "peer";
  row.ciphertext = localCopy(chatId, "p1", MessageEnvelopeCodec::encodeV1(poll));
  row.createdAtMillis = 1'700'000'000'000;
  runTask(localDb->insertMessage(row));
  runTask(repo->listMessages(chatId));
  settle(*repo);
  // The assertion also guards the next line: searchIndex is dereferenced there and must hold a
  // value.
  ASSERT_TRUE(waitUntil([&] { return storedRow(chatId, "p1").hasSearchIndex(); }));
  const QString index = *storedRow(chatId, "p1").searchIndex;
  EXPECT_EQ(runTask(a->crypto->decryptLocalStoredCopy(chatId, "p1:search", index)),
            QStringLiteral("Опрос Куда Идём? Кино ПАРК"));
  // A copy that does not open under the given id is returned unchanged rather than as an error, so
  // getting the input back proves the entry is bound to "p1:search".
  EXPECT_EQ(runTask(a->crypto->decryptLocalStoredCopy(chatId, "p1", index)), index);
}

TEST_F(ChatsRepositoryReadTest, BackfillFillsMissingEntriesAndRepairTurnsWireRowsLocal) {
  const QString chatId = openDirectChat();
  storeLocalCopies(chatId, 3, b->userId);
  const MessageWirePayload wire =
      runTask(b->crypto->encryptForWire(chatId, false, "w1", a->userId, envelopeOf("поздно")));
  LocalMessageRecord row;
  row.id = "w1";
  row.chatId = chatId;
  row.senderId = b->userId;
  row.ciphertext = storedForm(wire);
  // 100 seconds after the base time, against 1 to 3 for the local copies, so this row is the
  // newest and decides the chat's preview.
  row.createdAtMillis = 1'700'000'100'000;
  runTask(localDb->insertMessage(row));

  runTask(repo->ensureDirectChatPeerResolved(chatId));
  // The result counts rewritten rows: the three local copies need no repair, leaving 1. No chat is
  // named, just the sender whose messages are to be retried.
  EXPECT_EQ(runTask(repo->repairInboundDecryption(std::nullopt, b->userId)), 1);
  EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(storedRow(chatId, "w1").ciphertext));
  // The repair also refreshes the chat list, whose preview could not show this text while the row
  // was in wire form.
  EXPECT_EQ(runTask(localDb->listChats())[0].lastMessagePreview, QStringLiteral("поздно"));

  runTask(repo->backfillSearchIndexDeferred());
  settle(*repo);
  // The backfill is deferred, so its end is seen by polling until no chat is left with a message
  // lacking an index entry.
  EXPECT_TRUE(waitUntil([&] { return runTask(localDb->listChatIdsMissingSearchIndex()).isEmpty(); }));
}

}  // namespace
}  // namespace lumex::test
