#pragma once
// The one object through which the app encrypts and decrypts message
// contents. Direct chats fan out one pairwise box to every device of the
// peer and to the user's own other devices; groups and channels go through
// the pluggable sender-key path. Work on one session or sender key is
// serialised by first-in-first-out locks keyed by text:
//   "sess:<localUserId>:<peerUserId>:<peerDeviceId>"  one pairwise session
//   "enc-sk:<localUserId>:<chatId>"                   this device's sender key of a chat
//   "sk:<localUserId>:<senderUserId>:<senderDeviceId>:<distributionId>"  one received sender key
// Ids are joined unchanged.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/json/json.h"
#include "core/api/korvo_api.h"
#include "core/api/signed_in_session.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/device_identity_service.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/e2ee_session_store.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "core/crypto/message_signature.h"
#include "core/crypto/message_wire_payload.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_group_path.h"
#include "core/e2ee/fifo_lock_table.h"
#include "core/e2ee/pairwise_receive_batch.h"
#include "core/e2ee/prekey_registration_service.h"
#include "platform/secure_storage.h"

namespace lumex {

// One signed pairwise box made for one device.
struct DeviceSendResult {
  QString boxJson;
  // Base64 of the box's decimal counter.
  QString iv;
  qint64 messageCounter = 0;
  // "<peerUserId>_<peerDeviceId>"
  QString sessionId;
};

// This device's identity keys for one send.
struct LocalSigningIdentity {
  X25519KeyPair dhKeyPair;
  Ed25519KeyPair signKeyPair;
  QString signPublicKeyB64;
};

class E2eeMessageCrypto {
 public:
  E2eeMessageCrypto(SignedInSession& auth, DeviceIdentityService& identity, KorvoApi& api,
                    PreKeyRegistrationService& registration, SecureStorage& storage,
                    ChatCryptoService::AccountChatIdsSource accountChatIds = {},
                    std::shared_ptr<E2eeSessionMemory> sessionMemory = E2eeSessionMemory::shared());
  ~E2eeMessageCrypto();
  E2eeMessageCrypto(const E2eeMessageCrypto&) = delete;
  E2eeMessageCrypto& operator=(const E2eeMessageCrypto&) = delete;

  // ---- Conversions between server messages and the stored form ----

  // True when the text is a stored payload whose algorithm, trimmed, is a
  // production end-to-end algorithm: it still needs decrypting.
  static bool isProductionWireStored(QStringView text);
  // What the local message file keeps for a message fetched from the server:
  // the stored JSON for the two production algorithms (exact names), "[plain]"
  // + text for a bot message, and the ciphertext unchanged otherwise.
  static QString packRemoteCiphertext(const Json& message);
  // That form, with whether isProductionWireStored holds for it, known
  // without reading the form again.
  struct PackedRemote {
    QString form;
    bool wire = false;
    // False when the form was refused (see below): it never reads.
    bool readable = true;
  };
  static PackedRemote packRemote(const Json& message);
  // The same for a message the server may not present as plain text: only
  // with `plainAllowed` (the caller knows the chat is a bot's and the sender
  // its bot or the user) does a bot message become "[plain]" + text. Any form
  // that is not an end-to-end payload is then kept as the server's four
  // fields in the stored payload JSON, which decryptMessage refuses: the
  // server carries ciphertext and never decides that a message is plain.
  static PackedRemote packRemote(const Json& message, bool plainAllowed);
  // Whether the message names the plain bot algorithm (exactly, as a text).
  static bool isBotPlain(const Json& message);

  // ---- Sending ----

  // The wire payload of one message plus its local copy. `isGroup` is true
  // for groups and channels; `peerUserId` is used only when it is false.
  // Fails with E2eeEncryptionException.
  QCoro::Task<MessageWirePayload> encryptForWire(QString chatId, bool isGroup, QString messageId,
                                                 std::optional<QString> peerUserId, QString plaintext);
  // The local copy alone, for callers that only keep a message on this
  // computer. No session or sender-key counter moves: a counter spent on a
  // message nobody receives would leave the peer unable to read the next one.
  QCoro::Task<QString> encryptMessage(QString chatId, bool isGroup, QString messageId,
                                      std::optional<QString> peerUserId, QString plaintext);

