// Message content search: the encrypted search entries, the bounded
// decrypting pass over rows without one, and the snippets.

#include <functional>

#include "chats_repository_fixture.h"
#include "features/chats/domain/message_envelope.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

constexpr qint64 t0 = 1'700'000'000'000;

class ChatsRepositorySearchTest : public ChatsRepositoryFixture {
 protected:
  // A stored message whose search entry is `index`, encrypted as the
  // repository writes it.
  void storeIndexed(const QString& chatId, const QString& id, const QString& index, qint64 createdAtMillis,
                    const QString& sender = QStringLiteral("peer")) {
    storeRow(chatId, id, sender, localCopy(chatId, id, envelopeOf(index)), createdAtMillis);
    runTask(localDb->updateMessageSearchIndex(chatId, id, localCopy(chatId, id + ":search", index)));
  }
  // A stored message with no search entry yet.
  void storeUnindexed(const QString& chatId, const QString& id, const QString& envelope,
                      qint64 createdAtMillis, const QString& sender = QStringLiteral("peer")) {
    storeRow(chatId, id, sender, localCopy(chatId, id, envelope), createdAtMillis);
  }
  QList<ChatSearchHit> search(const QString& query) { return runTask(repo->searchChatContent(query)); }
  static QStringList snippets(const QList<ChatSearchHit>& hits) {
    QStringList out;
    for (const ChatSearchHit& hit : hits) out.append(hit.snippet);
    return out;
  }
};

TEST_F(ChatsRepositorySearchTest, IndexedEntriesAreMatchedWithoutCaseAndNewestFirstAcrossChats) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeChat("chat-b", "Борис", std::nullopt, t0 + 50'000);
  storeIndexed("chat-a", "a1", "Привет от Анны", t0 + 3000);
  storeIndexed("chat-a", "a2", "пока", t0 + 4000);
  storeIndexed("chat-b", "b1", "И тебе ПРИВЕТ", t0 + 1000);
  storeIndexed("chat-b", "b2", "привет.pdf", t0 + 5000);

  const QList<ChatSearchHit> hits = search(QStringLiteral("  пРИВЕТ "));
  ASSERT_EQ(hits.size(), 3);
  // Each snippet shows the message's own letters.
  EXPECT_EQ(snippets(hits), (QStringList{"привет.pdf", "Привет от Анны", "И тебе ПРИВЕТ"}));
  EXPECT_EQ(hits[0].messageId, QStringLiteral("b2"));
  EXPECT_EQ(hits[1].messageId, QStringLiteral("a1"));
  EXPECT_EQ(hits[0].chatId, QStringLiteral("chat-b"));
  EXPECT_EQ(hits[0].chatTitle, QStringLiteral("Борис"));
  EXPECT_EQ(hits[0].createdAt, QDateTime::fromMSecsSinceEpoch(t0 + 5000, Qt::LocalTime));
  // Any full stop in the entry counts as a file match.
  EXPECT_TRUE(hits[0].isFileHit);
  EXPECT_FALSE(hits[1].isFileHit);
  EXPECT_EQ(hits[1].chatTitle, QStringLiteral("Анна"));

  EXPECT_TRUE(search(QString()).isEmpty());
  EXPECT_TRUE(search(QStringLiteral("   ")).isEmpty());
  EXPECT_EQ(ChatsRepositoryTestAccess(*repo).cacheSize(), 0);
}

