#pragma once
// A list model whose rows each carry a key unique in the list. A new list of
// rows is applied as the difference from the shown one — removals, moves and
// inserts in runs, and dataChanged naming only the roles whose values differ —
// never as a reset, so a view keeps its delegates, its scroll position and
// its current item. Subclasses keep the rows and say how to read a row's key
// and a role's value.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QQmlEngine>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <utility>

namespace lumex {

// One step of turning a shown key order into a new one, on the list as it
// stands when the step runs.
struct KeyedListStep {
  enum class Kind { remove, move, insert };
  Kind kind = Kind::remove;
  // Rows first..last: removed; moved so that `first` lands at `to` (its index
  // after the move); or new rows that take first..last, which are also their
  // indexes in the new list.
  int first = 0;
  int last = 0;
  int to = 0;

  friend bool operator==(const KeyedListStep&, const KeyedListStep&) = default;
};

struct KeyedListDiff {
  // Above this many row visits the moves cost more than a reset would: a
  // shuffle of a long list resets instead.
  static constexpr qint64 moveBudget = 4'000'000;

  // Removals bottom-up, then the fewest moves (rows outside a longest run
  // that kept its order), then inserts top-down.
  QList<KeyedListStep> steps;
  bool reset = false;

  // Both lists hold each key once. O(n log n) to plan the order, plus
  // O(n) for each move, bounded by `moveBudget`.
  static KeyedListDiff between(const QStringList& before, const QStringList& after);
};

// In the test builds every list model runs under Qt's model tester, whose
// findings (a row count that disagrees with the signals, a bad index) fail
// the running test; elsewhere this does nothing.
void checkModelInTests(QAbstractItemModel* model);

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit KeyedListModel(QObject* parent = nullptr) : QAbstractListModel(parent) { checkModelInTests(this); }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(_keys.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  // The row of a key, or -1.
  Q_INVOKABLE int indexOf(const QString& key) const { return _index.value(key, -1); }
  const QStringList& keys() const { return _keys; }

 protected:
  // A role's value for the row at `row`, which is in range.
  virtual QVariant rowValue(int row, int role) const = 0;
  // The role a view picks its delegate type by (a DelegateChooser's role),
  // or -1. A view keeps a row's delegate while the row stays, so a row whose
  // value of this role changes is replaced (removed and inserted) instead of
  // changed: the view then builds the delegate of its new kind.
  virtual int delegateKindRole() const { return -1; }
  // Makes `rows` (the subclass's storage, which only this changes) into
  // `next`. A key repeated in `next` is shown once, where it first occurs.
  // `keyOf(row)` gives a row's key; `valueOf(row, role)` a role's value, as
  // data() answers it.
  template <typename Row, typename KeyOf, typename ValueOf>
  void applyRows(QList<Row>& rows, QList<Row> next, KeyOf keyOf, ValueOf valueOf);
  // Puts `front` above the shown rows as one insert, without going over the
  // rows that stay. False, with nothing changed, when a key of `front` is
  // shown already or repeated in it.
  template <typename Row, typename KeyOf>
  bool insertFront(QList<Row>& rows, QList<Row> front, KeyOf keyOf);
  // Gives the row at `row` (in range) its new values, `next` keeping its
  // key; a view hears of the roles that read differently.
  template <typename Row, typename ValueOf>
  void replaceRow(QList<Row>& rows, int row, Row next, ValueOf valueOf);

 private:
  // Replaces the row at `row` by a removal and an insert: its delegate kind changed.
  template <typename Row>
  void _remakeRow(QList<Row>& rows, int row, Row next);
  // The roles whose values differ between two rows.
  template <typename Row, typename ValueOf>
  QList<int> _changedRoles(const QList<int>& roles, const Row& before, const Row& after,
                           ValueOf valueOf) const;
  // The same step on the keys; inserted keys come from `after`.
  void _stepKeys(const KeyedListStep& step, const QStringList& after);
  void _reindex();
  // Announces one change run; `roles` names what changed.
  void _changed(int first, int last, const QList<int>& roles);

  QStringList _keys;
  QHash<QString, int> _index;
};

// Moves rows first..last so that `first` stands at `to`.
template <typename T>
void moveBlock(QList<T>& list, int first, int last, int to) {
  const int count = last - first + 1;
  if (to < first) {
    std::rotate(list.begin() + to, list.begin() + first, list.begin() + last + 1);
  } else {
    std::rotate(list.begin() + first, list.begin() + last + 1, list.begin() + to + count);
  }
}

// Puts `front` before the list's elements. One element at a time from the
// last, so the list keeps free room at its beginning: the next elements put
// in front move only themselves, not the whole list again.
template <typename T>
void prependAll(QList<T>& list, QList<T> front) {
  for (auto it = front.rbegin(); it != front.rend(); ++it) list.prepend(std::move(*it));
}

template <typename Row, typename KeyOf, typename ValueOf>
void KeyedListModel::applyRows(QList<Row>& rows, QList<Row> next, KeyOf keyOf, ValueOf valueOf) {
  QStringList keys;
  keys.reserve(next.size());
  {
    QSet<QString> seen;
    seen.reserve(next.size());
    next.removeIf([&](const Row& row) {
      const QString key = keyOf(row);
      if (seen.contains(key)) return true;
      seen.insert(key);
      keys.append(key);
      return false;
    });
  }
  const KeyedListDiff diff = KeyedListDiff::between(_keys, keys);
  if (diff.reset) {
    beginResetModel();
    rows = std::move(next);
    _keys = std::move(keys);
    _reindex();
    endResetModel();
    return;
  }
  QList<bool> fresh(next.size(), false);
  for (const KeyedListStep& step : diff.steps) {
    const int count = step.last - step.first + 1;
    switch (step.kind) {
      case KeyedListStep::Kind::remove:
        beginRemoveRows({}, step.first, step.last);
        rows.remove(step.first, count);
        _stepKeys(step, keys);
        endRemoveRows();
        break;
      case KeyedListStep::Kind::move:
        beginMoveRows({}, step.first, step.last, {}, step.to < step.first ? step.to : step.to + count);
        moveBlock(rows, step.first, step.last, step.to);
        _stepKeys(step, keys);
        endMoveRows();
        break;
      case KeyedListStep::Kind::insert:
        beginInsertRows({}, step.first, step.last);
        rows.insert(step.first, count, Row{});
        for (int i = step.first; i <= step.last; ++i) {
          rows[i] = std::move(next[i]);
          fresh[i] = true;
        }
        _stepKeys(step, keys);
        endInsertRows();
        break;
    }
  }
  _reindex();
  // Rows that stayed take their new values; a view hears of the roles that
  // read differently, adjacent rows with the same roles at once.
  QList<int> roles = roleNames().keys();
  std::sort(roles.begin(), roles.end());
  const int kindRole = delegateKindRole();
  int runFirst = -1;
  int runLast = -1;
  QList<int> runRoles;
  for (int i = 0; i < rows.size(); ++i) {
    if (fresh[i] || rows[i] == next[i]) continue;
    if (kindRole >= 0 && valueOf(rows[i], kindRole) != valueOf(next[i], kindRole)) {
      if (runFirst >= 0) _changed(runFirst, runLast, runRoles);
      runFirst = runLast = -1;
      _remakeRow(rows, i, std::move(next[i]));
      continue;
    }
    QList<int> changed = _changedRoles(roles, rows[i], next[i], valueOf);
    rows[i] = std::move(next[i]);
    if (changed.isEmpty()) continue;
    if (runFirst >= 0 && runLast == i - 1 && changed == runRoles) {
      runLast = i;
      continue;
    }
    if (runFirst >= 0) _changed(runFirst, runLast, runRoles);
    runFirst = runLast = i;
    runRoles = std::move(changed);
  }
  if (runFirst >= 0) _changed(runFirst, runLast, runRoles);
}

template <typename Row>
void KeyedListModel::_remakeRow(QList<Row>& rows, int row, Row next) {
  // The key stays, and with it every row's index.
  const QString key = _keys[row];
  beginRemoveRows({}, row, row);
  rows.remove(row, 1);
  _keys.remove(row, 1);
  endRemoveRows();
  beginInsertRows({}, row, row);
  rows.insert(row, std::move(next));
  _keys.insert(row, key);
  endInsertRows();
}

template <typename Row, typename ValueOf>
QList<int> KeyedListModel::_changedRoles(const QList<int>& roles, const Row& before, const Row& after,
                                         ValueOf valueOf) const {
  QList<int> changed;
  for (int role : roles) {
    if (valueOf(before, role) != valueOf(after, role)) changed.append(role);
  }
  return changed;
}

template <typename Row, typename KeyOf>
bool KeyedListModel::insertFront(QList<Row>& rows, QList<Row> front, KeyOf keyOf) {
  QStringList keys;
  keys.reserve(front.size());
  QSet<QString> seen;
  seen.reserve(front.size());
  for (const Row& row : std::as_const(front)) {
    QString key = keyOf(row);
    if (_index.contains(key) || seen.contains(key)) return false;
    seen.insert(key);
    keys.append(std::move(key));
  }
  if (front.isEmpty()) return true;
  const int count = int(front.size());
  beginInsertRows({}, 0, count - 1);
  prependAll(rows, std::move(front));
  for (int& at : _index) at += count;
  for (int i = 0; i < count; ++i) _index.insert(keys[i], i);
  prependAll(_keys, std::move(keys));
  endInsertRows();
  return true;
}

template <typename Row, typename ValueOf>
void KeyedListModel::replaceRow(QList<Row>& rows, int row, Row next, ValueOf valueOf) {
  if (rows[row] == next) return;
  const int kindRole = delegateKindRole();
  if (kindRole >= 0 && valueOf(rows[row], kindRole) != valueOf(next, kindRole)) {
    _remakeRow(rows, row, std::move(next));
    return;
  }
  QList<int> roles = roleNames().keys();
  std::sort(roles.begin(), roles.end());
  const QList<int> changed = _changedRoles(roles, rows[row], next, valueOf);
  rows[row] = std::move(next);
  if (!changed.isEmpty()) _changed(row, row, changed);
}

}  // namespace lumex
