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

}  // namespace lumex
