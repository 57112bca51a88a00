/*
 * Keeps each account's scheduled messages as a list sorted by due time, saved in the preferences
 * as one JSON array per scope, with the media copies in one folder per scope. Binding sets the
 * scope and loads its list into memory, which then answers queries for that account. A change to
 * the bound scope updates both memory and preferences, while a change to another scope reads that
 * scope's stored array, edits it and writes it back, leaving memory alone. The in-scope methods
 * let a send or file copy that outlives an account switch still finish in the list it started
 * from.
 */
#include "features/chats/data/scheduled_messages_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/json/json.h"
#include "features/chats/domain/stored_json.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

// Position is the enum value: nameOf indexes with it and scheduledPayloadKindFromName casts the
// index back, so the order must follow the enum's. The names are also what stored rows hold; after
// a rename, old rows would load as text.
constexpr std::array<const char*, 7> kPayloadKindNames = {"text",  "photoAlbum", "video",    "document",
                                                          "audio", "voice",      "videoNote"};

// readItems looks up these same keys, so a key renamed only here loses its field on the next load,
// and for id or chatId the whole row.
Json itemJson(const ScheduledChatMessage& item) {
  Json row = Json::object();
  row["id"] = toJson(item.id);
  row["chatId"] = toJson(item.chatId);
  row["sendAt"] = toJson(formatScheduledTime(item.sendAt));
  row["kind"] = toJson(nameOf(item.kind));
  row["text"] = toJson(item.text);
  Json paths = Json::array();
  for (const auto& path : item.localPaths) paths.push_back(toJson(path));
  row["localPaths"] = std::move(paths);
  row["displayFileName"] = optionalTextJson(item.displayFileName);
  row["voiceDurationSeconds"] = item.voiceDurationSeconds ? Json(*item.voiceDurationSeconds) : Json(nullptr);
  row["replyToMessageId"] = optionalTextJson(item.replyToMessageId);
  row["replySnippet"] = optionalTextJson(item.replySnippet);
  return row;
}

// Stable, so items due at the same moment keep their list order, which is also the order a sending
// pass takes them in.
void sortByDueTime(QList<ScheduledChatMessage>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.sendAt < b.sendAt; });
}

}  // namespace

QString nameOf(ScheduledPayloadKind kind) {
  return QString::fromLatin1(kPayloadKindNames.at(static_cast<size_t>(kind)));
}

// This prefixed form is not what rows store, and scheduledPayloadKindFromName does not accept it.
QString toString(ScheduledPayloadKind kind) { return QStringLiteral("ScheduledPayloadKind.") + nameOf(kind); }

std::optional<ScheduledPayloadKind> scheduledPayloadKindFromName(const QString& name) {
  for (size_t i = 0; i < kPayloadKindNames.size(); ++i) {
    if (name == QLatin1String(kPayloadKindNames[i])) return static_cast<ScheduledPayloadKind>(i);
  }
  return std::nullopt;
}

// The text carries no offset, so parseScheduledTime reads it back as local time in whatever zone
// is then current.
QString formatScheduledTime(const QDateTime& time) {
  // QDateTime keeps milliseconds, so the microsecond digits are always zero
  // and never written.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseScheduledTime(const QString& text) {
  // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction and 8 the zone; everything after
  // the date may be absent.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]|[+-]\d\d(?::?\d\d)?)?)?$)"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  auto number = [&match](int group) { return match.captured(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  if (!date.isValid()) return std::nullopt;
  // A group that did not match is empty and converts to 0, so a bare "2030-05-01" means local
  // midnight.
  const int hours = number(4), minutes = number(5), seconds = number(6);
  // Fraction digits beyond milliseconds are dropped; QDateTime keeps no more.
  const int millis = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
  const QTime time(hours, minutes, seconds, millis);
  if (!time.isValid()) return std::nullopt;
  const QString zone = match.captured(8).trimmed();
  if (zone.isEmpty()) {
    QDateTime local(date, time, Qt::LocalTime);
    return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
  }
  int offsetSeconds = 0;
  if (zone.compare(QStringLiteral("z"), Qt::CaseInsensitive) != 0) {
    // With the sign and colon gone, "+05:30" becomes "0530", giving 5 * 3600 + 30 * 60 = 19800
    // seconds; "-03" has no minute digits and gives -10800.
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    offsetSeconds = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
    if (zone.startsWith(QLatin1Char('-'))) offsetSeconds = -offsetSeconds;
  }
  const QDateTime instant(date, time, QTimeZone(offsetSeconds));
  return instant.isValid() ? std::optional<QDateTime>(instant.toLocalTime()) : std::nullopt;
}

