/*
 * Checks that stored local copies open the same way by every route: one by one through LocalCopy,
 * in batches of text, straight from the store's bytes, and in batches on a worker thread. Each
 * route gives one answer per job in job order, and a copy that does not open yields an empty entry
 * without disturbing its neighbours. The general route serves as the reference, and the byte route
 * is compared with it case by case. The last test covers the thread hop itself.
 */
#include "core/crypto/local_decrypt_batch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "base/json/json.h"
#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/local_copy.h"
#include "tests/support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

std::string described(const LocalDecryptBatchResult& results) {
  std::string text;
  for (const auto& entry : results) text += (entry ? entry->toStdString() : std::string("<none>")) + "|";
  return text;
}

// openStoredLocalCopies on (message id, copy) pairs, described as a batch
// result is.
std::string openedFromStore(const QByteArray& key, QByteArrayView idSuffix,
                            const QList<std::pair<QByteArray, QByteArray>>& copies) {
  std::vector<StoredLocalCopy> views;
  for (const auto& [messageId, stored] : copies) views.push_back({messageId, stored});
  // The suffix is added to each message id before opening: "m1" with ":search" opens what was
  // sealed for "m1:search". The chat id is fixed, so copies passed in must be sealed for "chat".
  const OpenedLocalCopies opened = openStoredLocalCopies(key, "chat", idSuffix, views);
  EXPECT_EQ(opened.lengths.size(), views.size());
  LocalDecryptBatchResult results;
  // The opened texts lie in one string, each followed by a NUL, and a negative length marks a copy
  // that did not open and takes no room. For "ab", a failure and an empty text the lengths are 2,
  // -1, 0, the string holds 4 characters, and this position goes 0, 3, 3, 4.
  qsizetype at = 0;
  for (const qsizetype length : opened.lengths) {
    if (length < 0) {
      results << std::nullopt;
      continue;
    }
    results << opened.texts.sliced(at, length);
    EXPECT_EQ(opened.texts.at(at + length), QChar(u'\0'));
    at += length + 1;
  }
  // The walk must end exactly at the end of the string; a leftover would mean that a failed copy
  // left characters behind or a length was wrong.
  EXPECT_EQ(at, opened.texts.size());
  return described(results);
}

}  // namespace

TEST(LocalDecryptBatch, OneEntryPerJobAndFailuresStayLocal) {
  const QByteArray key = secureRandomBytes(32);
  // m4 and m5 are sealed with the right key but for another chat and another message, so what
  // rejects them is the binding of chat and message id into the copy. m3 is a wire payload, which
  // this key does not concern.
  const LocalDecryptBatchInput batch{"chat",
                                     key,
                                     {
                                         {"m1", LocalCopy::seal(key, "chat", "m1", "первое")},
                                         {"m2", "[plain]второе"},
                                         {"m3", R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i","ct":"c"})"},
                                         {"m4", LocalCopy::seal(key, "other", "m4", "чужое")},
                                         {"m5", LocalCopy::seal(key, "chat", "m1", "not for m5")},
                                         {"m6", "not json"},
                                     }};
  EXPECT_EQ(described(batchDecryptLocalMessages(batch)), "первое|второе|<none>|<none>|<none>|<none>|");

  LocalDecryptBatchInput wrongKey = batch;
  // A valid key of the right length that sealed none of these: the plain copy still reads, because
  // it needs no key.
  wrongKey.keyBytes = secureRandomBytes(32);
  EXPECT_EQ(described(batchDecryptLocalMessages(wrongKey)), "<none>|второе|<none>|<none>|<none>|<none>|");
  LocalDecryptBatchInput shortKey = batch;
  // A key of 5 bytes must not throw or end the batch; it acts as a key that opens nothing.
  shortKey.keyBytes = QByteArray(5, 'k');
  EXPECT_EQ(described(batchDecryptLocalMessages(shortKey)), "<none>|второе|<none>|<none>|<none>|<none>|");

  // No jobs needs no usable key.
  EXPECT_TRUE(batchDecryptLocalMessages({"chat", QByteArray(), {}}).isEmpty());
}