  // ---- Receiving ----

  // The plaintext of a stored or received text: "[plain]" text, a pairwise or
  // sender-key payload, or a local copy. Fails with state errors whose
  // message is a receive code.
  QCoro::Task<QString> decryptMessage(QString chatId, QString messageId, QString stored,
                                      std::optional<QString> peerUserId, QString senderUserId);
  // A local copy of a received message, or the text unchanged when it cannot
  // (yet) be read. Never fails.
  QCoro::Task<QString> normalizeInboundStoredCiphertext(QString chatId, QString messageId,
                                                        QString senderUserId, QString stored);
  // The same for a text known to be a production wire payload (`packRemote`
  // said so).
  QCoro::Task<QString> normalizeInboundWire(QString chatId, QString messageId, QString senderUserId,
                                            QString wire);
  QCoro::Task<QString> decryptInboundToLocalStored(QString chatId, QString messageId, QString senderUserId,
                                                   QString stored);
  // Forgets what this device knew about a peer that announced a new identity;
  // with a key, seeds an empty session with the named device that expects it.
  QCoro::Task<> applyPeerIdentityRotated(std::optional<QString> identityKeyPublic, QString peerDeviceId,
                                         QString peerUserId);

  // ---- Local copies and the database key ----

  QCoro::Task<QString> encryptLocalStoredCopy(QString chatId, QString messageId, QString plaintext);
  QCoro::Task<QString> decryptLocalStoredCopy(QString chatId, QString messageId, QString stored);
  QCoro::Task<QByteArray> deriveDatabaseKey(QString userId);
  QCoro::Task<QString> deriveDatabasePassphrase(QString userId);
  QCoro::Task<> clearLocalCryptoMaterial(QString userId);

  // Reads ahead, on a worker, the pairwise messages of one fetched page of a
  // chat whose boxes open on their session's chain (most of a catch-up):
  // under those sessions' locks their states are loaded, the boxes checked
  // and opened in the order of `messages` off the UI thread, and the
  // successors saved with the receive page, which must be open. While the
  // handle lives, normalizeInboundStoredCiphertext answers each message read
  // so with its local copy instead of opening it again. Never fails: what is
  // not read ahead is read by the usual path, in the same order.
  class ReadAhead;
  QCoro::Task<std::shared_ptr<ReadAhead>> readPageAhead(QString chatId, QList<Json> messages);
  // Pages shorter than this are read by the usual path alone.
  static constexpr qsizetype minReadAheadMessages = 4;

  // Called for every message fetched from the server before it is stored: a
  // key distribution is consumed here and never becomes a chat message.
  QCoro::Task<RemoteMessageIngestResult> ingestRemoteMessage(QString chatId, Json message);
  // Whether a fetched message is a key distribution: any other comes back
  // from ingestRemoteMessage `ordinary`, untouched.
  static bool isKeyDistribution(const Json& message);

  // ---- Shared with the group path ----

  void setGroupPath(std::unique_ptr<E2eeGroupPath> path);

  // Runs `task` under the FIFO lock of `key`.
  template <typename T>
  QCoro::Task<T> withLock(QString key, std::function<QCoro::Task<T>()> task) {
    return _locks.run<T>(std::move(key), std::move(task));
  }
  static QString sessionLockKey(const QString& localUserId, const QString& peerUserId,
                                const QString& peerDeviceId);

  // This device's identity keys, made when missing.
  LocalSigningIdentity loadLocalSigningIdentity(const QString& deviceId, const QString& userId);

  // One signed box for one device under its session lock; none when the
  // device has no session and no pre-key bundle on the server. A bundle that
  // fails its check raises its state error.
  QCoro::Task<std::optional<DeviceSendResult>> encryptToDevice(QString chatId, QString messageId,
                                                               QString recipientUserId,
                                                               QString recipientDeviceId, QString localUserId,
                                                               QString localDeviceId, QString plaintext,
                                                               std::shared_ptr<LocalSigningIdentity> signer);

  // Opens a "signal-ratchet-v1" payload (bare box or multi-device JSON).
  QCoro::Task<QByteArray> decryptSignalPayload(QString chatId, QString messageId,
                                               std::optional<QString> peerUserId, QString senderUserId,
                                               StoredCryptoPayload payload);

