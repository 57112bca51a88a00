/*
 * Stores the sessions of several accounts in one secure key-value store. Each account has its own
 * keys under "auth.<user id>.", a JSON index lists the accounts, and one further key names the
 * active one. Operations that depend on the active account or the index first call
 * _migrateLegacySession, which converts the older single-account keys. All ordinary access goes
 * through _read, _write and _delete, which respond to a corrupted store by clearing the session
 * keys and carrying on. The operations are coroutines in form, but their storage work runs
 * synchronously.
 */
#include "features/auth/data/auth_session_repository.h"

#include <algorithm>

#include "core/errors/state_error.h"
#include "features/auth/data/auth_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

// The older single-account form, in the order it is deleted after conversion.
const QString legacyKeys[] = {
    QStringLiteral("auth.logged_in"),    QStringLiteral("auth.phone"),
    QStringLiteral("auth.access_token"), QStringLiteral("auth.refresh_token"),
    QStringLiteral("auth.user_id"),      QStringLiteral("auth.display_name"),
    QStringLiteral("auth.device_id"),    QStringLiteral("auth.sync_since"),
};

// _removeAccount deletes exactly these names, so they must match what _writeSessionKeys writes. A
// name missing here would outlive its account.
const QString scopedNames[] = {
    QStringLiteral("phone"),        QStringLiteral("access_token"), QStringLiteral("refresh_token"),
    QStringLiteral("display_name"), QStringLiteral("device_id"),    QStringLiteral("sync_since"),
};

