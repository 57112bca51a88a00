/*
 * Checks the message table by running the same random changes on it and on a plain list of rows,
 * then comparing each query's answer with a full scan of that list. Smaller tests pin down
 * repeated ids, snapshots held across later changes, and revision numbers. The table and the list
 * must be changed in step and in the same order, because stored order is compared too. Expected
 * and actual search entries are both turned into tuples, so a mismatch shows up as plain values.
 */
#include "features/chats/data/local_message_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "local_store_support.h"

using namespace lumex;
using lumex::test::message;

namespace {

// A search entry as text: message id, creation time, entry.
using SearchEntry = std::tuple<QString, qint64, QString>;

QList<SearchEntry> listed(const LocalSearchEntries& entries) {
  QList<SearchEntry> out;
  for (qsizetype i = 0; i < entries.size(); ++i)
    out.append({QString::fromUtf8(entries.messageId(i)), entries.createdAtMillis(i),
                QString::fromUtf8(entries.entry(i))});
  return out;
}

// The rows as a plain list, queried by scanning, as the indexes must answer.
struct ScanModel {
  // Kept in stored order, across all chats. Replacing a row must leave it in its place here, while
  // appending puts it last.
  QList<LocalMessageRecord> rows;

  QList<LocalMessageRecord> chat(const QString& chatId) const {
    QList<LocalMessageRecord> out;
    for (const auto& row : rows)
      if (row.chatId == chatId) out.append(row);
    // Oldest first. The sort is stable, so rows with equal times would stay in stored order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.createdAtMillis < b.createdAtMillis; });
    return out;
  }
  QList<LocalMessageRecord> newest(const QString& chatId, qsizetype limit,
                                   std::optional<qint64> before) const {
    QList<LocalMessageRecord> all;
    // The bound is exclusive: a row created exactly at `before` is left out.
    for (const auto& row : chat(chatId))
      if (!before || row.createdAtMillis < *before) all.append(row);
    // Takes the tail of an oldest-first list, so the result stays oldest first. With 80 rows and a
    // limit of 50 it starts at row 30; with fewer rows than the limit the start is held at 0 and
    // the whole list comes back.
    return all.mid(std::max<qsizetype>(0, all.size() - limit));
  }
  QList<LocalMessageRecord> newestFirst(const QString& chatId, bool withIndex, qsizetype limit) const {
    QList<LocalMessageRecord> all = chat(chatId);
    std::reverse(all.begin(), all.end());
    QList<LocalMessageRecord> out;
    // The limit counts matching rows, not scanned ones, so rows of the other kind don't use it up.
    for (const auto& row : all)
      if (row.isIndexable() && row.hasSearchIndex() == withIndex && out.size() < limit) out.append(row);
    return out;
  }
  QList<SearchEntry> searchEntries(const QString& chatId) const {
    QList<SearchEntry> out;
    // The huge limit stands for "no limit". Reading `*row.searchIndex` relies on hasSearchIndex()
    // being true only when the value is set.
    for (const auto& row : newestFirst(chatId, true, 1 << 30))
      out.append({row.id, row.createdAtMillis, *row.searchIndex});
    return out;
  }
  QList<LocalMessageRecord> after(const QString& chatId, qint64 afterMillis) const {
    QList<LocalMessageRecord> out;
    for (const auto& row : chat(chatId))
      if (row.createdAtMillis > afterMillis) out.append(row);
    return out;
  }
  static bool takes(const LocalMessageRecord& row, const LocalRowFilter& filter) {
    if (filter.visibleOnly && (row.isDeletedForMe || row.isDeletedForAll)) return false;
    // Inclusive, unlike the bound in newest(): a row created exactly at notAfterMillis is still
    // taken.
    if (filter.notAfterMillis && row.createdAtMillis > *filter.notAfterMillis) return false;
    return !filter.excludedSenders.contains(row.senderId);
  }
  std::optional<LocalMessageRecord> newestTaken(const QString& chatId, const LocalRowFilter& filter) const {
    std::optional<LocalMessageRecord> last;
    // Walks from oldest to newest and overwrites, so the last row taken is the newest; nothing is
    // returned when the filter takes none.
    for (const auto& row : chat(chatId))
      if (takes(row, filter)) last = row;
    return last;
  }
  qsizetype countAfter(const QString& chatId, qint64 afterMillis, const LocalRowFilter& filter) const {
    qsizetype count = 0;
    for (const auto& row : after(chatId, afterMillis))
      if (takes(row, filter)) ++count;
    return count;
  }
  QStringList missing(qsizetype limit) const {
    QStringList out;
    for (const auto& row : rows) {
      if (out.size() >= limit) break;
      // Chats come out once each, in the order of their first stored row that still lacks an
      // entry, not by time or by name.
      if (row.isIndexable() && !row.hasSearchIndex() && !out.contains(row.chatId)) out.append(row.chatId);
    }
    return out;
  }
};

}  // namespace

