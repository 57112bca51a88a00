/*
 * Copies a saved-accounts row with selected changes and carries it to and from JSON. Writing and
 * reading share the same five key names, so a key changed on one side must change on the other.
 */
#include "features/auth/data/saved_account.h"

namespace lumex {

// An absent optional keeps the old text, while a present empty string overwrites it; the time is
// replaced on every call.
SavedAccount SavedAccount::copyWith(qint64 newLastActiveAtMillis, std::optional<QString> newPhone,
                                    std::optional<QString> newDisplayName,
                                    std::optional<QString> newAvatarPreview) const {
  SavedAccount copy = *this;
  if (newPhone) copy.phone = *newPhone;
  if (newDisplayName) copy.displayName = *newDisplayName;
  if (newAvatarPreview) copy.avatarPreview = *newAvatarPreview;
  copy.lastActiveAtMillis = newLastActiveAtMillis;
  return copy;
}

Json SavedAccount::toJson() const {
  Json object = Json::object();
  // The namespace is spelled out because the bare name would find this member, which takes no
  // arguments.
  object["userId"] = lumex::toJson(userId);
  object["phone"] = lumex::toJson(phone);
  object["displayName"] = lumex::toJson(displayName);
  object["avatarPreview"] = lumex::toJson(avatarPreview);
  object["lastActiveAtMillis"] = lastActiveAtMillis;
  return object;
}

SavedAccount SavedAccount::fromJson(const Json& object, qint64 nowMillis) {
  SavedAccount account;
  account.userId = textForm(object, "userId");
  account.phone = textForm(object, "phone");
  account.displayName = textForm(object, "displayName");
  account.avatarPreview = textOr(object, "avatarPreview", QString());
  account.lastActiveAtMillis = tolerantInteger(object, "lastActiveAtMillis").value_or(nowMillis);
  return account;
}

}  // namespace lumex