// An absent value and an empty one count as the same throughout.
bool nonEmpty(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

AuthSessionRepository::AuthSessionRepository(SecureStorage& storage, const Clock& clock)
    : _storage(storage), _clock(clock) {}

// User "42" and name "phone" give "auth.42.phone". The "auth." prefix is what lets _recoverStorage
// find the key.
QString AuthSessionRepository::_scopedKey(const QString& userId, const QString& name) {
  return QStringLiteral("auth.") + userId + QLatin1Char('.') + name;
}

// ---- public operations ----------------------------------------------------

QCoro::Task<std::optional<QString>> AuthSessionRepository::readActiveUserId() {
  // The result is the stored value as it is, so with no session it may be absent or empty.
  co_return _migrateLegacySession();
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readUserId() { return readActiveUserId(); }

QCoro::Task<bool> AuthSessionRepository::isLoggedIn() {
  const auto userId = _migrateLegacySession();
  // Being logged in means having an active user with a stored access token; whether the server
  // still accepts the token is not examined.
  if (!nonEmpty(userId)) co_return false;
  co_return nonEmpty(_read(_scopedKey(*userId, QStringLiteral("access_token"))));
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readAccessToken() {
  co_return _readScoped(_migrateLegacySession(), QStringLiteral("access_token"));
}

// Addresses the account directly and does not convert the older form, unlike the reads for the
// active user.
QCoro::Task<std::optional<QString>> AuthSessionRepository::readAccessTokenForUser(QString userId) {
  if (userId.isEmpty()) co_return std::nullopt;
  co_return _read(_scopedKey(userId, QStringLiteral("access_token")));
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readDeviceId() {
  co_return _readScoped(_migrateLegacySession(), QStringLiteral("device_id"));
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readLastPhone() {
  co_return _readScoped(_migrateLegacySession(), QStringLiteral("phone"));
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readSyncSince() {
  co_return _readScoped(_migrateLegacySession(), QStringLiteral("sync_since"));
}

QCoro::Task<> AuthSessionRepository::writeSyncSince(QString cursor) {
  _migrateLegacySession();
  // Reads the id again because _migrateLegacySession may return an empty string, while
  // _readActiveUserId turns that into no value.
  const auto userId = _readActiveUserId();
  if (!userId) co_return;
  co_await writeSyncSinceForUser(*userId, cursor);
}

QCoro::Task<std::optional<QString>> AuthSessionRepository::readSyncSinceForUser(QString userId) {
  if (userId.isEmpty()) co_return std::nullopt;
  co_return _read(_scopedKey(userId, QStringLiteral("sync_since")));
}

QCoro::Task<> AuthSessionRepository::writeSyncSinceForUser(QString userId, QString cursor) {
  if (userId.isEmpty()) co_return;
  const QString key = _scopedKey(userId, QStringLiteral("sync_since"));
  // An empty cursor removes the key, so the next read finds no value rather than an empty one.
  if (cursor.isEmpty()) {
    _delete(key);
  } else {
    _write(key, cursor);
  }
}

QCoro::Task<> AuthSessionRepository::saveRemoteSession(RemoteSessionArgs session) {
  _migrateLegacySession();
  // No sync cursor is passed, so one already stored for this user stays as it is.
  _writeSessionKeys(session.userId, session.phone, session.accessToken, session.refreshToken,
                    session.displayName, session.deviceId, std::nullopt);
  const QString phone = session.phone.trimmed();
  const QString name = session.displayName.trimmed();
  // Without a display name the phone stands in for it in the account list, while the scoped
  // display_name key keeps the name as given.
  _upsertAccount(
      SavedAccount{session.userId, phone, name.isEmpty() ? phone : name, QString(), _clock.nowMillis()});
  // Written last: if an earlier write throws, the active id does not yet point to a half-saved
  // session.
  _write(activeUserIdKey, session.userId);
  co_return;
}

QCoro::Task<> AuthSessionRepository::updateDisplayName(QString name) {
  const QString trimmed = name.trimmed();
  // A blank name leaves the stored one untouched.
  if (trimmed.isEmpty()) co_return;
  _migrateLegacySession();
  const auto userId = _readActiveUserId();
  if (!userId) co_return;
  // The name lives in two places, the scoped key and the index row, and both are updated here.
  _write(_scopedKey(*userId, QStringLiteral("display_name")), trimmed);
  _updateAccountSummary(*userId, trimmed, std::nullopt);
}

QCoro::Task<> AuthSessionRepository::updateAccountSummary(QString userId, QString displayName,
                                                          std::optional<QString> avatarPreview) {
  _migrateLegacySession();
  // Changes the index row only; the scoped display_name key keeps its value.
  _updateAccountSummary(userId, displayName, avatarPreview);
  co_return;
}

QCoro::Task<QList<SavedAccount>> AuthSessionRepository::listAccounts() {
  _migrateLegacySession();
  co_return _readIndex();
}

QCoro::Task<> AuthSessionRepository::setActiveAccount(QString userId) {
  _migrateLegacySession();
  // Used twice, before and after the attempt to rebuild a missing row.
  auto hasRow = [&userId](const QList<SavedAccount>& rows) {
    return std::any_of(rows.cbegin(), rows.cend(),
                       [&userId](const SavedAccount& row) { return row.userId == userId; });
  };
  QList<SavedAccount> rows = _readIndex();
  if (!hasRow(rows)) {
    // Scoped keys without an index row: a stored phone is enough to rebuild it.
    const QString phone = _read(_scopedKey(userId, QStringLiteral("phone"))).value_or(QString());
    const QString name = _read(_scopedKey(userId, QStringLiteral("display_name"))).value_or(QString());
    if (!phone.isEmpty()) {
      _upsertAccount(
          SavedAccount{userId, phone, name.isEmpty() ? phone : name, QString(), _clock.nowMillis()});
      // The rows must be read again, as _upsertAccount changed the stored index and not this copy.
      rows = _readIndex();
    }
  }
  // Thrown before the active id is written, so a failed switch leaves the current account active.
  if (!hasRow(rows)) throw StateError(QStringLiteral("account_not_found"));
  _write(activeUserIdKey, userId);
  // Gives the chosen row the current time. The list is written in its present order, since
  // _readIndex sorts on reading.
  for (SavedAccount& row : rows) {
    if (row.userId == userId) row = row.copyWith(_clock.nowMillis());
  }
  _writeIndex(rows);
  co_return;
}

QCoro::Task<> AuthSessionRepository::removeAccount(QString userId) {
  _migrateLegacySession();
  _removeAccount(userId);
  co_return;
}

QCoro::Task<> AuthSessionRepository::clearSession() {
  _migrateLegacySession();
  // Only the active account is removed. If others are saved, _removeAccount makes one of them
  // active, so a session may still exist afterwards.
  if (const auto userId = _readActiveUserId()) _removeAccount(*userId);
  co_return;
}

QCoro::Task<> AuthSessionRepository::migrateLegacySessionIfNeeded() {
  _migrateLegacySession();
  co_return;
}

// ---- steps ------------------------------------------------------------------

std::optional<QString> AuthSessionRepository::_migrateLegacySession() {
  // An active id means there is nothing to convert, so the usual cost of this call is a single
  // read.
  auto active = _read(activeUserIdKey);
  if (nonEmpty(active)) return active;
  const auto accessToken = _read(QStringLiteral("auth.access_token"));
  const auto userId = _read(QStringLiteral("auth.user_id"));
  // Token and user id are both required: without the id there is no scoped key to write to. The
  // old keys then stay where they are.
  if (!nonEmpty(accessToken) || !nonEmpty(userId)) return active;
  const QString phone = _read(QStringLiteral("auth.phone")).value_or(QString());
  const QString displayName = _read(QStringLiteral("auth.display_name")).value_or(QString());
  const QString refreshToken = _read(QStringLiteral("auth.refresh_token")).value_or(QString());
  const QString deviceId = _read(QStringLiteral("auth.device_id")).value_or(QString());
  const auto syncSince = _read(QStringLiteral("auth.sync_since"));

  // The order protects the old session. The new keys and the index row come first, then the active
  // id, and only then are the old keys deleted. If a write throws before the active id is stored,
  // the next call still finds the old keys and starts the conversion again.
  _writeSessionKeys(*userId, phone, *accessToken, refreshToken, displayName, deviceId, syncSince);
  _upsertAccount(SavedAccount{*userId, phone, displayName.isEmpty() ? phone : displayName, QString(),
                              _clock.nowMillis()});
  _write(activeUserIdKey, *userId);
  for (const QString& key : legacyKeys) _delete(key);
  return userId;
}

std::optional<QString> AuthSessionRepository::_readActiveUserId() {
  auto userId = _read(activeUserIdKey);
  // Turns an empty id into no value, so callers need a single test.
  if (!nonEmpty(userId)) return std::nullopt;
  return userId;
}

std::optional<QString> AuthSessionRepository::_readActiveScoped(const QString& name) {
  return _readScoped(_readActiveUserId(), name);
}

std::optional<QString> AuthSessionRepository::_readScoped(const std::optional<QString>& userId,
                                                          const QString& name) {
  if (!nonEmpty(userId)) return std::nullopt;
  return _read(_scopedKey(*userId, name));
}

void AuthSessionRepository::_writeSessionKeys(const QString& userId, const QString& phone,
                                              const QString& accessToken, const QString& refreshToken,
                                              const QString& displayName, const QString& deviceId,
                                              const std::optional<QString>& syncSince) {
  // The phone is trimmed here as well as in saveRemoteSession, because the conversion passes it as
  // stored. The other values are written as given, even when empty.
  _write(_scopedKey(userId, QStringLiteral("phone")), phone.trimmed());
  _write(_scopedKey(userId, QStringLiteral("access_token")), accessToken);
  _write(_scopedKey(userId, QStringLiteral("refresh_token")), refreshToken);
  _write(_scopedKey(userId, QStringLiteral("display_name")), displayName);
  _write(_scopedKey(userId, QStringLiteral("device_id")), deviceId);
  // A missing cursor is skipped rather than written as empty, which preserves one stored earlier.
  if (nonEmpty(syncSince)) _write(_scopedKey(userId, QStringLiteral("sync_since")), *syncSince);
}

QList<SavedAccount> AuthSessionRepository::_readIndex() {
  const auto stored = _read(accountsIndexKey);
  if (!stored || stored->isEmpty()) return {};
  QList<SavedAccount> rows;
  try {
    const auto parsed = parseJsonText(*stored);
    // Text that is not a JSON array reads as no accounts, and elements that are not objects are
    // skipped.
    if (!parsed || !parsed->is_array()) return {};
    // One clock reading serves every row of this pass.
    const qint64 now = _clock.nowMillis();
    for (const Json& element : *parsed) {
      if (element.is_object()) rows.append(SavedAccount::fromJson(element, now));
    }
  } catch (const std::exception&) {
    // A damaged index reads as empty; the next write replaces it.
    logCaught(lumexAuthLog(), "read the saved accounts", std::current_exception());
    return {};
  }
  // Most recently active first, which _removeAccount relies on to choose a successor. The stable
  // sort keeps the stored order for equal times.
  std::stable_sort(rows.begin(), rows.end(), [](const SavedAccount& a, const SavedAccount& b) {
    return a.lastActiveAtMillis > b.lastActiveAtMillis;
  });
  return rows;
}

void AuthSessionRepository::_writeIndex(const QList<SavedAccount>& accounts) {
  Json array = Json::array();
  for (const SavedAccount& account : accounts) array.push_back(account.toJson());
  // The whole index is replaced each time, so callers must pass every row they want to keep.
  _write(accountsIndexKey, dumpJsonText(array));
}

void AuthSessionRepository::_upsertAccount(const SavedAccount& account) {
  QList<SavedAccount> rows = _readIndex();
  auto existing = std::find_if(rows.begin(), rows.end(),
                               [&account](const SavedAccount& row) { return row.userId == account.userId; });
  // A new user's row is stored as passed. For a known user only the time, phone and name are
  // handed to copyWith, so the empty avatar preview of a freshly built row is not passed on.
  if (existing == rows.end()) {
    rows.append(account);
  } else {
    *existing = existing->copyWith(_clock.nowMillis(), account.phone, account.displayName);
  }
  _writeIndex(rows);
}

void AuthSessionRepository::_updateAccountSummary(const QString& userId, const QString& displayName,
                                                  const std::optional<QString>& avatarPreview) {
  QList<SavedAccount> rows = _readIndex();
  auto existing = std::find_if(rows.begin(), rows.end(),
                               [&userId](const SavedAccount& row) { return row.userId == userId; });
  // An unknown user is ignored; this method does not create rows.
  if (existing == rows.end()) return;
  *existing = existing->copyWith(_clock.nowMillis(), std::nullopt, displayName, avatarPreview);
  _writeIndex(rows);
}

void AuthSessionRepository::_removeAccount(const QString& userId) {
  QList<SavedAccount> rows = _readIndex();
  rows.removeIf([&userId](const SavedAccount& row) { return row.userId == userId; });
  // The shortened index is stored before the keys go, so an interrupted removal does not leave a
  // listed account without its keys.
  _writeIndex(rows);
  for (const QString& name : scopedNames) _delete(_scopedKey(userId, name));
  // Removing an inactive account ends here. An absent active id differs from any user id and ends
  // here too.
  if (_read(activeUserIdKey) != userId) return;
  if (rows.isEmpty()) {
    _delete(activeUserIdKey);
  } else {
    // The rows are sorted by last activity, so the first is the latest one used. With times 30, 20
    // and 10, removing the active account at 30 makes the one at 20 active.
    _write(activeUserIdKey, rows.constFirst().userId);
  }
}

// ---- storage access with recovery ---------------------------------------------

std::optional<QString> AuthSessionRepository::_read(const QString& key) {
  try {
    return _storage.read(key);
  } catch (const SecureStorageError& error) {
    // Only corruption is handled; other storage errors reach the caller. After recovery the key
    // reads as absent, which callers treat as signed out.
    if (!error.isCorrupted()) throw;
    _recoverStorage();
    return std::nullopt;
  }
}

void AuthSessionRepository::_write(const QString& key, const QString& value) {
  try {
    _storage.write(key, value);
    return;
  } catch (const SecureStorageError& error) {
    if (!error.isCorrupted()) throw;
  }
  // The retry stands outside the try block, so a second failure goes to the caller instead of
  // starting another recovery.
  _recoverStorage();
  _storage.write(key, value);
}

void AuthSessionRepository::_delete(const QString& key) {
  try {
    _storage.remove(key);
  } catch (const SecureStorageError& error) {
    if (!error.isCorrupted()) throw;
    // The delete is not repeated, because recovery itself goes through the "auth." keys and
    // removes them.
    _recoverStorage();
  }
}

void AuthSessionRepository::_recoverStorage() {
  // Signs every saved account out; key material outside "auth." stays.
  qCWarning(lumexAuthLog) << "the secure store is damaged: every saved account is signed out";
  // Uses the storage directly rather than _read and _delete, which would call this method again on
  // a corrupted store.
  QStringList keys;
  const bool listed =
      bestEffort(lumexAuthLog(), "list the damaged store", [&] { keys = _storage.readAll().keys(); });
  // Without the list of keys there is nothing to go through, so the store stays as it is.
  if (!listed) return;
  for (const QString& key : keys) {
    // Covers the scoped keys and the older single-account keys alike, as both carry this prefix.
    if (!key.startsWith(QStringLiteral("auth."))) continue;
    // Best effort: the remaining keys are still removed.
    bestEffort(lumexAuthLog(), "remove a session key", [&] { _storage.remove(key); });
  }
}

}  // namespace lumex
