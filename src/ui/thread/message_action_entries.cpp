/*
 * Turns the facts about one message into an ordered list of sheet entries, each a label, an icon
 * name and an answer value. The static functions get the current time as an argument and depend
 * only on their inputs; entries(), the call for QML, takes the time from the clock. It maps the
 * content kind to its name, chooses between the notice's list and the ordinary one, and wraps each
 * entry in a QVariant. Editing and deleting for all share one age check, so both entries vanish at
 * the same moment.
 */
#include "ui/thread/message_action_entries.h"

#include <QVariantMap>

#include "ui/thread/chat_message_list_model.h"

namespace lumex {

namespace {

// 172,800 seconds; the check multiplies by 1000 because msecsTo() counts milliseconds.
constexpr qint64 kAuthorWindowSeconds = 48 * 60 * 60;

}  // namespace

MessageActionEntries::MessageActionEntries(QObject* parent) : QObject(parent) {}

bool MessageActionEntries::canAuthorEditOrDeleteForAll(const MessageActionInput& message,
                                                       const QDateTime& now) {
  // An invalid date has to be refused here: msecsTo() answers 0 for one, which would pass as a
  // message written just now.
  if (message.system || !message.own || !message.createdAt.isValid()) return false;
  // A creation time later than `now` gives a negative difference and passes, so a clock that runs
  // behind does not take the entries away.
  return message.createdAt.msecsTo(now) <= kAuthorWindowSeconds * 1000;
}

bool MessageActionEntries::canEditMessage(const MessageActionInput& message, const QDateTime& now) {
  return canAuthorEditOrDeleteForAll(message, now) && message.kind == QLatin1String("text") &&
         !message.text.isEmpty();
}

QList<MessageActionEntry> MessageActionEntries::forMessage(const MessageActionInput& message,
                                                           const QDateTime& now) {
  QList<MessageActionEntry> out;
  out.append({QStringLiteral("Ответить"), QStringLiteral("reply"), QStringLiteral("reply")});
  if (canEditMessage(message, now))
    out.append({QStringLiteral("Редактировать"), QStringLiteral("edit"), QStringLiteral("edit")});
  if (message.kind == QLatin1String("text") && !message.text.isEmpty())
    out.append({QStringLiteral("Копировать текст"), QStringLiteral("content_copy"), QStringLiteral("copy")});
  out.append({QStringLiteral("Переслать"), QStringLiteral("forward"), QStringLiteral("forward")});
  // Both entries carry the same icon, so the value is what tells pinning from unpinning.
  if (message.pinned) {
    out.append({QStringLiteral("Открепить"), QStringLiteral("push_pin"), QStringLiteral("unpin")});
  } else {
    out.append(
        {QStringLiteral("Закрепить в чате"), QStringLiteral("push_pin"), QStringLiteral("pin-message")});
  }
  out.append({QStringLiteral("Реакция…"), QStringLiteral("insert_emoticon"), QStringLiteral("react")});
  out.append({QStringLiteral("Удалить у меня"), QStringLiteral("delete"), QStringLiteral("me")});
  if (canAuthorEditOrDeleteForAll(message, now))
    out.append({QStringLiteral("Удалить у всех (до 48 ч)"), QStringLiteral("delete_forever"),
                QStringLiteral("all")});
  // A speed of 1.5 reads "Скорость: x1.5", and a whole 2 reads "x2.0".
  if (message.kind == QLatin1String("voice") || message.kind == QLatin1String("audio")) {
    out.append({QStringLiteral("Скорость: x") + QString::number(message.playbackSpeed, 'f', 1),
                QStringLiteral("speed"), QStringLiteral("speed")});
  }
  return out;
}

QList<MessageActionEntry> MessageActionEntries::forNotice() {
  // The value is the same "me" as in an ordinary sheet, so a notice is deleted by the same action
  // as a message.
  return {{QStringLiteral("Удалить уведомление"), QStringLiteral("delete"), QStringLiteral("me")}};
}

QVariantList MessageActionEntries::entries(bool own, bool system, int contentKind, const QString& text,
                                           const QDateTime& createdAt, double playbackSpeed,
                                           bool pinned) const {
  const auto kind = ChatMessageListModel::messageKind(ChatMessageListModel::ContentKind(contentKind));
  const MessageActionInput message{own, system, nameOf(kind), text, createdAt, playbackSpeed, pinned};
  const QList<MessageActionEntry> list = system ? forNotice() : forMessage(message, _clock->nowUtc());
  QVariantList out;
  for (const MessageActionEntry& e : list) out.append(QVariant::fromValue(e));
  return out;
}

}  // namespace lumex