TEST_F(ChatsRepositorySearchTest, LongEntriesAreCutAroundTheirFirstMatch) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  const QString early = QStringLiteral("ключ ") + QString(200, QLatin1Char('x'));
  const QString late =
      QString(200, QLatin1Char('y')) + QStringLiteral(" ключ ") + QString(50, QLatin1Char('z'));
  const QString exact = QStringLiteral("ключ ") + QString(115, QLatin1Char('w'));
  storeIndexed("chat-a", "early", early, t0 + 3000);
  storeIndexed("chat-a", "late", late, t0 + 2000);
  storeIndexed("chat-a", "exact", exact, t0 + 1000);

  const QList<ChatSearchHit> hits = search(QStringLiteral("ключ"));
  ASSERT_EQ(hits.size(), 3);
  for (const ChatSearchHit& hit : hits.first(2)) {
    EXPECT_LE(hit.snippet.size(), 120);
    EXPECT_TRUE(hit.snippet.endsWith(QStringLiteral("…"))) << hit.snippet.toStdString();
    EXPECT_TRUE(hit.snippet.contains(QStringLiteral("ключ"))) << hit.snippet.toStdString();
  }
  EXPECT_TRUE(hits[0].snippet.startsWith(QStringLiteral("ключ ")));
  EXPECT_TRUE(hits[1].snippet.startsWith(QStringLiteral("…")));
  EXPECT_EQ(hits[2].snippet, exact);
}

// A chat's entries are searched in one pass over their texts: a match never
// runs from one entry into the next, and each entry counts once, at its
// first match.
TEST_F(ChatsRepositorySearchTest, MatchesStayWithinOneEntry) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeIndexed("chat-a", "a1", "кот кот кот", t0 + 3000);
  storeIndexed("chat-a", "a2", "abc", t0 + 2000);
  storeIndexed("chat-a", "a3", "def", t0 + 1000);
  storeIndexed("chat-a", "a4", "", t0 + 500);

  struct Case {
    QString query;
    QStringList snippets;
  };
  const QList<Case> cases{
      {QStringLiteral("кот"), {"кот кот кот"}},
      {QStringLiteral("cd"), {}},
      {QStringLiteral("fa"), {}},
      {QStringLiteral("c") + QChar(u'\0') + QStringLiteral("d"), {}},
      {QStringLiteral("c"), {"abc"}},
      {QStringLiteral("d"), {"def"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    EXPECT_EQ(snippets(search(c.query)), c.snippets);
  }
}

// Deleted messages, local notices and entries that cannot be opened are no
// hits; the search goes on past them.
TEST_F(ChatsRepositorySearchTest, DeletedNoticesAndUnreadableEntriesAreNeverHits) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeIndexed("chat-a", "mine", "слово удалено у меня", t0 + 1000);
  storeIndexed("chat-a", "all", "слово удалено у всех", t0 + 2000);
  storeIndexed("chat-a", "notice", "слово системы", t0 + 3000, ChatsRepository::systemSenderId);
  runTask(localDb->deleteMessageForMe("chat-a", "mine"));
  runTask(localDb->deleteMessageForAll("chat-a", "all"));
  // An entry under another chat's key, and a damaged one, come back
  // unopened: their stored text is no search text.
  storeRow("chat-a", "foreign", "peer", localCopy("chat-a", "foreign", envelopeOf("x")), t0 + 4000);
  runTask(
      localDb->updateMessageSearchIndex("chat-a", "foreign", localCopy("other", "foreign:search", "слово")));
  storeRow("chat-a", "broken", "peer", localCopy("chat-a", "broken", envelopeOf("x")), t0 + 5000);
  runTask(
      localDb->updateMessageSearchIndex("chat-a", "broken", QStringLiteral("{\"n\":1,\"c\":[],\"m\":null}")));
  storeIndexed("chat-a", "kept", "слово живое", t0 + 500);

  EXPECT_EQ(snippets(search(QStringLiteral("слово"))), QStringList{"слово живое"});
  EXPECT_TRUE(search(QStringLiteral("\"n\"")).isEmpty());
}

