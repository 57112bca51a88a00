#pragma once
// The pinned banner of a thread: the pinned message's preview, or "" when
// nothing is pinned. It is looked up with every load of the latest page and
// shown together with that page.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <optional>

namespace lumex {

class ChatThreadSource;
class ChatThreadViewModel;

class ChatThreadPinned : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The pinned banner belongs to a chat thread")
  Q_PROPERTY(QString text READ text NOTIFY textChanged FINAL)

 public:
  explicit ChatThreadPinned(ChatThreadViewModel& thread);

  QString text() const { return _text.value_or(QString()); }
  // Shows what `lookUp` found.
  void show(const std::optional<QString>& text);

  // The chat's pinned preview in the store; none when nothing is pinned or
  // the store could not say (then the banner goes, and the failure is logged).
  static QCoro::Task<std::optional<QString>> lookUp(ChatThreadSource& source, QString chatId);

 signals:
  void textChanged();

 private:
  std::optional<QString> _text;
};

}  // namespace lumex
