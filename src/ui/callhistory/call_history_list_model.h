#pragma once
// The rows of the call log screen, one per call, keyed by the call.

#include <QList>
#include <QQmlEngine>
#include <QString>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct CallHistoryRow {
  QString key;
  QString chatId;
  // The peer's name, or "Контакт".
  QString title;
  // "5 Mar, 14:03 · Входящий Звонок · 1:05"
  QString subtitle;
  bool isOutgoing = false;
  bool video = false;
  // The status colour's theme role: "error", "outline" or "primary".
  QString tone;
  // The title the chat opens with: the peer's name, or "Чат".
  QString chatTitle;
  bool operator==(const CallHistoryRow&) const = default;
};

class CallHistoryListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the call log screen")

 public:
  enum Role {
    keyRole = Qt::UserRole + 1,
    chatIdRole,
    titleRole,
    subtitleRole,
    isOutgoingRole,
    videoRole,
    toneRole,
  };

  explicit CallHistoryListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const CallHistoryRow& row, int role);

  const QList<CallHistoryRow>& rows() const { return _rows; }
  void setRows(QList<CallHistoryRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<CallHistoryRow> _rows;
};

}  // namespace lumex