ScheduledMessagesStore::ScheduledMessagesStore(Preferences& preferences, QString documentsDirectory,
                                               Clock& clock)
    : _preferences(preferences), _documents(std::move(documentsDirectory)), _clock(clock) {}

QString ScheduledChatMessage::preview() const {
  auto nameOr = [this](const char* fallback) {
    return displayFileName && !displayFileName->isEmpty() ? *displayFileName : QString::fromUtf8(fallback);
  };
  switch (kind) {
    case ScheduledPayloadKind::text: {
      const QString trimmed = text.trimmed();
      return trimmed.isEmpty() ? QStringLiteral("Сообщение") : trimmed;
    }
    case ScheduledPayloadKind::photoAlbum:
      // The count appears from two photos up: three paths give "Фото (3)", one or none the bare
      // word.
      if (localPaths.size() < 2) return QStringLiteral("Фото");
      return QStringLiteral("Фото (") + QString::number(localPaths.size()) + QLatin1Char(')');
    case ScheduledPayloadKind::video:
      return QStringLiteral("Видео");
    case ScheduledPayloadKind::document:
      return nameOr("Файл");
    case ScheduledPayloadKind::audio:
      return nameOr("Аудио");
    case ScheduledPayloadKind::voice:
      return QStringLiteral("Голосовое");
    case ScheduledPayloadKind::videoNote:
      return QStringLiteral("Видеосообщение");
  }
  return QString();
}

QString ScheduledMessagesStore::keyFor(const QString& scope) {
  return QStringLiteral("chats.") + scope + QStringLiteral(".chat.scheduled_messages_json");
}

QString ScheduledMessagesStore::key() const { return keyFor(_scope); }

void ScheduledMessagesStore::bindToUser(const QString& userId) {
  _scope = userId.isEmpty() ? QStringLiteral("local") : userId;
  // Cleared before loading, so a read that throws cannot leave the previous account's items under
  // the new scope.
  _items.clear();
  load();
}

void ScheduledMessagesStore::load() { _items = readItems(_scope); }

// Does not touch the in-memory list, so it serves any scope. A missing, unparsable or non-array
// value gives an empty list, and one bad row is skipped without losing the others; skipped rows
// disappear from the preferences at the next write.
QList<ScheduledChatMessage> ScheduledMessagesStore::readItems(const QString& scope) const {
  const QString stored = _preferences.getString(keyFor(scope)).value_or(QString());
  if (stored.isEmpty()) return {};
  const auto decoded = parseJsonText(stored);
  if (!decoded || !decoded->is_array()) return {};
  QList<ScheduledChatMessage> items;
  for (const auto& row : *decoded) {
    if (!row.is_object()) continue;
    ScheduledChatMessage item;
    item.kind = scheduledPayloadKindFromName(textForm(row, "kind")).value_or(ScheduledPayloadKind::text);
    if (const Json* paths = member(row, "localPaths"); paths && paths->is_array()) {
      for (const auto& path : *paths) {
        const QString text = textForm(path);
        if (!text.isEmpty()) item.localPaths.append(text);
      }
    }
    item.id = textOr(row, "id", QString());
    item.chatId = textOr(row, "chatId", QString());
    item.text = textOr(row, "text", QString());
    const auto sendAt = optionalText(row, "sendAt");
    const auto parsed = sendAt ? parseScheduledTime(*sendAt) : std::nullopt;
    // An unreadable due time makes the item due at once rather than lost.
    item.sendAt = parsed.value_or(QDateTime::fromMSecsSinceEpoch(_clock.nowMillis(), Qt::LocalTime));
    item.displayFileName = optionalText(row, "displayFileName");
    item.replyToMessageId = optionalText(row, "replyToMessageId");
    item.replySnippet = optionalText(row, "replySnippet");
    item.voiceDurationSeconds = tolerantInteger(row, "voiceDurationSeconds");
    if (item.id.isEmpty() || item.chatId.isEmpty()) continue;
    items.append(std::move(item));
  }
  sortByDueTime(items);
  return items;
}

