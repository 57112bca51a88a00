// Rows whose texts stay in the file they were read from: read back exactly,
// whatever replaces the file's name, copied into the next file by the writer
// and moved over to it afterwards, and a damaged file never crashes a read.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <thread>
#include <vector>

#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chat_reader.h"
#include "features/chats/data/local_chat_writer.h"
#include "features/chats/data/local_message_table.h"
#include "local_store_support.h"

using namespace lumex;
using lumex::test::message;

namespace {

const QByteArray kKey(32, 'k');

LocalMessageRecord row(const QString& chatId, const QString& id, qint64 createdAtMillis,
                       const QString& ciphertext, std::optional<QString> searchIndex = std::nullopt) {
  LocalMessageRecord record = message(chatId, id, createdAtMillis);
  record.ciphertext = ciphertext;
  record.searchIndex = std::move(searchIndex);
  return record;
}

LocalMessageTable tableOf(const QList<LocalMessageRecord>& records) {
  LocalMessageTable table;
  for (const LocalMessageRecord& record : records) table.append(record);
  return table;
}

LocalMessageTable load(const QString& path) {
  auto read = LocalChatFile::readFile(path, kKey);
  EXPECT_TRUE(read.document);
  if (!read.document) return {};
  return std::move(*read.document->messages);
}

qint64 positionOf(const LocalMessageTable& table, const QString& id) {
  const LocalMessageRows& rows = table.rows();
  for (qint64 position = 0; position < rows.positions(); ++position) {
    if (rows.live(position) && rows.id(position) == id.toUtf8()) return position;
  }
  return -1;
}

bool inFile(const LocalMessageTable& table, const QString& id) {
  return table.rows().ciphertext(positionOf(table, id)).span.has_value();
}

// A few rows in two chats, with and without search entries.
QList<LocalMessageRecord> someRows(int count, const QString& tag) {
  QList<LocalMessageRecord> rows;
  for (int i = 0; i < count; ++i) {
    rows.append(
        row(i % 2 ? "b" : "a", QString("m%1").arg(i), 1000 + i,
            QString(R"({"n":"%1","c":"%2-%3"})").arg(i).arg(tag).arg(QString(i % 7 + 1, 'z')),
            i % 3 ? std::optional<QString>(QString("entry \"%1\" %2").arg(i).arg(tag)) : std::nullopt));
  }
  return rows;
}

// Each entry as "id:entry", in order.
QStringList entryTexts(const LocalSearchEntries& entries) {
  QStringList out;
  for (qsizetype i = 0; i < entries.size(); ++i)
    out.append(QString::fromUtf8(entries.messageId(i)) + ":" + QString::fromUtf8(entries.entry(i)));
  return out;
}

}  // namespace

TEST(LocalMessageFile, TextsStayInTheFileAndReadBackExactly) {
  struct Case {
    const char* name;
    QString ciphertext;
    std::optional<QString> searchIndex;
  };
  const QString longText(300'000, QLatin1Char('q'));  // longer than a piece the reader decrypts
  QList<Case> cases = {
      {"plain", "[plain]hello", std::nullopt},
      {"empty texts", "", QString()},
      {"quotes and backslashes", R"({"n":"a\"b","c":"\\d"})", QString(R"(\"q\" \\)")},
      {"control characters", QString("\b\f\n\r\t") + QChar(1) + QChar(0x1f) + QChar(0x7f), QString("\n")},
      {"unicode", "юникод ✓ 😀", QString("поиск")},
      {"a long text", longText, longText},
  };
  // Escapes and UTF-8 at every place in and across the sixteen or eight
  // bytes the reader takes at once.
  for (int at = 0; at <= 33; ++at) {
    const QString text = QString(at, QLatin1Char('x')) + "\"\\\t" + QString(at % 17, QLatin1Char('y')) + "ё" +
                         QChar(1) + QString(33 - at, QLatin1Char('z')) + "\"";
    cases.append({"escapes at every place", text, text});
  }
  QList<LocalMessageRecord> records;
  for (int i = 0; i < cases.size(); ++i)
    records.append(row("c", QString("m%1").arg(i), i, cases[i].ciphertext, cases[i].searchIndex));

  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  LocalChatFile::writeDocument(path, {}, tableOf(records).rows(), kKey);
  const LocalMessageTable table = load(path);
  EXPECT_EQ(table.toList(), records);
  for (int i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const QString id = QString("m%1").arg(i);
    EXPECT_EQ(table.find("c", id), records[i]);
    if (cases[i].ciphertext != longText) {
      EXPECT_TRUE(inFile(table, id));
    }
  }
  EXPECT_EQ(table.listNewest("c", 2), records.mid(records.size() - 2));
  // The search entries, read from the file together, read the same.
  const LocalSearchEntries entries = table.listSearchEntries("c");
  QStringList expected;
  for (auto record = records.crbegin(); record != records.crend(); ++record) {
    if (record->searchIndex && !record->searchIndex->isEmpty())
      expected.append(record->id + ":" + *record->searchIndex);
  }
  EXPECT_EQ(entryTexts(entries), expected);
}

