#pragma once
// What an image view loads for a stored avatar value.

#include <QString>
#include <optional>

namespace lumex {

// None for a blank value; "img:" paths and http(s) addresses unchanged; a
// server path ("/...") joined to the API base URL; an attachment reference
// shown through "/v1/auth/users/<userId>/avatar" when the user id is known;
// anything else (emoji, initial) trimmed.
std::optional<QString> resolveAvatarDisplayUrl(const std::optional<QString>& avatar,
                                               const std::optional<QString>& userId,
                                               const QString& apiBaseUrl);
// The same against the compiled-in API base URL.
std::optional<QString> resolveAvatarDisplayUrl(const std::optional<QString>& avatar,
                                               const std::optional<QString>& userId);

// What a member shows of a group's or channel's photo as the server names
// it: a file reference becomes the server path of the chat's photo
// ("/v1/chats/<chatId>/avatar", with the file id so that a new photo is
// fetched anew); any other value stays as it is.
QString chatAvatarAddress(const QString& chatId, const QString& avatarUrl);

}  // namespace lumex