  // The signing key to check a device's signatures with: the trusted one, or
  // the one the server publishes (then trusted from here on). A key offered
  // by a box counts only when one of those equals it. Never fails.
  QCoro::Task<std::optional<QString>> resolvePeerSignPublicB64(std::optional<QString> offeredKey,
                                                               QString peerDeviceId, QString peerUserId,
                                                               QString localUserId);

  SignedInSession& signedInSession() { return _auth; }
  DeviceIdentityService& deviceIdentity() { return _identity; }
  KorvoApi& api() { return _api; }
  // The per-chat local keys, for the batch decryption of local copies.
  ChatCryptoService& chatCrypto() { return _chatCrypto; }
  SecureStorage& secureStorage() { return _storage; }
  E2eeSessionStore& sessionStore() { return _sessions; }
  // While the page is open, the sessions that received messages change are
  // written together at its end (E2eeSessionStore::Page): one secure-store
  // transaction per page of messages instead of one per message.
  std::unique_ptr<E2eeSessionStore::Page> openReceivePage() { return _sessions.openPage(); }
  E2eeTrustedSignKeysStore& trustedSignKeys() { return _trustedKeys; }
  const MessageSignature& messageSignature() const { return _signature; }

  // The device named by a pairwise key id "<owner>_<device>".
  static QString deviceIdFromSessionKeyId(const QString& keyId, const QString& keyOwner);

 private:
  struct ReceiveContext;
  // A box read from a payload, or none when its text is no box.
  using BoxOrNone = std::shared_ptr<const E2eeCipherBox>;

  // The payload of a stored text when it is a pairwise or sender-key one.
  static std::optional<StoredCryptoPayload> _endToEndPayload(const QString& stored);
  // Its plaintext, checked to be UTF-8. Fails with state errors whose
  // message is a receive code.
  QCoro::Task<QByteArray> _openEndToEndPayload(QString chatId, QString messageId,
                                               std::optional<QString> peerUserId, QString senderUserId,
                                               StoredCryptoPayload payload);

  // What a run of receive pages reads once rather than per message: the
  // account's ids, read again once a page opened since (pages of another
  // account may follow an account switch while older ones are still open),
  // and the trusted signing keys looked up, kept while the run lasts
  // (E2eeSessionStore::openPageRun) and no trusted key was saved or removed.
  struct PageMemo {
    quint64 run = 0;
    std::optional<std::pair<QString, QString>> account;
    quint64 accountReadAt = 0;
    quint64 trustedChanges = 0;
    QHash<QString, QString> trustedKeys;
  };
  // The memo of the run now open; none outside receive pages.
  PageMemo* _pageMemo();
  // The active user id and this device's id (empty texts when signed out).
  QCoro::Task<std::pair<QString, QString>> _localAccount();
  std::optional<QString> _loadTrustedKey(const QString& peerDeviceId, const QString& peerUserId,
                                         const QString& localUserId);

  QCoro::Task<MessageWirePayload> _encryptDirectForWire(QString chatId, QString messageId, QString peerUserId,
                                                        QString plaintext);
  QCoro::Task<MessageWirePayload> _encryptDirectGuarded(QString chatId, QString messageId, QString peerUserId,
                                                        QString localUserId, QString localDeviceId,
                                                        QString plaintext);
  QCoro::Task<std::optional<DeviceSendResult>> _encryptToDeviceBody(
      QString chatId, QString messageId, QString recipientUserId, QString recipientDeviceId,
      QString localUserId, QString localDeviceId, QString plaintext,
      std::shared_ptr<LocalSigningIdentity> signer);
  QCoro::Task<E2eeSessionState> _refreshSessionForRecipientIdentity(E2eeSessionState session,
                                                                    QString localUserId);
  QCoro::Task<QString> _encryptLocalStoredPayload(QString chatId, QString messageId, QString plaintext);