// Another writer's escapes (here "\/" and "\u0041") are read right but have
// no place in the file to read from: those texts stay in memory, and the
// next write gives them this writer's form.
TEST(LocalMessageFile, TextsEscapedOtherwiseAreKeptInMemory) {
  const QByteArray document =
      R"({"v":1,"chats":[],"messages":[)"
      R"({"id":"m1","chat_id":"c","sender_id":"u","ciphertext":"a\/b\u0041","created_at_millis":1,"search_index":"s"},)"
      R"({"id":"m2","chat_id":"c","sender_id":"u","ciphertext":"plain","created_at_millis":2,"search_index":null}]})";
  auto parsed = LocalChatReader::parse(document);
  ASSERT_TRUE(parsed);
  const LocalMessageTable& table = *parsed->messages;
  EXPECT_EQ(table.find("c", "m1")->ciphertext, "a/bA");
  EXPECT_EQ(table.find("c", "m1")->searchIndex, "s");
  EXPECT_FALSE(inFile(table, "m1"));
  EXPECT_TRUE(inFile(table, "m2"));
  EXPECT_TRUE(table.rows().searchEntry(positionOf(table, "m1"))->span);

  QByteArray again;
  LocalChatWriter::serialize({}, table.rows(), [&](QByteArrayView piece) { again.append(piece); });
  EXPECT_TRUE(again.contains(R"("ciphertext":"a/bA")"));
  EXPECT_EQ(LocalChatReader::parse(again)->messages->toList(), table.toList());
}

// Every write is a new file renamed over the name: rows loaded before still
// read the file they were loaded from, even once its name is gone.
TEST(LocalMessageFile, RowsReadTheirOwnFileAfterAnotherIsRenamedOverIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  const QList<LocalMessageRecord> ours = someRows(40, "ours");
  LocalChatFile::writeDocument(path, {}, tableOf(ours).rows(), kKey);
  const LocalMessageTable table = load(path);

  // Another copy of the app writes its own rows under the same name.
  LocalChatFile::writeDocument(path, {}, tableOf(someRows(40, "theirs")).rows(), kKey);
  EXPECT_EQ(table.toList(), ours);
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(table.toList(), ours);
  EXPECT_EQ(table.listNewest("b", 3), QList<LocalMessageRecord>({ours[35], ours[37], ours[39]}));
}

