#pragma once
// Which entries the long-press sheet of a message offers, in their order, and
// the 48-hour window in which the author may still edit or delete for all.

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include "platform/clock.h"

namespace lumex {

struct MessageActionInput {
  bool own = false;
  bool system = false;
  // The kind's own name: "text", "voice", "photoAlbum", …
  QString kind;
  QString text;
  QDateTime createdAt;
  double playbackSpeed = 1.0;
  // The chat's pinned message: the sheet offers to unpin it.
  bool pinned = false;
};

struct MessageActionEntry {
  Q_GADGET
  QML_VALUE_TYPE(messageActionEntry)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(QString value MEMBER value CONSTANT)

 public:
  QString text;
  // A Material Icons glyph.
  QString icon;
  // What the sheet answers: "reply", "edit", "copy", "forward",
  // "pin-message", "unpin", "react", "me", "all"; "speed" toggles the
  // playback speed instead.
  QString value;

  friend bool operator==(const MessageActionEntry&, const MessageActionEntry&) = default;
};

class MessageActionEntries : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit MessageActionEntries(QObject* parent = nullptr);

  // Own, not a system notice, and at most 48 hours old (exactly 48 included).
  static bool canAuthorEditOrDeleteForAll(const MessageActionInput& message, const QDateTime& now);
  // The same, for a text message with a non-empty text.
  static bool canEditMessage(const MessageActionInput& message, const QDateTime& now);
  // The sheet of an ordinary message.
  static QList<MessageActionEntry> forMessage(const MessageActionInput& message, const QDateTime& now);
  // The sheet of a system notice: only "Удалить уведомление".
  static QList<MessageActionEntry> forNotice();

  // For QML: MessageActionEntry values, judged against the system clock, of
  // a message of a ChatMessageListModel.ContentKind. A system message gets
  // the notice's sheet.
  Q_INVOKABLE QVariantList entries(bool own, bool system, int contentKind, const QString& text,
                                   const QDateTime& createdAt, double playbackSpeed,
                                   bool pinned = false) const;
  void setClock(const Clock* clock) { _clock = clock; }

 private:
  const Clock* _clock = &Clock::system();
};

}  // namespace lumex
