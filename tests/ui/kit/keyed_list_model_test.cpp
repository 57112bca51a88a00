// The keyed list model applies a new list as removals, moves and inserts in
// runs and changes naming only the roles that differ, and says so in exactly
// those signals; only a shuffle too long to replay resets.
#include "ui/kit/keyed_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <memory>

namespace lumex::test {

namespace {

struct TestRow {
  QString key;
  QString text;

  friend bool operator==(const TestRow&, const TestRow&) = default;
};

class TestListModel : public KeyedListModel {
 public:
  enum Role { textRole = Qt::UserRole + 1, sizeRole };

  QHash<int, QByteArray> roleNames() const override { return {{textRole, "text"}, {sizeRole, "size"}}; }
  static QVariant value(const TestRow& row, int role) {
    if (role == textRole) return row.text;
    if (role == sizeRole) return int(row.text.size());
    return {};
  }
  void setRows(QList<TestRow> rows) {
    applyRows(
        _rows, std::move(rows), [](const TestRow& row) { return row.key; }, &TestListModel::value);
  }
  const QList<TestRow>& rows() const { return _rows; }
  // The role a view would pick delegates by; none unless a test sets one.
  int kindRole = -1;

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }
  int delegateKindRole() const override { return kindRole; }

  QList<TestRow> _rows;
};

// "a b=x -" is rows a (text ""), b (text "x") and one with an empty key.
QList<TestRow> rowsOf(const char* text) {
  QList<TestRow> rows;
  for (const QString& token : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts)) {
    const QStringList parts = token.split('=');
    const QString key = parts[0] == QLatin1String("-") ? QString() : parts[0];
    rows.append({key, parts.value(1)});
  }
  return rows;
}

// Every signal a view hears, one line each.
class SignalLog {
 public:
  explicit SignalLog(TestListModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &_context,
                     [this](const QModelIndex&, int first, int last) { _add("remove", first, last); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &_context,
                     [this](const QModelIndex&, int first, int last) { _add("insert", first, last); });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &_context,
                     [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                       _add("move", first, last);
                       lines.last() += QStringLiteral(" to %1").arg(to);
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &_context, [this] { lines << "reset"; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &_context,
                     [this, &model](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                       _add("change", from.row(), to.row());
                       QStringList names;
                       for (int role : roles) names << QString::fromLatin1(model.roleNames().value(role));
                       lines.last() += ' ' + names.join(',');
                     });
  }
  QStringList lines;

 private:
  void _add(const char* what, int first, int last) {
    lines << QStringLiteral("%1 %2..%3").arg(QLatin1String(what)).arg(first).arg(last);
  }
  QObject _context;
};

// The shown keys after replaying the logged signals on `before`, with
// inserted keys taken from their indexes in `after`.
QStringList replayed(QStringList keys, const QStringList& lines, const QStringList& after) {
  for (const QString& line : lines) {
    const QStringList parts = line.split(' ');
    const QStringList range = parts.value(1).split("..");
    const int first = range.value(0).toInt();
    const int last = range.value(1).toInt();
    if (parts[0] == "remove") {
      keys.remove(first, last - first + 1);
    } else if (parts[0] == "insert") {
      for (int i = first; i <= last; ++i) keys.insert(i, after[i]);
    } else if (parts[0] == "move") {
      // Qt's destination counts rows before the move.
      const int to = parts.value(3).toInt();
      moveBlock(keys, first, last, to < first ? to : to - (last - first + 1));
    } else if (parts[0] == "reset") {
      keys = after;
    }
  }
  return keys;
}

QStringList keysOf(const QList<TestRow>& rows) {
  QStringList keys;
  for (const TestRow& row : rows) {
    if (!keys.contains(row.key)) keys << row.key;
  }
  return keys;
}

}  // namespace

