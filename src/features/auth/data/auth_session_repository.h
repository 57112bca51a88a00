#pragma once
// The sessions of every account signed in on this computer, kept in secure
// storage: the active account, each account's tokens, phone, display name,
// device id and sync cursor, and the saved-accounts index.
//
// Holds no state in memory: every call reads and writes the storage, so any
// number of instances over the same storage agree. A store that reports its
// data corrupted (SecureStorageError::Kind::corrupted) is recovered by wiping
// every "auth." key, which signs all accounts out; an unavailable store
// (locked keyring, I/O) is an ordinary error and wipes nothing.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <optional>

#include "core/api/signed_in_session.h"
#include "features/auth/data/saved_account.h"
#include "platform/clock.h"
#include "platform/secure_storage.h"

namespace lumex {

// What a sign-in answered, as `saveRemoteSession` stores it.
struct RemoteSessionArgs {
  QString accessToken;
  QString deviceId;
  QString displayName;
  QString phone;
  QString refreshToken;
  QString userId;
};

// Core reads the active account, token and device id through SignedInSession.
class AuthSessionRepository : public SignedInSession {
 public:
  explicit AuthSessionRepository(SecureStorage& storage, const Clock& clock = Clock::system());

  // The active user id after converting a session of the older form.
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  QCoro::Task<std::optional<QString>> readUserId();
  // Active user id and its access token both non-empty.
  QCoro::Task<bool> isLoggedIn();

  QCoro::Task<std::optional<QString>> readAccessToken() override;
  QCoro::Task<std::optional<QString>> readAccessTokenForUser(QString userId);
  QCoro::Task<std::optional<QString>> readDeviceId() override;
  QCoro::Task<std::optional<QString>> readLastPhone();
  QCoro::Task<std::optional<QString>> readSyncSince();
  // An empty cursor deletes it; without an active account nothing happens.
  QCoro::Task<> writeSyncSince(QString cursor);
  // The same for a named account, active or not: a replay writes the cursor
  // of the account whose cursor it read.
  QCoro::Task<std::optional<QString>> readSyncSinceForUser(QString userId);
  QCoro::Task<> writeSyncSinceForUser(QString userId, QString cursor);

  // Stores a new sign-in and makes it the active account.
  QCoro::Task<> saveRemoteSession(RemoteSessionArgs session);
  QCoro::Task<> updateDisplayName(QString name);
  // Refreshes an existing index row; writes nothing when there is none.
  QCoro::Task<> updateAccountSummary(QString userId, QString displayName,
                                     std::optional<QString> avatarPreview = std::nullopt);

  // Most recently active first.
  QCoro::Task<QList<SavedAccount>> listAccounts();
  // Throws StateError("account_not_found") for an id with neither an index
  // row nor a stored phone.
  QCoro::Task<> setActiveAccount(QString userId);
  // Forgets an account; when it was active, the most recently active other
  // account becomes active (or nobody).
  QCoro::Task<> removeAccount(QString userId);
  QCoro::Task<> clearSession();

  QCoro::Task<> migrateLegacySessionIfNeeded();

  static inline const QString activeUserIdKey = QStringLiteral("auth.active_user_id");
  static inline const QString accountsIndexKey = QStringLiteral("auth.accounts_index");

 private:
  static QString _scopedKey(const QString& userId, const QString& name);

  // Converts a session of the older form when there is no active account;
  // answers the active user id as stored then (read once).
  std::optional<QString> _migrateLegacySession();
  std::optional<QString> _readActiveUserId();
  std::optional<QString> _readActiveScoped(const QString& name);
  // The entry of the account, none without an account.
  std::optional<QString> _readScoped(const std::optional<QString>& userId, const QString& name);
  void _writeSessionKeys(const QString& userId, const QString& phone, const QString& accessToken,
                         const QString& refreshToken, const QString& displayName, const QString& deviceId,
                         const std::optional<QString>& syncSince);
  QList<SavedAccount> _readIndex();
  void _writeIndex(const QList<SavedAccount>& accounts);
  void _upsertAccount(const SavedAccount& account);
  void _updateAccountSummary(const QString& userId, const QString& displayName,
                             const std::optional<QString>& avatarPreview);
  void _removeAccount(const QString& userId);

  std::optional<QString> _read(const QString& key);
  void _write(const QString& key, const QString& value);
  void _delete(const QString& key);
  void _recoverStorage();

  SecureStorage& _storage;
  const Clock& _clock;
};

}  // namespace lumex
