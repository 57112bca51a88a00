/*
 * Checks the streaming writer and the event-based reader of the chat document against the
 * tree-based code in LocalChatFile, which serves as the reference. Rows chosen to be hard to
 * encode go through both writers and must give the same bytes; a list of well-formed and malformed
 * texts goes through both readers and must give the same rows or the same refusal. The remaining
 * tests cover the limits on nesting and field size, and reading the chats at the head of a file
 * without its messages.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <limits>

#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chat_reader.h"
#include "features/chats/data/local_chat_writer.h"
#include "local_store_support.h"

using namespace lumex;
using lumex::test::message;

namespace {

const QByteArray kStreamKey = LocalChatFile::keyFromPassphrase(QStringLiteral("stream"));

// The messages are held in a table and not a list because the writers take its rows(), which can
// contain the empty slot left by a removal.
struct Rows {
  QList<LocalChatRecord> chats;
  LocalMessageTable messages;
};

// Texts that need every escape form, non-ASCII and the extremes of numbers.
Rows awkwardRows() {
  Rows rows;
  // Quotes, both slashes and control characters need different escape forms, and the smallest
  // 64-bit time tests the number output.
  rows.chats.append({"c1", QString("Чат \"один\" \\ /\n\t\x01\x1f\x7f"), true, false, std::nullopt,
                     std::numeric_limits<qint64>::min()});
  // Empty strings are valid values: this preview is "", while the one above is missing, and the
  // two must stay distinct in the file.
  rows.chats.append({"", "", false, true, QString(""), std::numeric_limits<qint64>::max()});
  rows.chats.append({"c3", QString::fromUtf8("😀 ünï \u2028"), false, false, QString("p\r\b\f"), -1});
  for (int i = 0; i < 300; ++i) {
    // Odd rows go to c1 and even ones to c3, with times that fall as i rises, so the stored order
    // is not the order of time.
    auto row = message(i % 2 ? "c1" : "c3", QString("m%1").arg(i), 1000 - i, i % 5 ? "u1" : "system");
    // Appends up to 36 control characters between 0x10 and 0x1f. For i = 40 that is three of 0x18,
    // since 40 % 37 is 3 and 40 % 16 is 8.
    row.ciphertext = QString::fromUtf8("[plain]{\"t\":\"тест\\n\"}") + QString(i % 37, QChar(0x10 + i % 16));
    // Cycles through no entry, an empty entry and a filled one.
    row.searchIndex = i % 3 == 0 ? std::nullopt : std::optional<QString>(i % 3 == 1 ? "" : "idx");
    row.isDeletedForMe = i % 7 == 0;
    row.isDeletedForAll = i % 11 == 0;
    rows.messages.append(row);
  }
  rows.messages.removeById("m5");  // an empty slot is skipped
  return rows;
}

QByteArray streamed(const Rows& rows, qsizetype pieceBytes) {
  QByteArray out;
  // A view does not own its bytes, so the sink copies each piece before it returns.
  LocalChatWriter::serialize(
      rows.chats, rows.messages.rows(), [&](QByteArrayView piece) { out.append(piece); }, pieceBytes);
  return out;
}

}  // namespace

TEST(LocalChatStream, TheStreamedDocumentIsByteIdenticalToTheTreeWriter) {
  const Rows rows = awkwardRows();
  const QByteArray oracle = LocalChatFile::serialize(rows.chats, rows.messages.rows());
  // Pieces of 1 and 7 bytes can cut through an escape or a multi-byte character; 4096 and 1 MiB
  // cover ordinary buffers. The size must not affect the joined result.
  for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), qsizetype(1) << 20}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(streamed(rows, piece), oracle);
  }
  Rows empty;
  EXPECT_EQ(streamed(empty, 64), LocalChatFile::serialize({}, {}));
  EXPECT_EQ(streamed(empty, 64), R"({"v":1,"chats":[],"messages":[]})");

  QByteArray file;
  // The streamed encryption is opened with the ordinary decrypt, which shows that both use the
  // same file layout.
  LocalChatWriter::encrypt(rows.chats, rows.messages.rows(), kStreamKey,
                           [&](QByteArrayView piece) { file.append(piece); });
  EXPECT_EQ(LocalChatFile::decrypt(file, kStreamKey), oracle);
}

TEST(LocalChatStream, AWrittenFileReadsBackTheSameRows) {
  const Rows rows = awkwardRows();
  QTemporaryDir dir;
  const QString path = LocalChatFile::pathForUser(dir.path(), "u1");
  LocalChatFile::writeDocument(path, rows.chats, rows.messages.rows(), kStreamKey);
  const auto read = LocalChatFile::readFile(path, kStreamKey);
  ASSERT_TRUE(read.document);
  EXPECT_EQ(read.document->chats, rows.chats);
  // Compares the rows in their stored order. The slot emptied by removing m5 is absent from both
  // sides, which leaves 299 rows.
  EXPECT_EQ(read.document->messages->toList(), rows.messages.toList());
  EXPECT_EQ(read.document->messages->listWithoutSearchIndex("c1", 1000),
            rows.messages.listWithoutSearchIndex("c1", 1000));

  // A flipped byte anywhere fails authentication: no rows at all.
  QByteArray bytes = lumex::test::readAll(path);
  // XOR with 1 changes the byte whatever its value was; plain assignment could happen to write the
  // same value.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  const auto altered = LocalChatFile::decode(bytes, kStreamKey);
  EXPECT_FALSE(altered.document);
  EXPECT_EQ(altered.failure, LocalChatFile::ReadFailure::authentication);
}

// The reader that builds no tree answers what the tree reader does, for
// documents of every shape the file might hold.
TEST(LocalChatStream, TheEventReaderAgreesWithTheTreeReader) {
  // The samples cover loosely typed fields, containers where plain values belong, repeated keys,
  // numbers outside the 64-bit signed range, rows of the wrong kind, nested look-alike keys, a top
  // level that is not an object, and text that is cut short, followed by more, or not UTF-8.
  const char* const documents[] = {
      R"({"v":1,"chats":[{"id":"c","title":"t","is_group":1}]})",
      R"({"chats":[{"id":5,"title":null,"is_group":"true","is_channel":1.0,"last_message_preview":7,)"
      R"("updated_at_millis":1.9e3},"junk",[1,2],{"id":"d","updated_at_millis":-2.5}]})",
      R"({"messages":[{"id":"m","chat_id":"c","sender_id":"u","ciphertext":"x","created_at_millis":12,)"
      R"("is_deleted_for_me":"true","is_deleted_for_all":1,"search_index":""}]})",
      R"({"messages":[{"id":{"a":[1,{"b":null}],"c":true},"chat_id":[1.5,"s"],"ciphertext":{},)"
      R"("created_at_millis":[1],"is_deleted_for_me":{"x":1},"search_index":[1],"extra":{"deep":[[[]]]}}]})",
      R"({"messages":[{"id":"m","created_at_millis":18446744073709551615},{"id":"n","created_at_millis":-1e300}]})",
      R"({"chats":[{"id":"a"}],"chats":[{"id":"b"}],"messages":[{"id":"m"}],"messages":5})",
      R"({"chats":{"id":"a"},"messages":[null,true,1,"s",[{"id":"inner"}]]})",
      R"({"id":"a","id":"b","chats":[{"id":"a","id":"b","title":"x","title":1}]})",
      R"({"other":[{"id":"m"}],"messages":[{"id":"ok","chat_id":"c"}],"v":[{"chats":[{"id":"no"}]}]})",
      R"(  {"messages":[{"id":"\u00e9\ud83d\ude00\n","sender_id":"system"}]}  )",
      R"([{"chats":[{"id":"a"}]}])",
      R"("text")",
      R"(null)",
      R"({"chats":[})",
      R"({"chats":[]} {})",
      "{\"chats\":[{\"id\":\"\xff\"}]}",
      "",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    const auto tree = parseJson(QByteArray(text));
    // The tree side has two steps, parsing and the check for an object, and failing either gives
    // no document. The event reader must give that same answer in one pass.
    const auto expected =
        tree && tree->is_object() ? std::optional(LocalChatFile::documentFromJson(*tree)) : std::nullopt;
    const auto actual = LocalChatReader::parse(QByteArray(text));
    // Both refusing counts as agreement, and the rows are compared only when both sides gave a
    // document.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!actual) continue;
    EXPECT_EQ(actual->chats, expected->chats);
    EXPECT_EQ(actual->messages->toList(), expected->messages->toList());
    EXPECT_EQ(actual->messages->chatIdsMissingSearchIndex(5),
              expected->messages->chatIdsMissingSearchIndex(5));
  }
}

TEST(LocalChatStream, NestingBeyondTheLimitIsMalformedAndNeverCrashes) {
  // The document object is level 1, the messages array level 2 and the row level 3, so depth
  // counts the levels inside the ciphertext field.
  auto nested = [](int depth) {
    return QByteArray(R"({"messages":[{"id":"m","ciphertext":)") + QByteArray(depth, '[') +
           QByteArray(depth, ']') + "}]}";
  };
  // The row is level 3, so its field may nest up to the limit.
  const auto within = LocalChatReader::parse(nested(LocalChatReader::maxNesting - 3));
  ASSERT_TRUE(within);
  EXPECT_EQ(within->messages->size(), 1);
  // One level more than the case above crosses the limit.
  EXPECT_FALSE(LocalChatReader::parse(nested(LocalChatReader::maxNesting - 2)));
  EXPECT_FALSE(LocalChatReader::parse(nested(100'000)));
  // These braces are malformed from the second one on, since an object must start with a key or
  // end.
  EXPECT_FALSE(LocalChatReader::parse(QByteArray(100'000, '{')));
  // A field given as a huge container is refused rather than built.
  QByteArray wide = R"({"messages":[{"id":{)";
  // The loop includes its upper bound, so the object has one member more than the limit allows.
  for (int i = 0; i <= LocalChatReader::maxFieldValues; ++i) wide += "\"k" + QByteArray::number(i) + "\":0,";
  // Without the trailing comma the JSON is well formed, so the size alone can be the reason for
  // refusing it.
  wide.chop(1);
  EXPECT_FALSE(LocalChatReader::parse(wide + "}}]}"));

  // The deep text is sealed with the right key, so it passes authentication and the failure has to
  // be reported as notJson.
  const auto sealed = LocalChatFile::encrypt(nested(100'000), kStreamKey);
  EXPECT_EQ(LocalChatFile::decode(sealed, kStreamKey).failure, LocalChatFile::ReadFailure::notJson);
}

// The chat records ahead of the messages read without the rest of the file:
// what follows them, even malformed or cut off, is never looked at.
TEST(LocalChatStream, TheChatsAheadReadWithoutTheMessages) {
  // Used as a chat's id this goes too deep, because the three levels around the field count as
  // well.
  const QByteArray deep =
      QByteArray(LocalChatReader::maxNesting, '[') + QByteArray(LocalChatReader::maxNesting, ']');
  // An empty list means the chats were read and there were none; nullopt means they could not be
  // read ahead. That happens when messages come first, when the chats array does not end properly,
  // or when "chats" is not a key of the top-level object. The explicit length 3 keeps the zero
  // byte in the binary tail.
  const std::pair<QByteArray, std::optional<QStringList>> cases[] = {
      {R"({"v":1,"chats":[{"id":"a"},{"id":"b"}],"messages":[{"id":"m"}]})", QStringList{"a", "b"}},
      {R"({"v":1,"chats":[{"id":"a"}],"messages":[{"id":"m","cipher)", QStringList{"a"}},
      {QByteArray(R"({"chats":[],"messages":)") + QByteArray("\xff\0\x01", 3), QStringList{}},
      {R"({"messages":[],"chats":[{"id":"a"}]})", std::nullopt},
      {R"({"v":1,"messages":[{"id":"m"}]})", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"({"chats":[{"id":"a"})", std::nullopt},
      {R"({"chats":[{"id":"a"},})", std::nullopt},
      {R"([{"chats":[{"id":"a"}]}])", std::nullopt},
      {R"({"v":{"chats":[{"id":"a"}]}})", std::nullopt},
      {QByteArray(R"({"chats":[{"id":)") + deep + "}]}", std::nullopt},
      {QByteArray(100'000, '{'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ids] : cases) {
    // Shortened because one of the samples is 100,000 bytes long.
    SCOPED_TRACE(text.left(80).toStdString());
    const auto chats = LocalChatReader::parseChats(text);
    ASSERT_EQ(chats.has_value(), ids.has_value());
    if (!chats) continue;
    QStringList read;
    for (const LocalChatRecord& chat : *chats) read.append(chat.id);
    EXPECT_EQ(read, *ids);
  }

  // From a file: the head decrypts without the tag, so a damaged tail that
  // fails the whole read still gives the chats; the wrong key gives none.
  const Rows rows = awkwardRows();
  QTemporaryDir dir;
  const QString path = LocalChatFile::pathForUser(dir.path(), "u1");
  LocalChatFile::writeDocument(path, rows.chats, rows.messages.rows(), kStreamKey);
  auto readChats = [&](const QByteArray& key) {
    QFile file(path);
    // ASSERT returns without a value, which a lambda with a result cannot do, so this one is an
    // EXPECT.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return LocalChatReader::readChats(file, file.size(), key);
  };
  EXPECT_EQ(readChats(kStreamKey), rows.chats);
  // With the tag unchecked, a wrong key is noticed because the bytes it yields do not parse as the
  // head of a document.
  EXPECT_EQ(readChats(LocalChatFile::keyFromPassphrase(QStringLiteral("other"))), std::nullopt);
  QByteArray bytes = lumex::test::readAll(path);
  // The tag takes up the end of the file, so this is the last byte of the encrypted text, far
  // behind the chats.
  const qsizetype last = bytes.size() - LocalChatFile::tagSize - 1;
  bytes[last] = static_cast<char>(bytes[last] ^ 1);
  LocalChatFile::writeAtomically(path, bytes);
  EXPECT_EQ(LocalChatFile::readFile(path, kStreamKey).failure, LocalChatFile::ReadFailure::authentication);
  EXPECT_EQ(readChats(kStreamKey), rows.chats);
  // One byte less than the nonce and the tag need together, so not even an empty document fits.
  LocalChatFile::writeAtomically(path, bytes.left(LocalChatFile::nonceSize + LocalChatFile::tagSize - 1));
  EXPECT_EQ(readChats(kStreamKey), std::nullopt);
}