  QCoro::Task<QByteArray> _decryptSignalBox(std::shared_ptr<const ReceiveContext> context, BoxOrNone box);
  QCoro::Task<QByteArray> _decryptSignalBoxLocked(std::shared_ptr<const ReceiveContext> context,
                                                  BoxOrNone box);
  QCoro::Task<QByteArray> _decryptSignalBoxOnce(std::shared_ptr<const ReceiveContext> context, BoxOrNone box);
  QByteArray _openAsResponder(const ReceiveContext& context, const E2eeCipherBox& box, const QString& aad,
                              const E2eeSessionState& session);
  std::optional<QByteArray> _restartSessionFromHandshake(const QString& aad, const E2eeCipherBox& box,
                                                         const E2eeSessionState& session,
                                                         const X25519KeyPair& identityKeyPair,
                                                         const X25519KeyPair& signedPreKeyPair,
                                                         const std::optional<X25519KeyPair>& oneTimeKeyPair,
                                                         const QString& localUserId);
  // The trusted signing key of a device when it stands (a key offered by
  // the box must equal it); none when the published one is to be fetched.
  std::optional<QString> _trustedSignKey(const std::optional<QString>& offeredKey,
                                         const QString& peerDeviceId, const QString& peerUserId,
                                         const QString& localUserId);
  // The published key, trusted from here on; none when there is none or it
  // differs from an offered one.
  QCoro::Task<std::optional<QString>> _fetchPeerSignKey(std::optional<QString> offeredKey,
                                                        QString peerDeviceId, QString peerUserId,
                                                        QString localUserId);
  // Throws the receive code of a missing signature, an unknown key or a
  // signature that does not check.
  void _checkSignature(const QString& aad, const E2eeCipherBox& box, const std::optional<QString>& key) const;
  void _saveSessionIfChanged(const E2eeSessionState& next, const E2eeSessionState& previous,
                             const QString& localUserId);

  // Runs `task` holding the locks of every key, taken in the keys' order.
  QCoro::Task<> _underLocks(QStringList keys, std::function<QCoro::Task<>()> task);
  QCoro::Task<> _readAheadLocked(std::shared_ptr<ReadAhead> handle, QList<PairwiseReceiveBatch::Run> runs,
                                 QByteArray chatKey, QString localUserId, QString localDeviceId,
                                 quint64 batch);
  // Notes the boxes of `run` that cannot open while its session is missing.
  void _noteUnopenable(ReadAhead& handle, const PairwiseReceiveBatch::Run& run, quint64 batch);
  struct ReadAheadCopy {
    QString writer;
    QString stored;
    QString localUserId;
    QString copy;
    QString plaintext;
    quint64 batch = 0;
    // Not opened: its session did not exist, and the box makes no agreement
    // (a message older than the one that opens the session). The usual path
    // refuses such a box before anything else; `copy` is empty.
    bool unopenable = false;
    QString senderDevice;
  };
  // The local copy read ahead for the message, taken once; for a message
  // that cannot open yet and still cannot (its session is still missing and
  // nothing holds the session's lock), the stored form unchanged.
  std::optional<QString> _takeReadAhead(const QString& chatId, const QString& messageId,
                                        const QString& writer, const QString& stored,
                                        const QString& localUserId);

  SignedInSession& _auth;
  DeviceIdentityService& _identity;
  KorvoApi& _api;
  PreKeyRegistrationService& _registration;
  SecureStorage& _storage;
  ChatCryptoService _chatCrypto;
  E2eeSessionStore _sessions;
  E2eeTrustedSignKeysStore _trustedKeys;
  E2eeSessionCrypto _sessionCrypto;
  MessageSignature _signature;
  FifoLockTable _locks;
  std::unique_ptr<E2eeGroupPath> _groupPath;
  std::optional<PageMemo> _memo;
  // By chat id and message id.
  QHash<QPair<QString, QString>, ReadAheadCopy> _readAhead;
  quint64 _readAheadBatches = 0;
  std::shared_ptr<char> _lifetime = std::make_shared<char>(0);
};

class E2eeMessageCrypto::ReadAhead {
 public:
  ReadAhead(E2eeMessageCrypto& crypto, quint64 batch);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Messages read ahead, those noted as unopenable too (tests, benchmarks).
  qsizetype size() const { return _keys.size(); }

 private:
  friend class E2eeMessageCrypto;
  E2eeMessageCrypto& _crypto;
  std::weak_ptr<char> _lifetime;
  quint64 _batch;
  QList<QPair<QString, QString>> _keys;
};

}  // namespace lumex
