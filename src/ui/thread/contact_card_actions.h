#pragma once
// What the two actions of a shared contact's card do: "Добавить" saves the
// contact, "Написать" (or a tap on the card) opens the direct chat. Each
// answer is shown only while the card that asked is still on screen.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace lumex {

class ContactCardActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static ContactCardActions& instance();
  static ContactCardActions* create(QQmlEngine*, QJSEngine*);

  Q_INVOKABLE void addToContacts(QQuickItem* card, const QString& name, const QString& phone);
  Q_INVOKABLE void openChat(QQuickItem* card, const QString& name, const QString& phone);

  // Finish when the services answer; tests await them.
  static QCoro::Task<> add(QPointer<QQuickItem> card, QString name, QString phone);
  static QCoro::Task<> open(QPointer<QQuickItem> card, QString name, QString phone);

 private:
  explicit ContactCardActions(QObject* parent = nullptr) : QObject(parent) {}
};

}  // namespace lumex
