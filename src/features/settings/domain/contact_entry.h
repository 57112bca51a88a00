#pragma once
// One contact of the account: a person by phone number.

#include <QString>
#include <optional>

namespace lumex {

struct ContactEntry {
  QString name;
  // Normal form for every contact the app creates or loads.
  QString phone;
  bool isInApp = false;
  bool inviteSentBySms = false;
  // The avatar as a display string.
  std::optional<QString> avatarUrl;
  std::optional<QString> userId;

  // A field whose argument is absent stays; the phone never changes.
  ContactEntry copyWith(std::optional<QString> newName = std::nullopt,
                        std::optional<bool> newIsInApp = std::nullopt,
                        std::optional<bool> newInviteSentBySms = std::nullopt,
                        std::optional<QString> newAvatarUrl = std::nullopt,
                        std::optional<QString> newUserId = std::nullopt) const {
    ContactEntry out = *this;
    if (newName) out.name = *newName;
    if (newIsInApp) out.isInApp = *newIsInApp;
    if (newInviteSentBySms) out.inviteSentBySms = *newInviteSentBySms;
    if (newAvatarUrl) out.avatarUrl = newAvatarUrl;
    if (newUserId) out.userId = newUserId;
    return out;
  }

  friend bool operator==(const ContactEntry&, const ContactEntry&) = default;
};

}  // namespace lumex
