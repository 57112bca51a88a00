/*
 * Holds the rows as plain values: a change is made by building a whole new list and passing it to
 * setRows, while rows() gives read access only.
 */
#pragma once
// The rows of the call recordings screen, one per recording, keyed by its id.

#include <QList>
#include <QQmlEngine>
#include <QString>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct CallRecordingRow {
  QString key;
  QString title;
  // "5 мар. 2026, 14:03 · 01:05"
  QString subtitle;
  bool playing = false;
  // Compares playing as well, so a row whose playback starts or stops differs from its former
  // value.
  bool operator==(const CallRecordingRow&) const = default;
};

class CallRecordingListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the call recordings screen")

 public:
  enum Role { keyRole = Qt::UserRole + 1, titleRole, subtitleRole, playingRole };

  explicit CallRecordingListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const CallRecordingRow& row, int role);

  const QList<CallRecordingRow>& rows() const { return _rows; }
  void setRows(QList<CallRecordingRow> rows);

 private:
  // row must be a valid index; it is not checked here.
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<CallRecordingRow> _rows;
};

}  // namespace lumex