TEST(KeyedListModelTest, EachChangeIsTheFewestSignalsThatSayIt) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // The signals in order, "; "-separated; a move's "to" is Qt's
    // destination row, counted before the move.
    const char* signals_;
  };
  const Case cases[] = {
      {"first load", "", "a b c", "insert 0..2"},
      {"emptied", "a b", "", "remove 0..1"},
      {"unchanged", "a b=x", "a b=x", ""},
      {"older page in front", "d e f", "a b c d e f", "insert 0..2"},
      {"live row at the end", "a b c", "a b c d", "insert 3..3"},
      {"two runs inserted", "a d", "a b c d e", "insert 1..2; insert 4..4"},
      {"three runs removed bottom-up", "a b c d e", "b d", "remove 4..4; remove 2..2; remove 0..0"},
      {"moved up", "a b c", "c a b", "move 2..2 to 0"},
      {"moved down", "a b c", "b c a", "move 0..0 to 3"},
      {"two together move as one", "a b c d e", "d e a b c", "move 3..4 to 0"},
      {"swapped", "a b", "b a", "move 0..0 to 2"},
      {"reversed", "a b c", "c b a", "move 1..1 to 3; move 0..0 to 3"},
      {"replaced all", "a b", "c d", "remove 0..1; insert 0..1"},
      {"repeated key shown once", "", "a b a=x", "insert 0..1"},
      {"empty key is a key", "- a", "a - -=x", "move 0..0 to 2"},
      {"one role changed", "a b=x c", "a b=y c", "change 1..1 text"},
      {"both roles changed", "a=x", "a=xy", "change 0..0 text,size"},
      {"adjacent changes at once", "a b c", "a=1 b=2 c", "change 0..1 text,size"},
      {"different roles apart", "a=x b=y", "a=z b=yy", "change 0..0 text; change 1..1 text,size"},
      {"all at once", "a b c d e", "e=1 a c f d",
       "remove 1..1; move 3..3 to 0; insert 3..3; change 0..0 text,size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rowsOf(c.before));
    SignalLog log(model);
    const QList<TestRow> after = rowsOf(c.after);
    model.setRows(after);
    EXPECT_EQ(log.lines.join("; "), QString::fromLatin1(c.signals_));
    const QStringList keys = keysOf(after);
    EXPECT_EQ(replayed(keysOf(rowsOf(c.before)), log.lines, keys), keys);
    EXPECT_EQ(keysOf(model.rows()), keys);
    EXPECT_EQ(model.keys(), keys);
    for (int i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(model.indexOf(keys[i]), i);
      // The first of repeated rows is the one shown.
      const auto first =
          std::find_if(after.begin(), after.end(), [&](const TestRow& r) { return r.key == keys[i]; });
      EXPECT_EQ(model.data(model.index(i), TestListModel::textRole).toString(), first->text);
    }
    EXPECT_EQ(model.indexOf(QStringLiteral("absent")), -1);
  }
}

