#pragma once
// Messages the user asked to send later, kept per user in the preferences,
// with copies of their files so the originals may move or vanish meanwhile.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/clock.h"
#include "platform/preferences.h"

namespace lumex {

enum class ScheduledPayloadKind { text, photoAlbum, video, document, audio, voice, videoNote };

QString nameOf(ScheduledPayloadKind kind);
// "ScheduledPayloadKind.voice"
QString toString(ScheduledPayloadKind kind);
std::optional<ScheduledPayloadKind> scheduledPayloadKindFromName(const QString& name);

struct ScheduledChatMessage {
  // "sch_" + the time of scheduling in microseconds.
  QString id;
  QString chatId;
  // Local time.
  QDateTime sendAt;
  ScheduledPayloadKind kind = ScheduledPayloadKind::text;
  QString text;
  // Paths of the copies, in the order given.
  QStringList localPaths;
  std::optional<QString> displayFileName;
  std::optional<qint64> voiceDurationSeconds;
  std::optional<QString> replyToMessageId;
  std::optional<QString> replySnippet;

  // Short text for lists: what the item will send.
  QString preview() const;

  friend bool operator==(const ScheduledChatMessage&, const ScheduledChatMessage&) = default;
};

// The stored "sendAt": local ISO 8601 without zone, milliseconds always.
QString formatScheduledTime(const QDateTime& time);
// ISO 8601 date-time; without a zone it is local time.
std::optional<QDateTime> parseScheduledTime(const QString& text);

class ScheduledMessagesStore {
 public:
  ScheduledMessagesStore(Preferences& preferences, QString documentsDirectory,
                         Clock& clock = Clock::system());

  // The bound user id as given, "local" when none.
  const QString& scope() const { return _scope; }
  // "chats.<scope>.chat.scheduled_messages_json"
  QString key() const;
  // Ordered by due time; replaced as a whole on every change.
  const QList<ScheduledChatMessage>& items() const { return _items; }

  void bindToUser(const QString& userId);
  void load();
  void upsert(const ScheduledChatMessage& item);
  // Files the item under `scope`, which may no longer be the bound one (the
  // user switched accounts while its files were copied).
  void upsertInScope(const QString& scope, const ScheduledChatMessage& item);
  // Removes the item, saves, then deletes its copied files (failures ignored);
  // only files inside this user's copies folder are ever deleted.
  void remove(const QString& itemId);
  // Removes the item from `scope`'s list, which may no longer be the bound one
  // (the user switched accounts while it was being sent).
  void removeInScope(const QString& scope, const QString& itemId);
  QList<ScheduledChatMessage> forChat(const QString& chatId) const;
  // "<documents>/scheduled_messages/<scope>", created when missing.
  QString filesDirectory() const;

 private:
  void persist();
  void writeItems(const QString& scope, const QList<ScheduledChatMessage>& items);
  // The copies folder of a scope, not created.
  QString copiesFolder(const QString& scope) const;
  QList<ScheduledChatMessage> readItems(const QString& scope) const;
  static QString keyFor(const QString& scope);
  static QList<ScheduledChatMessage> withItem(QList<ScheduledChatMessage> items,
                                              const ScheduledChatMessage& item);
  bool isCopy(const QString& scope, const QString& path) const;

  Preferences& _preferences;
  QString _documents;
  Clock& _clock;
  QString _scope = QStringLiteral("local");
  QList<ScheduledChatMessage> _items;
};

}  // namespace lumex