// The session keeps opened entries between searches; every change to the
// store in between shows in the next search.
TEST_F(ChatsRepositorySearchTest, ChangesBetweenSearchesShowInTheNextOne) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeChat("chat-b", "Борис", std::nullopt, t0);
  storeIndexed("chat-a", "a1", "кот рыжий", t0 + 1000);
  storeIndexed("chat-a", "a2", "кот серый", t0 + 2000);
  storeIndexed("chat-b", "b1", "кот чёрный", t0 + 3000);
  EXPECT_EQ(snippets(search(QStringLiteral("кот"))), (QStringList{"кот чёрный", "кот серый", "кот рыжий"}));

  struct Step {
    const char* change;
    std::function<void()> apply;
    QStringList expected;
  };
  const QList<Step> steps{
      {"an edit rewrites an entry",
       [&] {
         runTask(localDb->updateMessageSearchIndex("chat-a", "a1",
                                                   localCopy("chat-a", "a1:search", "кот полосатый")));
       },
       {"кот чёрный", "кот серый", "кот полосатый"}},
      {"a message is deleted for me",
       [&] { runTask(localDb->deleteMessageForMe("chat-a", "a2")); },
       {"кот чёрный", "кот полосатый"}},
      {"a message arrives",
       [&] { storeIndexed("chat-b", "b2", "кот новый", t0 + 4000); },
       {"кот новый", "кот чёрный", "кот полосатый"}},
      {"a chat's history is cleared",
       [&] { runTask(localDb->clearChatMessages("chat-b")); },
       {"кот полосатый"}},
      {"a chat is deleted", [&] { runTask(localDb->deleteChat("chat-a")); }, {}},
      {"a deleted chat comes back",
       [&] {
         storeChat("chat-a", "Анна", std::nullopt, t0);
         storeIndexed("chat-a", "a3", "кот вернулся", t0 + 5000);
       },
       {"кот вернулся"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply();
    EXPECT_EQ(snippets(search(QStringLiteral("кот"))), step.expected);
    // Asked twice: the second search answers from what the first opened.
    EXPECT_EQ(snippets(search(QStringLiteral("кот"))), step.expected);
  }
}

// A long chat is opened in several pieces side by side; its hits are those
// of one pass over it, also where the pieces meet, and stay so once a new
// message makes the next search open only that one.
TEST_F(ChatsRepositorySearchTest, ALongChatOpenedInPiecesAnswersAsOne) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  constexpr int count = 4100;
  // Newest first, the pieces meet after the 2000th and 4000th entries.
  const QList<int> found{count - 1, count - 2000, count - 2001, count - 4000, count - 4001, 0};
  for (int i = 0; i < count; ++i) {
    const QString id = QStringLiteral("m%1").arg(i);
    const QString text =
        found.contains(i) ? QStringLiteral("кот %1").arg(i) : QStringLiteral("мышь %1").arg(i);
    storeRow("chat-a", id, "peer", QStringLiteral("[plain]") + envelopeOf(text), t0 + i);
    runTask(localDb->updateMessageSearchIndex("chat-a", id, localCopy("chat-a", id + ":search", text)));
  }
  QStringList expected;
  for (const int i : found) expected.append(QStringLiteral("кот %1").arg(i));
  EXPECT_EQ(snippets(search(QStringLiteral("кот"))), expected);
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), count - found.size());

  storeIndexed("chat-a", "new", "кот новый", t0 + count);
  expected.prepend(QStringLiteral("кот новый"));
  EXPECT_EQ(snippets(search(QStringLiteral("кот"))), expected);
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), count - found.size());
}

