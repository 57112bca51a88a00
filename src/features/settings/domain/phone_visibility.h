#pragma once
// Who may see the user's phone number.

#include <QString>
#include <optional>

namespace lumex {

enum class PhoneVisibility { everyone, contactsOnly, nobody };

// The stored name: "everyone", "contactsOnly", "nobody".
QString phoneVisibilityName(PhoneVisibility value);
std::optional<PhoneVisibility> phoneVisibilityFromName(const QString& name);
// The server's words, by position: "all", "contacts", "nobody".
QString phoneVisibilityServerName(PhoneVisibility value);
std::optional<PhoneVisibility> phoneVisibilityFromServerName(const QString& name);

}  // namespace lumex
