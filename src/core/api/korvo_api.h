#pragma once
// One method per server endpoint: builds the request, calls ApiClient and
// turns the answer into what the callers need. Also keeps the two short-lived
// key caches that message encryption asks on every send.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "base/json/json.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api_results.h"
#include "core/api/prekey_bundle_records.h"
#include "platform/clock.h"

namespace lumex {

// Methods take plain parameters, never aggregates (see ApiClient).
class KorvoApi {
 public:
  static constexpr std::chrono::milliseconds deviceIdsLifetime = std::chrono::seconds(120);
  static constexpr std::chrono::milliseconds identityLifetime = std::chrono::seconds(300);
  static constexpr int contactLookupSlice = 400;

  explicit KorvoApi(ApiClient& api, Clock& clock = Clock::system());

  ApiClient& apiClient() { return _api; }

  // Sign-in and the account.
  QCoro::Task<AuthRequestCodeResult> requestCode(QString phone, std::optional<QString> email = std::nullopt);
  QCoro::Task<AuthVerifyResult> verify(QString phone, QString code, std::optional<QString> displayName,
                                       std::optional<QString> installKey, bool replaceOldestDevice);
  QCoro::Task<> logout(QString accessToken);
  QCoro::Task<> deleteAccount();
  QCoro::Task<Json> fetchMe();
  QCoro::Task<Json> patchProfile(std::optional<QString> displayName, std::optional<QString> phoneVisibility,
                                 std::optional<QString> avatarUrl);
  QCoro::Task<Json> fetchAppSettings();
  QCoro::Task<Json> patchAppSettings(Json settings);
  QCoro::Task<EmailChangeRequest> requestEmailChange(QString email);
  QCoro::Task<Json> confirmEmailChange(QString code, QString email);

  // Other users.
  QCoro::Task<Json> fetchUserByPhone(QString phone);
  QCoro::Task<bool> isUserRegistered(QString phone);
  QCoro::Task<Json> fetchUserById(QString userId);

  // Blocked users and contacts.
  QCoro::Task<QList<Json>> listBlockedUsers();
  QCoro::Task<> blockUserByPhone(QString phone);
  QCoro::Task<> unblockUserById(QString userId);
  QCoro::Task<> importContacts(QStringList phones);
  QCoro::Task<QList<Json>> lookupRegisteredContacts(QStringList phones);
  QCoro::Task<ContactBookSnapshot> fetchContactBook();

  // Devices.
  QCoro::Task<QList<Json>> listDevices();
  QCoro::Task<> revokeDevice(QString deviceId);
  QCoro::Task<> updateDeviceName(QString deviceId, QString name);
  QCoro::Task<qint64> revokeAllOtherDevices();
  QCoro::Task<bool> revokeDeviceByLoginAlert(QString alertToken);
  QCoro::Task<> clearPushToken();

  // Chats.
  QCoro::Task<QList<Json>> listChats();
  // The same list, but an answer without a "chats" list fails with
  // ApiTypeError: a sync must not read a broken answer as "no chats".
  QCoro::Task<QList<Json>> listChatsRequired();
  QCoro::Task<Json> fetchChat(QString chatId);
  QCoro::Task<Json> createDirectChat(QString phone);
  QCoro::Task<Json> createDirectChatByUserId(QString userId);
  QCoro::Task<Json> createGroupChat(std::optional<QString> title, QStringList memberPhones,
                                    std::optional<QString> addMembersPolicy);
  QCoro::Task<Json> createChannelChat(std::optional<QString> title, QStringList memberPhones);
  QCoro::Task<Json> updateGroupChat(QString chatId, std::optional<QString> title,
                                    std::optional<QString> addMembersPolicy);
  // Names the group's or channel's photo on the server ("fileId:" and the
  // uploaded file's id), for the other members to show.
  QCoro::Task<Json> setGroupChatAvatar(QString chatId, QString avatarUrl);
  QCoro::Task<Json> addGroupMember(QString chatId, QString phone);
  QCoro::Task<> kickGroupMember(QString chatId, QString userId);
  QCoro::Task<> leaveGroup(QString chatId);
  QCoro::Task<qint64> clearChatHistory(QString chatId);

