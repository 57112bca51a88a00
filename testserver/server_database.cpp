#include "testserver/server_database.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include "testserver/record_codec.h"

namespace lumex::testserver {

namespace {
// Tables of whole records: key -> record JSON.
const char* const kDocumentTables[] = {
    "users",   "devices", "phone_auth",    "email_changes", "email_codes", "alert_tokens", "chats",
    "prekeys", "files",   "upload_tokens", "stories",       "calls",       "meta"};

QByteArray dump(const Json& value) { return dumpJsonBytes(value); }

Json parsed(const QVariant& value) {
  auto json = parseJson(value.toByteArray());
  return json ? *json : Json();
}

bool run(QSqlQuery& query, QString* error = nullptr) {
  if (query.exec()) return true;
  if (error) *error = query.lastError().text();
  return false;
}
}  // namespace

std::unique_ptr<ServerDatabase> ServerDatabase::open(const QString& dir, QString* error) {
  const QString connection = QStringLiteral("lumex-testserver-") + QUuid::createUuid().toString(QUuid::Id128);
  std::unique_ptr<ServerDatabase> database(new ServerDatabase(connection));
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
  db.setDatabaseName(QDir(dir).filePath(QStringLiteral("server.sqlite")));
  if (!db.open()) {
    *error = db.lastError().text();
    return nullptr;
  }
  QSqlQuery query(db);
  QStringList statements{QStringLiteral("PRAGMA journal_mode=WAL"),
                         QStringLiteral("PRAGMA synchronous=NORMAL")};
  for (const char* table : kDocumentTables) {
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id TEXT PRIMARY KEY, data TEXT NOT NULL)")
                      .arg(QLatin1String(table));
  }
  statements << QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS messages (chat_id TEXT NOT NULL, id TEXT NOT NULL, "
                    "seq INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (chat_id, id))")
             << QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS sync_items (user_id TEXT NOT NULL, seq INTEGER NOT NULL, "
                    "created_at TEXT NOT NULL, kind TEXT NOT NULL, payload TEXT NOT NULL, "
                    "PRIMARY KEY (user_id, seq))");
  for (const QString& statement : statements) {
    if (!query.exec(statement)) {
      *error = query.lastError().text();
      return nullptr;
    }
  }
  return database;
}

