#pragma once
// The small result records of the typed endpoints, read tolerantly from the
// server's answers.

#include <QList>
#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

// The server's answer to a posted message: its id, and the server's time of
// it when the answer carries a readable one.
struct SentMessageResult {
  std::optional<QString> id;
  std::optional<qint64> createdAtMillis;
};

struct AuthRequestCodeResult {
  bool isRegistered = false;
  bool emailSent = false;
  bool devicesNotified = false;
  bool emailRequired = false;
  QString emailMasked;

  static AuthRequestCodeResult fromJson(const Json& answer);
};

struct AuthVerifyResult {
  bool isNewUser = false;
  QString userId;
  QString displayName;
  QString email;
  QString accessToken;
  QString refreshToken;
  QString deviceId;

  // Throws ApiTypeError when "user" or "device" is present but not an object.
  static AuthVerifyResult fromJson(const Json& answer);
};

struct EmailChangeRequest {
  QString emailMasked;
  bool emailSent = false;
  bool dialogSent = false;

  static EmailChangeRequest fromJson(const Json& answer);
};

enum class ContactBookSource { none, firstDevice };

struct ContactBookRemoteEntry {
  QString phone;
  QString name;
  bool isInApp = false;
  std::optional<QString> userId;
  std::optional<QString> displayName;
  std::optional<QString> avatarUrl;

  // None for rows that are not objects or lack a non-empty phone.
  static std::optional<ContactBookRemoteEntry> fromJson(const Json& row);
};

struct ContactBookSnapshot {
  ContactBookSource source = ContactBookSource::none;
  std::optional<QString> sourceDeviceName;
  QList<ContactBookRemoteEntry> contacts;

  static ContactBookSnapshot fromJson(const Json& answer);
};

struct PresignUploadResult {
  QString fileId;
  QString url;
  bool requiresAuth = true;

  // Throws ApiTypeError for an "upload" that is not an object or a
  // "requiresAuth" that is neither true nor false.
  static PresignUploadResult fromJson(const Json& answer);
};

struct PresignDownloadResult {
  QString url;
  QString mimeType;
  bool requiresAuth = true;

  static PresignDownloadResult fromJson(const Json& answer);
};

// The chat list answer's chats. The list decides which stored chats are
// gone, so an answer that is not wholly a list of chats is refused with
// ApiTypeError rather than read as a list that leaves the real chats out:
// no "chats" list, an entry that is not an object, an "id" that is not a
// non-empty text, a "type" that is not a text.
struct ServerChatList {
  static QList<Json> fromJson(const Json& answer);
};

// The member as an object: an empty object when missing or null, an
// ApiTypeError when it has another type.
Json objectMember(const Json& answer, std::string_view key);

}  // namespace lumex