// Random changes with distinct times (ties have no defined order) must leave
// every query answering what a scan answers, and a chat's revision must move
// whenever its rows changed.
TEST(LocalMessageTable, IndexesAnswerLikeScans) {
  // The seed is fixed, so a failing step can be reached again by running the test once more.
  std::mt19937 random(20261214);
  LocalMessageTable table;
  ScanModel model;
  // Each chat's rows and revision at the last check.
  QHash<QString, std::pair<QList<LocalMessageRecord>, quint64>> seen;
  const QStringList chats{"a", "b", "c", "d", "e", "f", "g"};
  qint64 clock = 0;
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 6000; ++step) {
    const QString chat = chats.at(pick(chats.size()));
    const QString id = QStringLiteral("m%1").arg(pick(900));
    const int action = pick(100);
    if (action < 55) {
      // The clock grows by 1 to 3 per row and only the sign is random, so no two times are equal:
      // from 10, a step of 3 gives 13 or -13, and the next row is at least 14 away from zero.
      // Negative times put new rows at the old end of a chat as well.
      auto row = message(chat, id, (clock += 1 + pick(3)) * (pick(2) ? 1 : -1));
      row.senderId = pick(10) == 0 ? QStringLiteral("system") : QStringLiteral("u%1").arg(1 + pick(2));
      row.searchIndex = pick(3) == 0 ? std::optional<QString>(pick(2) ? "s" : "") : std::nullopt;
      // An id drawn again may belong to a row in another chat. Removing it everywhere first keeps
      // ids unique, and the new row goes to the end of the stored order in both the table and the
      // model.
      table.removeById(id);
      model.rows.removeIf([&](const auto& r) { return r.id == id; });
      table.append(row);
      model.rows.append(row);
    } else if (action < 85) {
      const auto found = table.find(chat, id);
      auto it = std::find_if(model.rows.begin(), model.rows.end(),
                             [&](const auto& r) { return r.chatId == chat && r.id == id; });
      ASSERT_EQ(found.has_value(), it != model.rows.end());
      // A miss also skips the checks below, even on a step that would have run them.
      if (!found) continue;
      LocalMessageRecord next = *found;
      // Id, chat and time stay the same, so only the row's flags and entry change and it must keep
      // its place in every order.
      next.isDeletedForMe = pick(4) == 0;
      next.isDeletedForAll = pick(6) == 0;
      next.searchIndex = pick(2) ? std::optional<QString>("x") : std::nullopt;
      table.replace(chat, id, next);
      *it = next;
    } else if (action < 88) {
      table.removeChat(chat);
      model.rows.removeIf([&](const auto& r) { return r.chatId == chat; });
    }
    // Comparing everything is slow, so it is done on every 97th step, starting with step 0.
    // Actions of 88 and above change nothing.
    if (step % 97 != 0) continue;
    SCOPED_TRACE(step);
    ASSERT_EQ(table.toList(), model.rows);
    EXPECT_EQ(table.chatIdsMissingSearchIndex(5), model.missing(5));
    for (const QString& c : chats) {
      EXPECT_EQ(table.listChat(c), model.chat(c));
      EXPECT_EQ(table.countChat(c), model.chat(c).size());
      EXPECT_EQ(table.listNewest(c, 50), model.newest(c, 50, std::nullopt));
      EXPECT_EQ(table.listNewest(c, 50, clock / 3), model.newest(c, 50, clock / 3));
      EXPECT_EQ(table.listWithoutSearchIndex(c, 7), model.newestFirst(c, false, 7));
      EXPECT_EQ(table.listAfter(c, clock / 2), model.after(c, clock / 2));
      // The time bounds follow the clock, so they keep cutting through the rows as it grows: at
      // 600, the fourth filter takes rows up to 300 and the last only rows at -300 or older.
      const QList<LocalRowFilter> filters = {
          {},
          {.visibleOnly = true},
          {.excludedSenders = {"u1", "system"}},
          {.visibleOnly = true, .excludedSenders = {"u2"}, .notAfterMillis = clock / 2},
          {.notAfterMillis = -clock / 2},
      };
      for (const LocalRowFilter& filter : filters) {
        EXPECT_EQ(table.newest(c, filter), model.newestTaken(c, filter));
        // The filter is rebuilt without notAfterMillis, so the count has a lower time bound only.
        EXPECT_EQ(
            table.countAfter(c, clock / 3,
                             {.visibleOnly = filter.visibleOnly, .excludedSenders = filter.excludedSenders}),
            model.countAfter(c, clock / 3,
                             {.visibleOnly = filter.visibleOnly, .excludedSenders = filter.excludedSenders}));
      }
      EXPECT_EQ(listed(table.listSearchEntries(c)), model.searchEntries(c));
      const auto rows = model.chat(c);
      const quint64 revision = table.chatRevision(c);
      // A chat's source lists what the table does, unless its revision is
      // the one known for it.
      const std::vector<LocalSearchSource> sources = table.searchSources({c, "nobody"}, {{"nobody", 0}});
      ASSERT_EQ(sources.size(), 2U);
      EXPECT_EQ(sources[0].revision(), revision);
      EXPECT_EQ(sources[0].hasRows(), !rows.isEmpty());
      EXPECT_EQ(listed(sources[0].entries()), model.searchEntries(c));
      EXPECT_EQ(sources[1].revision(), 0U);
      EXPECT_FALSE(sources[1].hasRows());
      // Once the caller names the current revision as known, the source comes back without rows
      // even though the chat may have some.
      EXPECT_FALSE(table.searchSources({c}, {{c, revision}}).front().hasRows());
      // Revision 0 is kept for chats without rows, including one whose rows were all removed.
      EXPECT_EQ(revision == 0, rows.isEmpty());
      // Checked one way only: changed rows must move the revision, but a moved revision with equal
      // rows is allowed.
      if (seen.contains(c) && seen[c].first != rows) {
        EXPECT_NE(seen[c].second, revision) << c.toStdString();
      }
      seen[c] = {rows, revision};
    }
  }
}