ServerDatabase::~ServerDatabase() {
  {
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(_connection);
}

std::map<QString, ServerDatabase::Rows> ServerDatabase::documents(const ServerStore& store) {
  std::map<QString, Rows> out;
  for (const auto& [id, user] : store.users) out["users"][id] = dump(RecordCodec::encode(user));
  for (const auto& [id, device] : store.devices) out["devices"][id] = dump(RecordCodec::encode(device));
  for (const auto& [phone, state] : store.phoneAuth)
    out["phone_auth"][phone] = dump(RecordCodec::encode(state));
  for (const auto& [userId, change] : store.emailChanges)
    out["email_changes"][userId] = dump(RecordCodec::encode(change));
  for (auto it = store.lastEmailCodeByPhone.cbegin(); it != store.lastEmailCodeByPhone.cend(); ++it)
    out["email_codes"][it.key()] = dump(toJson(it.value()));
  for (auto it = store.alertTokens.cbegin(); it != store.alertTokens.cend(); ++it)
    out["alert_tokens"][it.key()] = dump(toJson(it.value()));
  for (const auto& [id, chat] : store.chats) out["chats"][id] = dump(RecordCodec::encode(chat));
  for (const auto& [deviceId, bundle] : store.bundles)
    out["prekeys"][deviceId] = dump(RecordCodec::encode(bundle));
  for (const auto& [id, file] : store.files) out["files"][id] = dump(RecordCodec::encode(file));
  for (auto it = store.uploadTokens.cbegin(); it != store.uploadTokens.cend(); ++it)
    out["upload_tokens"][it.key()] = dump(toJson(it.value()));
  for (const auto& [id, story] : store.stories) out["stories"][id] = dump(RecordCodec::encode(story));
  for (const auto& [id, call] : store.calls) out["calls"][id] = dump(RecordCodec::encode(call));
  // Times keep increasing across restarts even if the system clock went back.
  out["meta"][QStringLiteral("clock")] =
      dump(Json{{"lastStampMicros", store.lastStamp()}, {"offsetMicros", store.offsetMicros}});
  return out;
}

bool ServerDatabase::load(ServerStore& store, QString* error) {
  QSqlDatabase db = QSqlDatabase::database(_connection);
  QSqlQuery query(db);
  query.setForwardOnly(true);
  for (const char* table : kDocumentTables) {
    query.prepare(QStringLiteral("SELECT id, data FROM %1").arg(QLatin1String(table)));
    if (!run(query, error)) return false;
    const QString name = QLatin1String(table);
    Rows& saved = _saved[name];
    while (query.next()) {
      const QString key = query.value(0).toString();
      const QByteArray raw = query.value(1).toByteArray();
      saved[key] = raw;
      const Json data = parsed(raw);
      if (name == QLatin1String("users")) {
        UserRecord user = RecordCodec::decodeUser(data);
        store.users.insert_or_assign(key, std::move(user));
      } else if (name == QLatin1String("devices")) {
        DeviceRecord device = RecordCodec::decodeDevice(data);
        if (!device.tokenKey.isEmpty()) store.deviceIdByToken.insert(device.tokenKey, key);
        store.devices.insert_or_assign(key, std::move(device));
      } else if (name == QLatin1String("phone_auth")) {
        store.phoneAuth.insert_or_assign(key, RecordCodec::decodePhoneAuth(data));
      } else if (name == QLatin1String("email_changes")) {
        store.emailChanges.insert_or_assign(key, RecordCodec::decodeEmailChange(data));
      } else if (name == QLatin1String("email_codes")) {
        store.lastEmailCodeByPhone.insert(key, stringValue(data));
      } else if (name == QLatin1String("alert_tokens")) {
        store.alertTokens.insert(key, stringValue(data));
      } else if (name == QLatin1String("chats")) {
        store.chats.insert_or_assign(key, RecordCodec::decodeChat(data));
      } else if (name == QLatin1String("prekeys")) {
        store.bundles.insert_or_assign(key, RecordCodec::decodeBundle(data));
      } else if (name == QLatin1String("files")) {
        store.files.insert_or_assign(key, RecordCodec::decodeFile(data));
      } else if (name == QLatin1String("upload_tokens")) {
        store.uploadTokens.insert(key, stringValue(data));
      } else if (name == QLatin1String("stories")) {
        store.stories.insert_or_assign(key, RecordCodec::decodeStory(data));
      } else if (name == QLatin1String("calls")) {
        store.calls.insert_or_assign(key, RecordCodec::decodeCall(data));
      } else if (name == QLatin1String("meta") && key == QLatin1String("clock")) {
        store.setLastStamp(integerValue(data, "lastStampMicros").value_or(0));
        store.offsetMicros = integerValue(data, "offsetMicros").value_or(0);
      }
    }
  }
  query.prepare(QStringLiteral("SELECT chat_id, data FROM messages ORDER BY chat_id, seq"));
  if (!run(query, error)) return false;
  while (query.next()) {
    const QString chatId = query.value(0).toString();
    store.messages[chatId].push_back(RecordCodec::decodeMessage(parsed(query.value(1))));
    ++_savedMessageCounts[chatId];
  }
  query.prepare(
      QStringLiteral("SELECT user_id, created_at, kind, payload FROM sync_items ORDER BY user_id, seq"));
  if (!run(query, error)) return false;
  while (query.next()) {
    const QString userId = query.value(0).toString();
    store.syncLogs[userId].push_back(
        SyncItem{query.value(1).toString(), query.value(2).toString(), parsed(query.value(3))});
    ++_savedSyncCounts[userId];
  }
  store.changedMessages.clear();
  return true;
}

bool ServerDatabase::save(ServerStore& store) {
  QSqlDatabase db = QSqlDatabase::database(_connection);
  if (!db.transaction()) return false;
  QSqlQuery query(db);
  const std::map<QString, Rows> now = documents(store);
  bool ok = true;
  for (const char* table : kDocumentTables) {
    const QString name = QLatin1String(table);
    const Rows& current = now.count(name) ? now.at(name) : Rows();
    const Rows& saved = _saved[name];
    for (const auto& [key, data] : current) {
      auto old = saved.find(key);
      if (old != saved.end() && old->second == data) continue;
      query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (id, data) VALUES (?, ?)").arg(name));
      query.addBindValue(key);
      query.addBindValue(QString::fromUtf8(data));
      ok = ok && run(query);
    }
    for (const auto& [key, data] : saved) {
      if (current.count(key)) continue;
      query.prepare(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(name));
      query.addBindValue(key);
      ok = ok && run(query);
    }
  }
  std::map<QString, size_t> messageCounts;
  for (const auto& [chatId, list] : store.messages) {
    size_t written = _savedMessageCounts[chatId];
    for (size_t i = written; ok && i < list.size(); ++i) {
      query.prepare(
          QStringLiteral("INSERT OR REPLACE INTO messages (chat_id, id, seq, data) VALUES (?, ?, ?, ?)"));
      query.addBindValue(chatId);
      query.addBindValue(list[i].id);
      query.addBindValue(static_cast<qint64>(i));
      query.addBindValue(QString::fromUtf8(dump(RecordCodec::encode(list[i]))));
      ok = ok && run(query);
    }
    messageCounts[chatId] = list.size();
  }
  for (const auto& [chatId, messageId] : store.changedMessages) {
    const MessageRecord* message = store.message(chatId, messageId);
    if (!ok || !message) continue;
    query.prepare(QStringLiteral("UPDATE messages SET data = ? WHERE chat_id = ? AND id = ?"));
    query.addBindValue(QString::fromUtf8(dump(RecordCodec::encode(*message))));
    query.addBindValue(chatId);
    query.addBindValue(messageId);
    ok = ok && run(query);
  }
  std::map<QString, size_t> syncCounts;
  for (const auto& [userId, items] : store.syncLogs) {
    for (size_t i = _savedSyncCounts[userId]; ok && i < items.size(); ++i) {
      query.prepare(
          QStringLiteral("INSERT OR REPLACE INTO sync_items (user_id, seq, created_at, kind, payload) VALUES "
                         "(?, ?, ?, ?, ?)"));
      query.addBindValue(userId);
      query.addBindValue(static_cast<qint64>(i));
      query.addBindValue(items[i].createdAt);
      query.addBindValue(items[i].kind);
      query.addBindValue(QString::fromUtf8(dump(items[i].payload)));
      ok = ok && run(query);
    }
    syncCounts[userId] = items.size();
  }
  if (!ok || !db.commit()) {
    db.rollback();
    return false;
  }
  for (const auto& [name, rows] : now) _saved[name] = rows;
  for (const char* table : kDocumentTables) {
    if (!now.count(QLatin1String(table))) _saved[QLatin1String(table)].clear();
  }
  for (const auto& [chatId, count] : messageCounts) _savedMessageCounts[chatId] = count;
  for (const auto& [userId, count] : syncCounts) _savedSyncCounts[userId] = count;
  store.changedMessages.clear();
  return true;
}

void ServerDatabase::wipe() {
  QSqlDatabase db = QSqlDatabase::database(_connection);
  QSqlQuery query(db);
  for (const char* table : kDocumentTables)
    query.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
  query.exec(QStringLiteral("DELETE FROM messages"));
  query.exec(QStringLiteral("DELETE FROM sync_items"));
  _saved.clear();
  _savedMessageCounts.clear();
  _savedSyncCounts.clear();
}

}  // namespace lumex::testserver
