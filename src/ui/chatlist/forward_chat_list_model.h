#pragma once
// The chats a recording can be forwarded to, for the picker's ListView,
// keyed by chat id.

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

// One chat offered as a forward target.
struct ForwardChatOption {
  QString id;
  QString title;
  bool archived = false;

  friend bool operator==(const ForwardChatOption&, const ForwardChatOption&) = default;
};

class ForwardChatListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the chat picker")

 public:
  enum Role { chatIdRole = Qt::UserRole + 1, titleRole, subtitleRole };
  static inline const QString archiveText = QStringLiteral("Архив");

  explicit ForwardChatListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const ForwardChatOption& row, int role);

  const QList<ForwardChatOption>& rows() const { return _rows; }
  void setRows(QList<ForwardChatOption> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<ForwardChatOption> _rows;
};

}  // namespace lumex