TEST(LocalMessageTable, RepeatedIdsFromAFileStayVisibleAsTheyAre) {
  LocalMessageTable table;
  table.append(message("a", "m1", 5));
  table.append(message("b", "m1", 6));
  auto second = message("a", "m1", 7);
  second.ciphertext = "second";
  table.append(second);
  EXPECT_EQ(table.find("a", "m1")->createdAtMillis, 5);  // the first in stored order
  EXPECT_EQ(table.listByIds("a", {"m1"}).size(), 2);
  // One call takes out all three rows, in both chats.
  EXPECT_TRUE(table.removeById("m1"));
  EXPECT_TRUE(table.isEmpty());
}

TEST(LocalMessageTable, ASnapshotIsUnaffectedByLaterChanges) {
  LocalMessageTable table;
  for (int i = 0; i < 5000; ++i) {
    LocalMessageRecord row = message("a", QString("m%1").arg(i), i);
    row.searchIndex = QString("entry-%1").arg(i);
    table.append(row);
  }
  const LocalMessageRows snapshot = table.rows();
  // Search entries share the rows the same way.
  const LocalSearchEntries entries = table.listSearchEntries("a");
  const QList<SearchEntry> entriesBefore = listed(entries);
  // So does a source, listed only after the changes.
  const std::vector<LocalSearchSource> sources = table.searchSources({"a"}, {});
  // The edit comes before the removal, so the snapshot has to withstand both a changed row and a
  // dropped chat.
  LocalMessageRecord edited = message("a", "m4999", 4999);
  edited.searchIndex = QString("edited");
  ASSERT_TRUE(table.replace("a", "m4999", edited));
  table.removeChat("a");
  table.append(message("b", "x", 1));
  qsizetype rows = 0;
  // Positions may include rows no longer live, so the live ones are counted one by one.
  for (qint64 position = 0; position < snapshot.positions(); ++position)
    rows += snapshot.live(position) ? 1 : 0;
  EXPECT_EQ(rows, 5000);
  EXPECT_EQ(table.size(), 1);
  ASSERT_EQ(entriesBefore.size(), 5000);
  EXPECT_EQ(entriesBefore.first(), SearchEntry("m4999", 4999, "entry-4999"));
  EXPECT_EQ(listed(entries), entriesBefore);
  EXPECT_EQ(listed(sources.front().entries()), entriesBefore);
}

// A reader that holds a chat's rows as of a revision must see the number move
// when the rows are loaded again (another user's file, or the same one
// reopened), even though nothing in the rows changed.
TEST(LocalMessageTable, ALoadedTableNeverRepeatsARevision) {
  LocalMessageTable first;
  first.append(message("a", "m1", 1));
  LocalMessageTable loaded;
  for (const LocalMessageRecord& row : first.toList()) {
    const QByteArray ciphertext = row.ciphertext.toUtf8();
    loaded.appendLoaded(row.id.toUtf8(), row.chatId.toUtf8(), row.senderId.toUtf8(), row.createdAtMillis,
                        row.isDeletedForMe, row.isDeletedForAll, {std::nullopt, ciphertext}, std::nullopt);
  }
  // Called once, after the last loaded row and before the first query.
  loaded.buildIndexes();
  EXPECT_EQ(loaded.listChat("a"), first.listChat("a"));
  // Both tables got the same single row, so a counter starting over in each table could give them
  // the same number.
  EXPECT_NE(loaded.chatRevision("a"), first.chatRevision("a"));
  EXPECT_NE(loaded.chatRevision("a"), 0u);
  EXPECT_EQ(loaded.chatRevision("none"), 0u);
}
