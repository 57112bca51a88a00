#pragma once
// The scheduled messages of one chat in due order, for a QML ListView,
// keyed by item id.

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct ScheduledMessageRow {
  QString itemId;
  QString preview;
  // When it goes out, as the list shows it.
  QString due;

  friend bool operator==(const ScheduledMessageRow&, const ScheduledMessageRow&) = default;
};

class ScheduledMessageListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the scheduled messages screen")

 public:
  enum Role { itemIdRole = Qt::UserRole + 1, previewRole, dueRole };

  explicit ScheduledMessageListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const ScheduledMessageRow& row, int role);

  const QList<ScheduledMessageRow>& rows() const { return _rows; }
  void setRows(QList<ScheduledMessageRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<ScheduledMessageRow> _rows;
};

}  // namespace lumex
