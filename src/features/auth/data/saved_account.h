#pragma once
// One row of the saved-accounts index that the account switcher lists.

#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct SavedAccount {
  QString userId;
  QString phone;
  QString displayName;
  // The avatar display string; empty when there is none.
  QString avatarPreview;
  qint64 lastActiveAtMillis = 0;

  SavedAccount copyWith(qint64 newLastActiveAtMillis, std::optional<QString> newPhone = std::nullopt,
                        std::optional<QString> newDisplayName = std::nullopt,
                        std::optional<QString> newAvatarPreview = std::nullopt) const;

  // {"userId", "phone", "displayName", "avatarPreview", "lastActiveAtMillis"}
  Json toJson() const;
  // Tolerant: texts are the values' text forms (a missing one reads "null"),
  // a missing or null avatar preview reads empty, and a time that is neither
  // an integer nor a decimal text reads as `nowMillis`.
  static SavedAccount fromJson(const Json& object, qint64 nowMillis);

  bool operator==(const SavedAccount&) const = default;
};

}  // namespace lumex
