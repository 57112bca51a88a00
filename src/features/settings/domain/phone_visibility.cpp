/*
 * Translates the visibility setting to and from two vocabularies, one for storage and one for the
 * server. Both directions rest on position: an enumerator's number is its index in the tables.
 */
#include "features/settings/domain/phone_visibility.h"

#include <array>

namespace lumex {

namespace {

// The three tables must follow the enumerator order; reordering one alone would silently change
// meanings.
constexpr std::array<PhoneVisibility, 3> allValues{PhoneVisibility::everyone, PhoneVisibility::contactsOnly,
                                                   PhoneVisibility::nobody};
const std::array<QString, 3> storedNames{QStringLiteral("everyone"), QStringLiteral("contactsOnly"),
                                         QStringLiteral("nobody")};
const std::array<QString, 3> serverNames{QStringLiteral("all"), QStringLiteral("contacts"),
                                         QStringLiteral("nobody")};

// Matches exactly, including case. Among the server names "contacts" is at index 1 and gives
// contactsOnly, while "contactsOnly" gives none.
std::optional<PhoneVisibility> lookup(const std::array<QString, 3>& names, const QString& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return allValues[i];
  return std::nullopt;
}

}  // namespace

QString phoneVisibilityName(PhoneVisibility value) { return storedNames[static_cast<size_t>(value)]; }

std::optional<PhoneVisibility> phoneVisibilityFromName(const QString& name) {
  return lookup(storedNames, name);
}

QString phoneVisibilityServerName(PhoneVisibility value) { return serverNames[static_cast<size_t>(value)]; }

std::optional<PhoneVisibility> phoneVisibilityFromServerName(const QString& name) {
  return lookup(serverNames, name);
}

}  // namespace lumex