// The writer copies the texts that are in the file into the new one; once
// it is written, the rows that did not change read from the new file, their
// memory goes, and the old file is let go. A row changed while the write ran
// keeps its newer text.
TEST(LocalMessageFile, AWriteCopiesFileTextsAndTheTableMovesToTheNewFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  LocalChatFile::writeDocument(path, {}, tableOf(someRows(60, "v1")).rows(), kKey);
  LocalMessageTable table = load(path);
  const std::weak_ptr<const LocalMessageFile> loadedFile = table.rows().file()->file;

  table.replace("a", "m4", row("a", "m4", 1004, "changed before", QString("e4")));
  table.append(row("a", "new", 5000, "added", std::nullopt));
  EXPECT_FALSE(inFile(table, "m4"));
  auto snapshot = std::make_unique<LocalMessageRows>(table.rows());
  const QList<LocalMessageRecord> written = table.toList();
  const LocalWrittenFile file = LocalChatFile::writeDocument(path, {}, *snapshot, kKey);
  // While the write ran.
  table.replace("b", "m7", row("b", "m7", 1007, "changed during", std::nullopt));
  const QList<LocalMessageRecord> current = table.toList();

  snapshot.reset();
  table.adoptWrittenFile(file);
  EXPECT_EQ(table.toList(), current);
  EXPECT_TRUE(inFile(table, "m4"));
  EXPECT_TRUE(inFile(table, "new"));
  EXPECT_TRUE(inFile(table, "m1"));
  EXPECT_FALSE(inFile(table, "m7"));
  EXPECT_TRUE(loadedFile.expired());
  EXPECT_EQ(load(path).toList(), written);

  // The next write copies from the file the table moved to.
  const LocalWrittenFile next = LocalChatFile::writeDocument(path, {}, table.rows(), kKey);
  table.adoptWrittenFile(next);
  EXPECT_TRUE(inFile(table, "m7"));
  EXPECT_EQ(load(path).toList(), current);
  EXPECT_EQ(table.toList(), current);
}

// A compaction renumbers the rows: a write of the rows before it cannot be
// taken over, and the rows go on reading the file they have.
TEST(LocalMessageFile, AWriteOfRowsSinceCompactedChangesNothing) {
  QList<LocalMessageRecord> records;
  for (int i = 0; i < 5000; ++i)
    records.append(row(i < 4500 ? "gone" : "kept", QString("m%1").arg(i), i, "x"));
  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  LocalChatFile::writeDocument(path, {}, tableOf(records).rows(), kKey);
  LocalMessageTable table = load(path);
  const LocalWrittenFile file = LocalChatFile::writeDocument(path, {}, table.rows(), kKey);
  EXPECT_EQ(table.removeChat("gone"), 4500);
  table.adoptWrittenFile(file);
  EXPECT_EQ(table.toList(), records.mid(4500));
  EXPECT_NE(table.rows().file(), file.spans);
}

