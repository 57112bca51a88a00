#include "testserver/server_database.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <set>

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
  // A commit appends to the log and returns; the log is copied into the
  // database by the checkpoint thread, not by whichever request fills it.
  QStringList statements{QStringLiteral("PRAGMA journal_mode=WAL"),
                         QStringLiteral("PRAGMA synchronous=NORMAL"),
                         QStringLiteral("PRAGMA wal_autocheckpoint=0")};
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
  database->_startCheckpoints(db.databaseName());
  return database;
}

void ServerDatabase::_startCheckpoints(const QString& path) {
  _checkpoints = std::thread([this, path] {
    const QString connection = _connection + QStringLiteral("-checkpoints");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
      db.setDatabaseName(path);
      if (db.open()) {
        QSqlQuery query(db);
        std::unique_lock lock(_checkpointsMutex);
        while (!_checkpointsStop) {
          _checkpointsWake.wait_for(lock, std::chrono::seconds(1));
          lock.unlock();
          // Passive: never waits for (or blocks) the request thread's writes.
          query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
          lock.lock();
        }
      }
      db.close();
    }
    QSqlDatabase::removeDatabase(connection);
  });
}

void ServerDatabase::_stopCheckpoints() {
  if (!_checkpoints.joinable()) return;
  {
    std::lock_guard lock(_checkpointsMutex);
    _checkpointsStop = true;
  }
  _checkpointsWake.notify_all();
  _checkpoints.join();
}

ServerDatabase::~ServerDatabase() {
  // The last connection to close copies what is left of the log.
  _stopCheckpoints();
  _statements.clear();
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
  out["meta"][QStringLiteral("clock")] = clockDocument(store);
  return out;
}

QByteArray ServerDatabase::clockDocument(const ServerStore& store) {
  // Times keep increasing across restarts even if the system clock went back.
  return dump(Json{{"lastStampMicros", store.lastStamp()}, {"offsetMicros", store.offsetMicros}});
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
        store.deviceIdsByUser[device.userId].append(key);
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
    store.addMessage(RecordCodec::decodeMessage(parsed(query.value(1))));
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
  // Devices are listed per user in creation order.
  for (auto& ids : store.deviceIdsByUser) {
    std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
      return store.devices.at(a).createdMicros < store.devices.at(b).createdMicros;
    });
  }
  store.changedMessages.clear();
  store.dirty.clear();
  store.appendedMessageChats.clear();
  store.appendedSyncUsers.clear();
  return true;
}

std::optional<QByteArray> ServerDatabase::document(const ServerStore& store, const QString& table,
                                                   const QString& key) {
  const auto encoded = [&](const auto& map) -> std::optional<QByteArray> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return dump(RecordCodec::encode(it->second));
  };
  const auto text = [&](const auto& map) -> std::optional<QByteArray> {
    auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return dump(toJson(it.value()));
  };
  if (table == QLatin1String("users")) return encoded(store.users);
  if (table == QLatin1String("devices")) return encoded(store.devices);
  if (table == QLatin1String("phone_auth")) return encoded(store.phoneAuth);
  if (table == QLatin1String("email_changes")) return encoded(store.emailChanges);
  if (table == QLatin1String("email_codes")) return text(store.lastEmailCodeByPhone);
  if (table == QLatin1String("alert_tokens")) return text(store.alertTokens);
  if (table == QLatin1String("chats")) return encoded(store.chats);
  if (table == QLatin1String("prekeys")) return encoded(store.bundles);
  if (table == QLatin1String("files")) return encoded(store.files);
  if (table == QLatin1String("upload_tokens")) return text(store.uploadTokens);
  if (table == QLatin1String("stories")) return encoded(store.stories);
  if (table == QLatin1String("calls")) return encoded(store.calls);
  return std::nullopt;
}