TEST(LocalDecryptBatch, EveryShapeOfAStoredCopyReadsAsTheGeneralReaderReadsIt) {
  // The store's own copies are read without a JSON tree; any other shape of
  // the same JSON must answer the same, and anything that is not a copy none.
  const QByteArray key = secureRandomBytes(32);
  // The cases below are built from the parts of one real copy, so a difference in the answer comes
  // from the shape around them.
  const Json sealed = *parseJsonText(LocalCopy::seal(key, "chat", "m1", "текст 😀"));
  const QString n = textForm(sealed, "n");
  const QString c = textForm(sealed, "c");
  const QString m = textForm(sealed, "m");
  // The JSON is put together by hand because a JSON writer would not keep the blanks, repeated
  // names and broken endings the cases need.
  auto object = [](const QString& members) { return "{" + members + "}"; };
  auto member = [](const QString& name, const QString& value) {
    return "\"" + name + "\":\"" + value + "\"";
  };
  const QString nm = member("n", n);
  const QString cm = member("c", c);
  const QString mm = member("m", m);
  // Its first character written as a JSON escape.
  const QString escaped = QStringLiteral("\\u%1").arg(c[0].unicode(), 4, 16, QLatin1Char('0')) + c.mid(1);
  QString badTag = m;
  // Picks whichever of "A" and "B" is not there, so the tag surely changes. The third character
  // carries six full bits of data; in the last one before the padding a change could fall on
  // unused bits and decode to the same bytes.
  badTag[2] = badTag[2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    QString stored;
    bool opens;
  };
  // With a repeated name the last value counts, as in the general parser, so a wrong "c" is
  // harmless before the right one and fatal after it. "AAAA" decodes to 3 bytes, which is also why
  // it serves as the short nonce.
  const QList<Case> cases = {
      {"as the store writes it", object(cm + "," + mm + "," + nm), true},
      {"another order", object(nm + "," + mm + "," + cm), true},
      {"blanks between the parts", " \n{ " + nm + " ,\t" + cm + "\r\n, " + mm + " } ", true},
      {"an extra member", object(nm + "," + cm + "," + mm + "," + member("x", "y")), true},
      {"an extra member that is not text", object(nm + "," + cm + "," + mm + ",\"v\":1"), true},
      {"an escape in the base64", object(nm + "," + member("c", escaped) + "," + mm), true},
      {"blanks inside the base64 quotes", object(nm + "," + member("c", " " + c + " ") + "," + mm), true},
      {"a name given twice, the last one right", object(member("c", "AAAA") + "," + nm + "," + cm + "," + mm),
       true},
      {"a name given twice, the last one wrong", object(nm + "," + cm + "," + mm + "," + member("c", "AAAA")),
       false},
      {"a tag that does not match", object(nm + "," + cm + "," + member("m", badTag)), false},
      {"a short nonce", object(member("n", "AAAA") + "," + cm + "," + mm), false},
      {"no tag", object(nm + "," + cm), false},
      {"a number for the tag", object(nm + "," + cm + ",\"m\":5"), false},
      {"not base64", object(nm + "," + member("c", "%%%%") + "," + mm), false},
      {"text after the object", object(nm + "," + cm + "," + mm) + "x", false},
      {"an unclosed object", "{" + nm + "," + cm + "," + mm, false},
      {"an unclosed string", "{" + nm + "," + cm + ",\"m\":\"" + m, false},
      {"an array", "[" + nm + "]", false},
      {"empty", "", false},
      {"an empty object", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same stored text goes in under two ids, so each case also shows that opening for m1 does
    // not carry over to m2.
    const LocalDecryptBatchInput batch{"chat", key, {{"m1", c.stored}, {"m2", c.stored}}};
    const LocalDecryptBatchResult results = batchDecryptLocalMessages(batch);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], c.opens ? std::optional<QString>("текст 😀") : std::nullopt);
    // The same copy under another message id is not this message.
    EXPECT_EQ(results[1], std::nullopt);
    // The single-copy reader has to agree with the batch reader, whichever of its routes the batch
    // took.
    EXPECT_EQ(LocalCopy::open(key, "chat", "m1", c.stored), results[0]);
    // Straight from the store's bytes, the same answers.
    const QByteArray stored = c.stored.toUtf8();
    EXPECT_EQ(openedFromStore(key, "", {{"m1", stored}, {"m2", stored}}), described(results));
  }
}