// A view keeps a row's delegate while the row stays, so a row whose delegate
// kind changes (a message decrypted, a notice that became a message) is
// replaced and built again; other changes stay changes.
TEST(KeyedListModelTest, ARowWhoseDelegateKindChangesIsReplaced) {
  TestListModel model;
  model.kindRole = TestListModel::sizeRole;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rowsOf("a b=x c=y d"));
  SignalLog log(model);
  model.setRows(rowsOf("a=1 b=z c=yy d"));
  EXPECT_EQ(log.lines.join("; "),
            QStringLiteral("remove 0..0; insert 0..0; change 1..1 text; remove 2..2; insert 2..2"));
  EXPECT_EQ(model.keys(), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(model.rows(), rowsOf("a=1 b=z c=yy d"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(model.indexOf(model.keys()[i]), i);
}

TEST(KeyedListModelTest, AHugeListChangesWithoutAReset) {
  constexpr int size = 20'000;
  QList<TestRow> before;
  for (int i = 0; i < size; ++i) before.append({QString::number(i), QString()});
  // Every 7th row gone, every 13th changed, a new row after every 11th, and
  // the last ten rows moved to the top.
  QList<TestRow> after;
  int removed = 0;
  int inserted = 0;
  int changed = 0;
  for (int i = 0; i < size - 10; ++i) {
    if (i % 7 == 0) {
      ++removed;
      continue;
    }
    after.append({QString::number(i), i % 13 == 0 ? QStringLiteral("changed") : QString()});
    changed += i % 13 == 0 ? 1 : 0;
    if (i % 11 == 0) {
      after.append({QStringLiteral("new") + QString::number(i), QString()});
      ++inserted;
    }
  }
  for (int i = size - 1; i >= size - 10; --i) after.prepend({QString::number(i), QString()});

  // No model tester here: it walks every row after each of the thousands of
  // signals. Replaying the signals checks them instead.
  TestListModel model;
  // The test build's own tester too.
  qDeleteAll(model.findChildren<QAbstractItemModelTester*>());
  model.setRows(before);
  SignalLog log(model);
  model.setRows(after);
  EXPECT_EQ(model.rows(), after);
  EXPECT_EQ(replayed(keysOf(before), log.lines, keysOf(after)), keysOf(after));
  EXPECT_FALSE(log.lines.contains("reset"));
  // The ten rows at the end move as one block; removals and inserts go in runs.
  const auto count = [&](const char* what) {
    return std::count_if(log.lines.begin(), log.lines.end(),
                         [&](const QString& line) { return line.startsWith(what); });
  };
  EXPECT_EQ(count("move "), 1);
  EXPECT_EQ(count("remove "), removed);
  EXPECT_EQ(count("insert "), inserted);
  EXPECT_EQ(count("change "), changed);
  for (int i = 0; i < model.rowCount(); ++i) EXPECT_EQ(model.indexOf(model.rows()[i].key), i);
}

TEST(KeyedListModelTest, AShuffleTooLongToReplayResets) {
  constexpr int size = 20'000;
  QList<TestRow> rows;
  for (int i = 0; i < size; ++i) rows.append({QString::number(i), QString()});
  TestListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rows);
  SignalLog log(model);
  std::reverse(rows.begin(), rows.end());
  model.setRows(rows);
  EXPECT_EQ(log.lines, QStringList{"reset"});
  EXPECT_EQ(model.rows(), rows);
  EXPECT_EQ(model.indexOf(QStringLiteral("0")), size - 1);
}

TEST(KeyedListDiffTest, PlansTheFewestMovesForAnyShuffleOfFewRows) {
  // Every order of five keys becomes every other, and replaying the plan on
  // the keys gives the new order.
  QStringList keys{"a", "b", "c", "d", "e"};
  QList<QStringList> orders;
  std::sort(keys.begin(), keys.end());
  do orders << keys;
  while (std::next_permutation(keys.begin(), keys.end()));
  for (const QStringList& before : orders) {
    for (const QStringList& after : orders) {
      const KeyedListDiff diff = KeyedListDiff::between(before, after);
      ASSERT_FALSE(diff.reset);
      QStringList replay = before;
      int movedRows = 0;
      for (const KeyedListStep& step : diff.steps) {
        ASSERT_EQ(step.kind, KeyedListStep::Kind::move);
        moveBlock(replay, step.first, step.last, step.to);
        movedRows += step.last - step.first + 1;
      }
      ASSERT_EQ(replay, after) << before.join("").toStdString() << " -> " << after.join("").toStdString();
      // No more rows move than lie outside the longest run already in order.
      int longest = 0;
      QList<int> best(before.size(), 1);
      for (int i = 0; i < before.size(); ++i) {
        for (int j = 0; j < i; ++j) {
          if (after.indexOf(before[j]) < after.indexOf(before[i])) best[i] = std::max(best[i], best[j] + 1);
        }
        longest = std::max(longest, best[i]);
      }
      EXPECT_LE(movedRows, before.size() - longest);
    }
  }
}

}  // namespace lumex::test
