#pragma once
// The rows of the new-chat list (header rows, bots, contacts) and of the
// members list of the group set-up screen, keyed for the list's ListView.

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

// One row as drawn.
struct NewChatRow {
  QString key;
  int kind = 0;
  QString title;
  QString subtitle;
  // A contact's name as its avatar reads it.
  QString name;
  bool checked = false;
  // A contact row of a group's picker: a check box instead of a button.
  bool pickable = false;

  friend bool operator==(const NewChatRow&, const NewChatRow&) = default;
};

class NewChatListModel : public lumex::KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the new-chat and set-up screens")
  // While a chat is being opened or created the rows' buttons wait.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // The list's footer offers adding a contact by number.
  Q_PROPERTY(bool offersAddContact READ offersAddContact NOTIFY busyChanged)

 public:
  enum Kind { Header, Bot, Contact };
  Q_ENUM(Kind)
  enum Role {
    keyRole = Qt::UserRole + 1,
    kindRole,
    titleRole,
    subtitleRole,
    nameRole,
    checkedRole,
    pickableRole
  };

  explicit NewChatListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const NewChatRow& row, int role);

  const QList<NewChatRow>& rows() const { return _rows; }
  void setRows(QList<NewChatRow> rows);
  bool busy() const { return _busy; }
  void setBusy(bool busy);
  bool offersAddContact() const { return _offersAddContact; }
  void setOffersAddContact(bool offered);

  // A row's button ("Начать диалог") and a picker row's click or check box,
  // by the row's key; the screen that fills the rows answers them.
  Q_INVOKABLE void start(const QString& key) { emit startRequested(key); }
  Q_INVOKABLE void toggle(const QString& key) { emit toggleRequested(key); }
  Q_INVOKABLE void addContact() { emit addContactRequested(); }

 signals:
  void busyChanged();
  void startRequested(const QString& key);
  void toggleRequested(const QString& key);
  void addContactRequested();

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<NewChatRow> _rows;
  bool _busy = false;
  bool _offersAddContact = false;
};

}  // namespace lumex
