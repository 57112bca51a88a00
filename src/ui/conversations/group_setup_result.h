#pragma once
// What the group and channel set-up screens hand back to the new-chat
// screen when the user confirms: the trimmed title, the avatar text (the
// default emoji or "img:" and a local path) and the add-members policy.

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace lumex {

struct GroupSetupResult {
  QString title;
  QString avatar;
  bool onlyAdminsCanAdd = false;

  QVariantMap toMap() const {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("avatar"), avatar},
            {QStringLiteral("onlyAdminsCanAdd"), onlyAdminsCanAdd}};
  }
  // None unless the value is such a map with a title.
  static std::optional<GroupSetupResult> fromVariant(const QVariant& value) {
    const QVariantMap map = value.toMap();
    const QString title = map.value(QStringLiteral("title")).toString();
    if (title.isEmpty()) return std::nullopt;
    return GroupSetupResult{title, map.value(QStringLiteral("avatar")).toString(),
                            map.value(QStringLiteral("onlyAdminsCanAdd")).toBool()};
  }

  friend bool operator==(const GroupSetupResult&, const GroupSetupResult&) = default;
};

}  // namespace lumex
