#pragma once
// The in-chat search of a thread: the query the list is filtered by (the
// messages whose searchable text holds it, ignoring case and the spaces
// around it) and the banner's text counting the matches. While it is on,
// the list pages no further back.

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include "features/chats/domain/chat_message.h"

namespace lumex {

class ChatThreadViewModel;

class ChatThreadSearch : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The search belongs to a chat thread")
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
  // Whether a query filters the list now.
  Q_PROPERTY(bool active READ active NOTIFY queryChanged FINAL)
  // "Поиск: совпадений 2 из 50" while searching, else "".
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY bannerTextChanged FINAL)

 public:
  explicit ChatThreadSearch(ChatThreadViewModel& thread);

  QString query() const { return _query; }
  // The thread rebuilds its rows on `queryChanged`.
  void setQuery(const QString& query);
  bool active() const { return !_query.trimmed().isEmpty(); }
  QString bannerText() const;

  // What the list shows of `messages`: all of them without a query.
  QList<ChatMessage> filter(const QList<ChatMessage>& messages) const;

 signals:
  void queryChanged();
  void bannerTextChanged();

 private:
  const ChatThreadViewModel& _thread;
  QString _query;
};

}  // namespace lumex