  // Messages.
  QCoro::Task<std::optional<QString>> sendMessage(QString chatId, QString ciphertext, QString algorithm,
                                                  QString keyId, QString iv, QString messageId,
                                                  QString messageType = QStringLiteral("text"));
  // The same post, answering the server's time of the message as well.
  QCoro::Task<SentMessageResult> postMessage(QString chatId, QString ciphertext, QString algorithm,
                                             QString keyId, QString iv, QString messageId,
                                             QString messageType = QStringLiteral("text"));
  QCoro::Task<QList<Json>> getMessages(QString chatId, std::optional<QString> before = std::nullopt,
                                       QStringList ids = QStringList(),
                                       std::optional<int> limit = std::nullopt,
                                       std::optional<QString> since = std::nullopt);
  // With `baseRevision`, the server takes the rewrite only while the message
  // is still at that revision, else answers 409 "message_changed".
  QCoro::Task<> updateMessage(QString chatId, QString messageId, QString ciphertext, QString algorithm,
                              QString keyId, QString iv, std::optional<qint64> baseRevision = std::nullopt);
  // With `accessToken`, sent under that token instead of reading the active
  // account's for this request.
  QCoro::Task<> updateMessageStatus(QString chatId, QString messageId, QString status,
                                    std::optional<QString> accessToken = std::nullopt);
  // The same status for a run of messages (each a chat id and a message id),
  // sent on the API client's line in one go: one outcome per message, in
  // order (see ApiClient::postJsonRunOnLine).
  QCoro::Task<std::vector<std::exception_ptr>> updateMessagesStatus(QList<QPair<QString, QString>> messages,
                                                                    QString status,
                                                                    std::optional<QString> accessToken);
  QCoro::Task<> deleteMessage(QString chatId, QString messageId, QString mode);
  // The reactions after the toggle: an object from each emoji to the list of
  // user ids (texts) that chose it, in the server's order.
  QCoro::Task<Json> toggleMessageReaction(QString chatId, QString messageId, QString emoji);

  // Sync and presence.
  QCoro::Task<QList<Json>> syncPull(QString cursor);
  QCoro::Task<> syncPush(Json payload);
  QCoro::Task<> reportTyping(QString chatId, bool isTyping);
  QCoro::Task<> setOnlinePresence(bool isOnline);
  QCoro::Task<Json> fetchUserPresence(QString userId);

  // Files.
  QCoro::Task<PresignUploadResult> presignUpload(QString chatId, QString fileType, QString mimeType,
                                                 QString purpose, qint64 sizeBytes);
  QCoro::Task<PresignDownloadResult> presignDownload(QString fileId);

  // End-to-end keys.
  QCoro::Task<std::optional<PreKeyBundleStatus>> fetchPreKeyBundleStatus();
  QCoro::Task<std::optional<PreKeyBundleStatus>> uploadPreKeyBundle(PreKeyBundleUpload upload);
  QCoro::Task<std::optional<PreKeyBundleResponse>> fetchPreKeyBundle(QString userId, QString deviceId);
  QCoro::Task<std::optional<DeviceIdentityPublic>> fetchDeviceIdentity(QString userId, QString deviceId);
  QCoro::Task<QStringList> fetchUserDeviceIds(QString userId);
  void invalidateCryptoCacheForUser(const QString& userId);
  void invalidateCryptoCache();

  // Calls.
  QCoro::Task<QList<Json>> fetchTurnCredentials();
  QCoro::Task<QList<Json>> fetchCallHistory(int limit, std::optional<QString> chatId = std::nullopt);
  QCoro::Task<bool> rejectCall(QString callId, std::optional<QString> reason = std::nullopt);
  // `reason` tells the peer why the call ended ("connect_failed"); none for
  // an ordinary hang-up.
  QCoro::Task<bool> hangupCall(QString callId, std::optional<QString> reason = std::nullopt);
  QCoro::Task<std::optional<Json>> fetchCallStatus(QString callId);

  // Stories and bots.
  QCoro::Task<QList<Json>> listStories();
  QCoro::Task<QList<Json>> listMyStories();
  QCoro::Task<Json> createStory(QString contentType, std::optional<QString> textBody,
                                std::optional<QString> mediaFileId, std::optional<int> clipStartSec,
                                std::optional<int> clipDurationSec, QString visibilityDuration);
  QCoro::Task<> markStoryViewed(QString storyId);
  QCoro::Task<QList<Json>> listStoryViewers(QString storyId);
  // Removes one of the user's own stories for everybody.
  QCoro::Task<> deleteStory(QString storyId);
  QCoro::Task<QList<Json>> listBots();

  // Result shapes shared by the endpoints.
  static Json memberOrWhole(const Json& answer, std::string_view key);
  static QList<Json> listOfObjects(const Json& answer, std::string_view key);
  // The same, moving the objects out of an answer no longer needed.
  static QList<Json> listOfObjects(Json&& answer, std::string_view key);
  static qint64 count(const Json& answer, std::string_view key);

 private:
  template <typename T>
  struct CryptoCacheEntry {
    T value;
    qint64 expiresAtMillis = 0;
  };

  // A POST carrying the active account's token.
  QCoro::Task<Json> _post(QString path, Json body,
                          std::chrono::milliseconds timeout = ApiClient::defaultTimeout);
  // Reject and hang up share their outcome rules.
  QCoro::Task<bool> _endCall(QString callId, QString action, Json body);

  ApiClient& _api;
  Clock& _clock;
  QHash<QString, CryptoCacheEntry<QStringList>> _deviceIdsCache;
  QHash<QString, CryptoCacheEntry<DeviceIdentityPublic>> _identityCache;
};

}  // namespace lumex