// The file is changed in place under the rows (nothing of the app does
// that): what cannot be read back reads as an empty text, never a crash, and
// a write of the rows still makes a file that loads.
TEST(LocalMessageFile, ADamagedFileReadsAsEmptyTextsAndWritesALoadableFile) {
  struct Case {
    const char* name;
    std::function<void(QFile&)> damage;
  };
  QList<Case> cases = {
      {"cut short", [](QFile& file) { file.resize(file.size() / 2); }},
      {"overwritten",
       [](QFile& file) {
         file.seek(file.size() / 2);
         file.write(QByteArray(4096, '\0'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("file.enc");
    const QList<LocalMessageRecord> records = someRows(200, "v1");
    LocalChatFile::writeDocument(path, {}, tableOf(records).rows(), kKey);
    const LocalMessageTable table = load(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    c.damage(file);
    file.close();

    const QList<LocalMessageRecord> read = table.toList();
    ASSERT_EQ(read.size(), records.size());
    EXPECT_EQ(read.first(), records.first());
    int emptied = 0;
    for (qsizetype i = 0; i < read.size(); ++i) {
      if (read[i] == records[i]) continue;
      ++emptied;
      // Only the texts in the damaged part, and only as empty.
      EXPECT_TRUE(read[i].ciphertext.isEmpty() || read[i].searchIndex == QString()) << i;
    }
    EXPECT_GT(emptied, 0);

    const QString copy = dir.filePath("copy.enc");
    LocalChatFile::writeDocument(copy, {}, table.rows(), kKey);
    EXPECT_EQ(load(copy).toList(), read);
  }
}

TEST(LocalMessageFile, SearchEntriesReadFromTheFileAloneOrTogether) {
  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  const QList<LocalMessageRecord> records = someRows(300, "v1");
  LocalChatFile::writeDocument(path, {}, tableOf(records).rows(), kKey);
  LocalMessageTable table = load(path);
  table.replace("a", "m2", row("a", "m2", 1002, "in memory", QString("memory entry")));
  auto expected = [&](const QString& chatId) {
    QStringList out;
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
      if (it->chatId != chatId || !it->hasSearchIndex()) continue;
      out.append(it->id == "m2" ? QString("m2:memory entry") : it->id + ":" + *it->searchIndex);
    }
    return out;
  };
  const LocalSearchEntries alone = table.listSearchEntries("a");
  const LocalSearchEntries a = table.listSearchEntries("a");
  const LocalSearchEntries b = table.listSearchEntries("b");
  // The entries outlive the file's name, and the table moving on.
  table.adoptWrittenFile(LocalChatFile::writeDocument(path, {}, table.rows(), kKey));
  ASSERT_TRUE(QFile::remove(path));
  LocalSearchEntries::load({&a, &b});
  EXPECT_EQ(entryTexts(a), expected("a"));
  EXPECT_EQ(entryTexts(b), expected("b"));
  EXPECT_EQ(entryTexts(alone), expected("a"));
  EXPECT_EQ(entryTexts(table.listSearchEntries("b")), expected("b"));
}

// A read shared out in parts, read side by side on threads of their own,
// gives every entry the text a read in one piece gives it, escapes and
// letters beyond ASCII at any place of the text included.
TEST(LocalMessageFile, SearchEntriesReadInPartsSideBySideReadAsInOnePiece) {
  QTemporaryDir dir;
  const QString path = dir.filePath("file.enc");
  QList<LocalMessageRecord> records;
  for (int i = 0; i < 20'000; ++i) {
    const QString entry =
        QString(i % 5, QLatin1Char('x')) + QString("\"%1\" поиск\t\\ ✓ %2").arg(i).arg(QString(i % 11, 'y'));
    records.append(row(i % 3 ? "a" : "b", QString("m%1").arg(i), 1000 + i, "[plain]x", entry));
  }
  LocalChatFile::writeDocument(path, {}, tableOf(records).rows(), kKey);
  const LocalMessageTable table = load(path);
  const LocalSearchEntries oneA = table.listSearchEntries("a");
  const LocalSearchEntries oneB = table.listSearchEntries("b");
  LocalSearchEntries::load({&oneA, &oneB});
  const LocalSearchEntries a = table.listSearchEntries("a");
  const LocalSearchEntries b = table.listSearchEntries("b");
  LocalSearchEntries::Read read({&a, &b}, 4);
  ASSERT_GT(read.parts(), 1u);
  std::vector<std::thread> threads;
  for (size_t part = 0; part < read.parts(); ++part)
    threads.emplace_back([&read, part] { read.readPart(part); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(a.isLoaded());
  read.finish();
  ASSERT_TRUE(a.isLoaded() && b.isLoaded());
  EXPECT_EQ(entryTexts(a), entryTexts(oneA));
  EXPECT_EQ(entryTexts(b), entryTexts(oneB));
  EXPECT_EQ(entryTexts(a).size() + entryTexts(b).size(), records.size());
  EXPECT_EQ(entryTexts(a).front(), "m19999:" + *records.back().searchIndex);
}

// Any range of the sealed bytes decrypts on its own to the same plaintext.
TEST(LocalMessageFile, RangesOfTheFileDecryptAtAnyOffset) {
  QByteArray plaintext(1000, Qt::Uninitialized);
  for (int i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<char>(i * 7 + 3);
  const LocalMessageFile file(LocalChatFile::encrypt(plaintext, kKey), kKey);
  LocalMessageFile::Reader reader(file);
  const QList<std::pair<qint64, qsizetype>> ranges = {{0, 1000}, {1, 15},  {15, 2},   {16, 16},
                                                      {17, 100}, {999, 1}, {1000, 0}, {500, 333}};
  for (const auto& [offset, size] : ranges) {
    QByteArray out(size, Qt::Uninitialized);
    ASSERT_TRUE(reader.read(offset, size, out.data())) << offset;
    EXPECT_EQ(out, plaintext.mid(offset, size)) << offset;
  }
  char byte = 0;
  EXPECT_FALSE(reader.read(1000, 1, &byte));
  EXPECT_FALSE(reader.read(-1, 1, &byte));
}