// Enough entries to be scanned on the workers, several chats at a time: the
// hits come newest first, and hits of the same time in the order of the
// chats as the store lists them, each chat's in its own order.
TEST_F(ChatsRepositorySearchTest, ManyChatsScannedSideBySideKeepTheirOrder) {
  const QStringList chatIds{"chat-a", "chat-b", "chat-c", "chat-d", "chat-e"};
  constexpr int perChat = 1000;
  for (qsizetype c = 0; c < chatIds.size(); ++c) {
    storeChat(chatIds[c], QStringLiteral("Чат %1").arg(c), std::nullopt, t0 + c);
    // The chats differ in length, so the runs end inside the list.
    const int count = perChat + static_cast<int>(c) * 37;
    for (int i = 0; i < count; ++i) {
      const QString id = QStringLiteral("%1-%2").arg(chatIds[c]).arg(i);
      // Every chat has hits at the same times.
      const QString text = i % 50 == 0 ? QStringLiteral("кот %1").arg(id) : QStringLiteral("мышь %1").arg(i);
      storeRow(chatIds[c], id, "peer", QStringLiteral("[plain]") + envelopeOf(text), t0 + i / 2);
      runTask(localDb->updateMessageSearchIndex(chatIds[c], id, localCopy(chatIds[c], id + ":search", text)));
    }
  }
  // Newest first; the same time keeps the store's order of chats, and in
  // a chat the later row first.
  QList<QPair<qint64, QString>> expected;
  for (const LocalChatRecord& chat : runTask(localDb->listChats())) {
    const qsizetype c = chatIds.indexOf(chat.id);
    const int count = perChat + static_cast<int>(c) * 37;
    for (int i = count - 1; i >= 0; --i) {
      if (i % 50 == 0) expected.append({t0 + i / 2, QStringLiteral("%1-%2").arg(chat.id).arg(i)});
    }
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [](const auto& left, const auto& right) { return left.first > right.first; });
  for (int pass = 0; pass < 2; ++pass) {
    const QList<ChatSearchHit> hits = search(QStringLiteral("КОТ"));
    QStringList ids;
    for (const ChatSearchHit& hit : hits) ids.append(hit.messageId);
    QStringList expectedIds;
    for (const auto& [time, id] : expected) expectedIds.append(id);
    EXPECT_EQ(ids, expectedIds) << "pass " << pass;
    ASSERT_EQ(hits.size(), expected.size());
    for (qsizetype h = 0; h < hits.size(); ++h) {
      EXPECT_EQ(hits[h].snippet, QStringLiteral("кот ") + hits[h].messageId);
      EXPECT_EQ(hits[h].chatId, hits[h].messageId.section('-', 0, 1));
    }
  }
  qsizetype others = 0;
  for (qsizetype c = 0; c < chatIds.size(); ++c) {
    const int count = perChat + static_cast<int>(c) * 37;
    others += count - (count + 49) / 50;
  }
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), others);
}

// Entries kept in the store's file are read in runs of the file side by
// side and opened as they are read: a session that opens them from the file
// answers as one that opened them in memory, also once an edit, a new
// message and a damaged entry make the next search open only those.
TEST_F(ChatsRepositorySearchTest, EntriesReadFromTheFileInRunsAnswerAsFromMemory) {
  const QStringList chatIds{"chat-a", "chat-b", "chat-c"};
  for (qsizetype c = 0; c < chatIds.size(); ++c)
    storeChat(chatIds[c], QStringLiteral("Чат %1").arg(c), std::nullopt, t0 + c);
  // The chats' rows lie interleaved in the file, enough for several runs.
  constexpr int perChat = 2100;
  for (int i = 0; i < perChat; ++i) {
    for (const QString& chatId : chatIds) {
      const QString id = QStringLiteral("%1-%2").arg(chatId).arg(i);
      const QString text = i % 100 == 0 ? QStringLiteral("кот %1").arg(id) : QStringLiteral("мышь %1").arg(i);
      storeRow(chatId, id, "peer", QStringLiteral("[plain]") + envelopeOf(text), t0 + i);
      runTask(localDb->updateMessageSearchIndex(chatId, id, localCopy(chatId, id + ":search", text)));
    }
  }
  auto idsOf = [](const QList<ChatSearchHit>& hits) {
    QStringList ids;
    for (const ChatSearchHit& hit : hits) ids.append(hit.messageId + " " + hit.snippet);
    return ids;
  };
  const QStringList fromMemory = idsOf(search(QStringLiteral("кот")));
  EXPECT_EQ(fromMemory.size(), 3 * perChat / 100);
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), 3 * (perChat - perChat / 100));

  // A new session, once every entry lies in the file.
  runTask(localDb->flush());
  settle(*repo);
  repo = makeRepository();
  EXPECT_EQ(idsOf(search(QStringLiteral("кот"))), fromMemory);
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), 3 * (perChat - perChat / 100));

  runTask(localDb->updateMessageSearchIndex("chat-b", "chat-b-100",
                                            localCopy("chat-b", "chat-b-100:search", "мышь исправлена")));
  runTask(localDb->updateMessageSearchIndex("chat-c", "chat-c-300", QStringLiteral("{\"n\":1}")));
  storeIndexed("chat-a", "chat-a-new", "кот новый", t0 + perChat);
  QStringList expected = fromMemory;
  expected.removeAll(QStringLiteral("chat-b-100 кот chat-b-100"));
  expected.removeAll(QStringLiteral("chat-c-300 кот chat-c-300"));
  expected.prepend(QStringLiteral("chat-a-new кот новый"));
  EXPECT_EQ(idsOf(search(QStringLiteral("кот"))), expected);
  EXPECT_EQ(search(QStringLiteral("мышь")).size(), 3 * (perChat - perChat / 100) + 1);
}