bool ServerDatabase::save(ServerStore& store, bool everything) {
  // What this save would write: (table, key) -> the record, or none to delete.
  std::map<std::pair<QString, QString>, std::optional<QByteArray>> writes;
  const auto consider = [&](const QString& table, const QString& key, std::optional<QByteArray> data) {
    const Rows& saved = _saved[table];
    auto old = saved.find(key);
    if (data ? (old == saved.end() || old->second != *data) : old != saved.end()) {
      writes[{table, key}] = std::move(data);
    }
  };
  if (everything) {
    const std::map<QString, Rows> now = documents(store);
    for (const char* name : kDocumentTables) {
      const QString table = QLatin1String(name);
      const Rows& current = now.count(table) ? now.at(table) : Rows();
      for (const auto& [key, data] : current) consider(table, key, data);
      for (const auto& [key, data] : _saved[table]) {
        if (!current.count(key)) consider(table, key, std::nullopt);
      }
    }
  } else {
    for (const auto& [table, key] : store.dirty) consider(table, key, document(store, table, key));
    consider(QStringLiteral("meta"), QStringLiteral("clock"), clockDocument(store));
  }
  _lastRecordWrites = static_cast<int>(writes.size());
  std::set<QString> messageChats = store.appendedMessageChats;
  std::set<QString> syncUsers = store.appendedSyncUsers;
  if (everything) {
    for (const auto& [chatId, list] : store.messages) messageChats.insert(chatId);
    for (const auto& [userId, items] : store.syncLogs) syncUsers.insert(userId);
  }
  if (writes.empty() && messageChats.empty() && syncUsers.empty() && store.changedMessages.empty()) {
    store.dirty.clear();
    return true;
  }
  QSqlDatabase db = QSqlDatabase::database(_connection);
  if (!db.transaction()) return false;
  bool ok = true;
  for (const auto& [where, data] : writes) {
    const auto& [table, key] = where;
    if (data) {
      QSqlQuery& query =
          statement(QStringLiteral("INSERT OR REPLACE INTO %1 (id, data) VALUES (?, ?)").arg(table));
      query.bindValue(0, key);
      query.bindValue(1, QString::fromUtf8(*data));
      ok = ok && run(query);
    } else {
      QSqlQuery& query = statement(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table));
      query.bindValue(0, key);
      ok = ok && run(query);
    }
  }
  std::map<QString, size_t> messageCounts;
  for (const QString& chatId : messageChats) {
    auto list = store.messages.find(chatId);
    if (list == store.messages.end()) continue;
    for (size_t i = _savedMessageCounts[chatId]; ok && i < list->second.size(); ++i) {
      const MessageRecord& message = list->second[i];
      QSqlQuery& query = statement(
          QStringLiteral("INSERT OR REPLACE INTO messages (chat_id, id, seq, data) VALUES (?, ?, ?, ?)"));
      query.bindValue(0, chatId);
      query.bindValue(1, message.id);
      query.bindValue(2, static_cast<qint64>(i));
      query.bindValue(3, QString::fromUtf8(dump(RecordCodec::encode(message))));
      ok = ok && run(query);
    }
    messageCounts[chatId] = list->second.size();
  }
  for (const auto& [chatId, messageId] : store.changedMessages) {
    const MessageRecord* message = store.message(chatId, messageId);
    if (!ok || !message) continue;
    QSqlQuery& query = statement(QStringLiteral("UPDATE messages SET data = ? WHERE chat_id = ? AND id = ?"));
    query.bindValue(0, QString::fromUtf8(dump(RecordCodec::encode(*message))));
    query.bindValue(1, chatId);
    query.bindValue(2, messageId);
    ok = ok && run(query);
  }
  std::map<QString, size_t> syncCounts;
  for (const QString& userId : syncUsers) {
    auto log = store.syncLogs.find(userId);
    if (log == store.syncLogs.end()) continue;
    const auto& items = log->second;
    for (size_t i = _savedSyncCounts[userId]; ok && i < items.size(); ++i) {
      QSqlQuery& query =
          statement(QStringLiteral("INSERT OR REPLACE INTO sync_items (user_id, seq, created_at, kind, "
                                   "payload) VALUES (?, ?, ?, ?, ?)"));
      query.bindValue(0, userId);
      query.bindValue(1, static_cast<qint64>(i));
      query.bindValue(2, items[i].createdAt);
      query.bindValue(3, items[i].kind);
      query.bindValue(4, QString::fromUtf8(dump(items[i].payload)));
      ok = ok && run(query);
    }
    syncCounts[userId] = items.size();
  }
  if (!ok || !db.commit()) {
    db.rollback();
    return false;
  }
  for (const auto& [where, data] : writes) {
    const auto& [table, key] = where;
    if (data) {
      _saved[table][key] = *data;
    } else {
      _saved[table].erase(key);
    }
  }
  for (const auto& [chatId, count] : messageCounts) _savedMessageCounts[chatId] = count;
  for (const auto& [userId, count] : syncCounts) _savedSyncCounts[userId] = count;
  store.changedMessages.clear();
  store.dirty.clear();
  store.appendedMessageChats.clear();
  store.appendedSyncUsers.clear();
  return true;
}

QSqlQuery& ServerDatabase::statement(const QString& sql) {
  auto it = _statements.find(sql);
  if (it == _statements.end()) {
    QSqlQuery query(QSqlDatabase::database(_connection));
    query.prepare(sql);
    it = _statements.emplace(sql, std::move(query)).first;
  }
  return it->second;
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
