#include "ui/kit/keyed_list_model.h"

#ifdef LUMEX_CHECK_MODELS
#include <QAbstractItemModelTester>
#endif

namespace lumex {

void checkModelInTests(QAbstractItemModel* model) {
#ifdef LUMEX_CHECK_MODELS
  new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Warning, model);
#else
  Q_UNUSED(model);
#endif
}

namespace {

// Marks the members of one longest increasing run of `values` (distinct).
QList<bool> longestIncreasing(const QList<int>& values) {
  QList<int> tails;  // index into values of the smallest tail of each length
  QList<int> previous(values.size(), -1);
  for (int i = 0; i < values.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                     [&values](int index, int value) { return values[index] < value; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end()) {
      tails.append(i);
    } else {
      *at = i;
    }
  }
  // (The size cannot be negative; saying so keeps GCC's -Wstringop-overflow
  // from warning about a fill it thinks unbounded.)
  QList<bool> member(std::max<qsizetype>(0, values.size()), false);
  for (int i = tails.isEmpty() ? -1 : tails.last(); i >= 0; i = previous[i]) member[i] = true;
  return member;
}

}  // namespace

KeyedListDiff KeyedListDiff::between(const QStringList& before, const QStringList& after) {
  KeyedListDiff diff;
  QHash<QString, int> target;
  target.reserve(after.size());
  for (int i = 0; i < after.size(); ++i) target.insert(after[i], i);

  // Gone rows leave first, bottom-up in runs, so earlier indexes hold.
  for (int end = int(before.size()) - 1; end >= 0;) {
    if (target.contains(before[end])) {
      --end;
      continue;
    }
    int start = end;
    while (start > 0 && !target.contains(before[start - 1])) --start;
    diff.steps.append({KeyedListStep::Kind::remove, start, end, 0});
    end = start - 1;
  }

  // The kept rows, each as its index in the new list.
  QList<int> current;
  current.reserve(before.size());
  for (const QString& key : before) {
    const auto found = target.constFind(key);
    if (found != target.constEnd()) current.append(*found);
  }
  QList<bool> kept(after.size(), false);
  QList<bool> stays(after.size(), false);
  const QList<bool> inRun = longestIncreasing(current);
  qint64 movers = 0;
  for (int i = 0; i < current.size(); ++i) {
    kept[current[i]] = true;
    stays[current[i]] = inRun[i];
    movers += inRun[i] ? 0 : 1;
  }
  if (movers * qMax<qint64>(1, current.size()) > moveBudget) {
    diff.steps.clear();
    diff.reset = true;
    return diff;
  }

  // Rows outside the run move, in new-list order, each to just after the
  // kept row before it in the new list; rows already together move as one.
  int previous = -1;
  for (int j = 0; j < after.size(); ++j) {
    if (!kept[j]) continue;
    if (stays[j]) {
      previous = j;
      continue;
    }
    const int from = int(current.indexOf(j));
    int last = from;
    int next = j + 1;
    while (true) {
      while (next < after.size() && !kept[next]) ++next;
      if (next >= after.size() || stays[next] || last + 1 >= current.size() || current[last + 1] != next)
        break;
      ++last;
      ++next;
    }
    int to = 0;
    if (previous >= 0) {
      const int anchor = int(current.indexOf(previous));
      to = anchor < from ? anchor + 1 : anchor - (last - from);
    }
    if (to != from) {
      diff.steps.append({KeyedListStep::Kind::move, from, last, to});
      moveBlock(current, from, last, to);
    }
    previous = current[to + (last - from)];
    j = previous;
  }

  // New rows go in last, top-down in runs, at their final indexes.
  for (int i = 0; i < after.size();) {
    if (kept[i]) {
      ++i;
      continue;
    }
    int end = i;
    while (end + 1 < after.size() && !kept[end + 1]) ++end;
    diff.steps.append({KeyedListStep::Kind::insert, i, end, 0});
    i = end + 1;
  }
  return diff;
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  return rowValue(index.row(), role);
}

void KeyedListModel::_stepKeys(const KeyedListStep& step, const QStringList& after) {
  const int count = step.last - step.first + 1;
  switch (step.kind) {
    case KeyedListStep::Kind::remove:
      _keys.remove(step.first, count);
      break;
    case KeyedListStep::Kind::move:
      moveBlock(_keys, step.first, step.last, step.to);
      break;
    case KeyedListStep::Kind::insert:
      _keys.insert(step.first, count, QString());
      for (int i = step.first; i <= step.last; ++i) _keys[i] = after[i];
      break;
  }
}

void KeyedListModel::_reindex() {
  _index.clear();
  _index.reserve(_keys.size());
  for (int i = 0; i < _keys.size(); ++i) _index.insert(_keys[i], i);
}

void KeyedListModel::_changed(int first, int last, const QList<int>& roles) {
  emit dataChanged(index(first), index(last), roles);
}

}  // namespace lumex