TEST_F(ChatsRepositorySearchTest, AShortQueryWithoutIndexedHitsDecryptsNothing) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeUnindexed("chat-a", "u1", envelopeOf("привет"), t0 + 1000);

  EXPECT_TRUE(search(QStringLiteral("пр")).isEmpty());
  settle(*repo);
  EXPECT_EQ(ChatsRepositoryTestAccess(*repo).cacheSize(), 0);
  EXPECT_FALSE(storedRow("chat-a", "u1").hasSearchIndex());
}

TEST_F(ChatsRepositorySearchTest, TheFallbackDecryptsRecentRowsAndGivesPollAndFileSnippets) {
  storeChat("chat-a", "Анна", std::nullopt, t0);
  storeChat("chat-b", "Борис", std::nullopt, t0);
  ParsedEnvelope poll;
  poll.body = QStringLiteral("Голосуем");
  poll.poll =
      PollEnvelope{QStringLiteral("Куда идём?"), {QStringLiteral("Кино"), QStringLiteral("Каток")}, {}};

  struct Case {
    QString chatId;
    QString id;
    QString envelope;
    QString sender;
    QString snippet;  // empty: no hit
    bool isFileHit;
  };
  const QString peer = QStringLiteral("peer");
  const QList<Case> cases{
      {"chat-a", "poll", MessageEnvelopeCodec::encodeV1(poll), peer, QStringLiteral("Опрос: Куда идём?"),
       false},
      {"chat-a", "doc", envelopeOf("[media:document] fileId:f1|e1|k:AAAA|m:text/plain|f:Каталог.txt"), peer,
       QStringLiteral("Файл: Каталог.txt"), true},
      {"chat-b", "text", envelopeOf("Купим КАТушку"), peer, QStringLiteral("Купим КАТушку"), false},
      {"chat-a", "notice", QStringLiteral("[system] Кат создан"), ChatsRepository::systemSenderId, QString(),
       false},
      {"chat-b", "other", envelopeOf("ничего"), peer, QString(), false},
  };
  qint64 at = t0;
  QList<ChatSearchHit> expected;
  for (const Case& c : cases) {
    at += 1000;
    storeUnindexed(c.chatId, c.id, c.envelope, at, c.sender);
    if (c.snippet.isEmpty()) continue;
    const QString title =
        c.chatId == QStringLiteral("chat-a") ? QStringLiteral("Анна") : QStringLiteral("Борис");
    expected.prepend(ChatSearchHit{c.chatId, title, c.snippet,
                                   QDateTime::fromMSecsSinceEpoch(at, Qt::LocalTime), c.isFileHit, c.id});
  }
  storeUnindexed("chat-a", "gone", envelopeOf("кат удалён"), at + 1000);
  runTask(localDb->deleteMessageForMe("chat-a", "gone"));

  EXPECT_EQ(search(QStringLiteral("КАТ")), expected);
  settle(*repo);
  // The entries written on the way serve the next search without decrypting.
  ASSERT_TRUE(waitUntil([&] { return storedRow("chat-a", "doc").hasSearchIndex(); }));
  ASSERT_TRUE(waitUntil([&] { return storedRow("chat-b", "text").hasSearchIndex(); }));
  EXPECT_EQ(snippets(search(QStringLiteral("катушку"))), QStringList{"Купим КАТушку"});
}

}  // namespace
}  // namespace lumex::test