QList<ScheduledChatMessage> ScheduledMessagesStore::withItem(QList<ScheduledChatMessage> items,
                                                             const ScheduledChatMessage& item) {
  // Dropping the old entry first keeps one item per id; the new one then lands behind others with
  // the same due time.
  items.removeIf([&item](const ScheduledChatMessage& existing) { return existing.id == item.id; });
  items.append(item);
  sortByDueTime(items);
  return items;
}

void ScheduledMessagesStore::upsert(const ScheduledChatMessage& item) {
  _items = withItem(_items, item);
  persist();
}

void ScheduledMessagesStore::upsertInScope(const QString& scope, const ScheduledChatMessage& item) {
  // The bound scope must go through memory: a change made only in the preferences would be
  // overwritten by the next persist.
  if (scope == _scope) return upsert(item);
  writeItems(scope, withItem(readItems(scope), item));
}

void ScheduledMessagesStore::remove(const QString& itemId) { removeInScope(_scope, itemId); }

void ScheduledMessagesStore::removeInScope(const QString& scope, const QString& itemId) {
  const bool bound = scope == _scope;
  QList<ScheduledChatMessage> next;
  QStringList orphaned;
  for (const auto& existing : bound ? _items : readItems(scope)) {
    if (existing.id == itemId)
      orphaned += existing.localPaths;
    else
      next.append(existing);
  }
  // The shorter list is written before memory changes and before files are deleted, so a write
  // that throws leaves the item listed with its copies intact.
  writeItems(scope, next);
  if (bound) _items = std::move(next);
  for (const auto& path : orphaned) {
    if (isCopy(scope, path)) QFile::remove(path);
  }
}

bool ScheduledMessagesStore::isCopy(const QString& scope, const QString& path) const {
  // Stored paths come from the preferences, which anything may have edited:
  // a path elsewhere is never ours to delete.
  const QFileInfo file(path);
  if (!file.exists() || !file.isFile()) return false;
  // Canonical paths resolve links and "..", and only files directly in the folder match, not those
  // in subfolders. The result is empty when the folder does not exist.
  const QString folder = QFileInfo(copiesFolder(scope)).canonicalFilePath();
  return !folder.isEmpty() && file.absoluteDir().canonicalPath() == folder;
}

QList<ScheduledChatMessage> ScheduledMessagesStore::forChat(const QString& chatId) const {
  QList<ScheduledChatMessage> out;
  for (const auto& item : _items) {
    if (item.chatId == chatId) out.append(item);
  }
  return out;
}

// Only builds the path. Copying and deletion both rely on it, so a changed naming rule would make
// isCopy reject copies made earlier.
QString ScheduledMessagesStore::copiesFolder(const QString& scope) const {
  // The folder is named by the user id as given; an id that would step out of
  // the folder ("..", a slash) is made safe first.
  QString folder = scope;
  if (folder == QStringLiteral(".") || folder == QStringLiteral(".."))
    folder = QStringLiteral("_");
  else if (folder.contains(QLatin1Char('/')) || folder.contains(QLatin1Char('\\')))
    folder = sanitizeUserIdForStorage(folder);
  return _documents + QStringLiteral("/scheduled_messages/") + folder;
}

QString ScheduledMessagesStore::filesDirectory() const {
  const QString path = copiesFolder(_scope);
  // An existing folder counts as success. A failure reaches the caller of schedule before any item
  // is stored.
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create folder " + path.toStdString());
  return path;
}

void ScheduledMessagesStore::persist() { writeItems(_scope, _items); }

// Replaces the scope's whole array, so callers pass the full list; an empty list is stored as an
// empty array and the key stays.
void ScheduledMessagesStore::writeItems(const QString& scope, const QList<ScheduledChatMessage>& items) {
  Json rows = Json::array();
  for (const auto& item : items) rows.push_back(itemJson(item));
  _preferences.setString(keyFor(scope), dumpJsonText(rows));
}

}  // namespace lumex