// Copies read straight from the store's bytes answer as the text of the
// same bytes does: the store's own shape in ASCII without making text of it,
// anything else (other text, bytes that are not UTF-8, plain copies) through
// the text.
TEST(LocalDecryptBatch, CopiesReadFromTheStoresBytesAnswerAsTheirText) {
  const QByteArray key = secureRandomBytes(32);
  // Sealed under the full id "m1:search"; the text route below passes that id whole, the byte
  // route as "m1" plus a suffix.
  const QByteArray sealed = LocalCopy::seal(key, "chat", "m1:search", "найти 😀").toUtf8();
  const Json parts = *parseJsonText(QString::fromUtf8(sealed));
  auto part = [&parts](const char* name) { return textForm(parts, name).toUtf8(); };
  // Left without its closing brace, so a case can add a member, a blank or stray bytes before or
  // after the end of the object.
  const QByteArray flat =
      "{\"n\":\"" + part("n") + "\",\"c\":\"" + part("c") + "\",\"m\":\"" + part("m") + "\"";
  struct Case {
    const char* name;
    QByteArray stored;
    const char* expected;
  };
  // Bytes that are not UTF-8 become U+FFFD, which does no harm in an ignored member but spoils
  // base64 or trailing space. The case with "\xd0" replaces the byte at index 12, the seventh
  // character of the nonce, as the opening takes 6 bytes. In the plain copy "\xff" and "b" are
  // separate literals because "b" would otherwise be read as another hex digit.
  const QList<Case> cases{
      {"as the store writes it", sealed, "найти 😀|"},
      // Near the store's own shape: read by the general flat reader.
      {"a blank after the object", flat + "} ", "найти 😀|"},
      {"an escaped quote in the tag",
       "{\"n\":\"" + part("n") + "\",\"c\":\"" + part("c") + "\",\"m\":\"\\\"" + part("m") + "\"}",
       "<none>|"},
      {"a ciphertext that is not base64",
       "{\"n\":\"" + part("n") + "\",\"c\":\"%%%%\",\"m\":\"" + part("m") + "\"}", "<none>|"},
      {"the tag repeated after the object's end", flat + "}\"}", "<none>|"},
      {"an extra member with Cyrillic text", flat + ",\"x\":\"ключ\"}", "найти 😀|"},
      {"Cyrillic text as the name of an extra member", flat + ",\"ключ\":\"x\"}", "найти 😀|"},
      {"an extra member whose bytes are not UTF-8", flat + ",\"x\":\"\xff\xfe\"}", "найти 😀|"},
      {"bytes that are not UTF-8 after the object", flat + "}\xc3", "<none>|"},
      {"a no-break space before the object", "\xc2\xa0" + flat + "}", "<none>|"},
      {"a plain copy", "[plain]простой текст", "простой текст|"},
      {"a plain copy that is empty", "[plain]", "|"},
      {"a plain copy with a byte-order mark", "[plain]\xef\xbb\xbftext", "\xef\xbb\xbftext|"},
      {"a plain copy whose bytes are not UTF-8",
       "[plain]a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b|"},
      {"a copy that is not UTF-8 inside its base64", flat.left(12) + "\xd0" + flat.mid(13) + "}", "<none>|"},
      {"another copy's message id", LocalCopy::seal(key, "chat", "m2:search", "x").toUtf8(), "<none>|"},
      {"empty", "", "<none>|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = QString::fromUtf8(c.stored);
    const std::string asText = described(batchDecryptLocalMessages({"chat", key, {{"m1:search", text}}}));
    // The text route is checked against the literal first, so the comparison of the two routes
    // below cannot pass by both being wrong in the same way.
    EXPECT_EQ(asText, c.expected);
    EXPECT_EQ(openedFromStore(key, ":search", {{"m1", c.stored}}), asText);
  }
  // A key that is not 32 bytes opens nothing but plain copies.
  EXPECT_EQ(openedFromStore("short", ":search", {{"m1", sealed}, {"m2", "[plain]p"}}), "<none>|p|");
}

TEST(LocalDecryptBatch, BackgroundRunAnswersEveryBatchInOrder) {
  const QByteArray keyA = secureRandomBytes(32);
  const QByteArray keyB = secureRandomBytes(32);
  // The first batch is empty and must still take its place in the results. The second job of "B"
  // is a copy from "A", which fails there although it opens one batch earlier.
  QList<LocalDecryptBatchInput> batches = {
      {"empty", QByteArray(), {}},
      {"A",
       keyA,
       {{"1", LocalCopy::seal(keyA, "A", "1", "a1")}, {"2", LocalCopy::seal(keyA, "A", "2", "a2")}}},
      {"B",
       keyB,
       {{"1", LocalCopy::seal(keyB, "B", "1", "b1")}, {"2", LocalCopy::seal(keyA, "A", "2", "a2")}}},
  };
  const auto results = runTask(decryptLocalChatsInBackground(batches));
  ASSERT_EQ(results.size(), 3);
  EXPECT_TRUE(results[0].isEmpty());
  EXPECT_EQ(described(results[1]), "a1|a2|");
  EXPECT_EQ(described(results[2]), "b1|<none>|");
  // The caller's own copy of the input is untouched by the worker.
  EXPECT_EQ(results, batchDecryptLocalChats(batches));
}

TEST(BackgroundWorker, RunsTheJobOffTheEventLoopThreadAndResumesOnIt) {
  QThread* const uiThread = QCoreApplication::instance()->thread();
  // Asserted because the comparisons below mean nothing unless the test itself runs on the
  // application's thread.
  ASSERT_EQ(QThread::currentThread(), uiThread);
  auto probe = []() -> QCoro::Task<std::pair<QThread*, QThread*>> {
    const auto current = [] { return QThread::currentThread(); };
    // The job reports the thread it runs on, while the call on the next line is evaluated after
    // the coroutine has resumed. Code after such an await can therefore go on using objects bound
    // to the event loop's thread.
    QThread* worker = co_await runInBackground(current);
    co_return std::make_pair(worker, QThread::currentThread());
  };
  const auto [workerThread, resumedOn] = runTask(probe());
  EXPECT_NE(workerThread, uiThread);
  EXPECT_EQ(resumedOn, uiThread);
}
