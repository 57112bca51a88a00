#pragma once
// The texts and ids of notifications: the preview policy's title and body,
// the placeholder test, the login-code and new-device checks and texts, and
// the stable id hash, the same in every run so a later run can replace or
// cancel a notification of an earlier one.

#include <QDateTime>
#include <QString>
#include <optional>

#include "features/notifications/push_settings_repository.h"

namespace lumex {

// One-at-a-time hash over UTF-16 code units, low 30 bits, never 0.
quint32 notificationIdHash(const QString& text);

QString resolveMessageNotificationTitle(const QString& chatTitle, const QString& fallbackTitle,
                                        PushPreviewPolicy policy, bool plaintextAllowed);
QString resolveMessageNotificationBody(const std::optional<QString>& previewText, PushPreviewPolicy policy,
                                       bool plaintextAllowed);
bool isPlaceholderNotificationPreview(const QString& text);
// True only to put a real preview in place of a placeholder.
bool shouldUpgradeNotificationBody(const std::optional<QString>& previous, const QString& next);

class LoginCodeAlert {
 public:
  // Exactly five ASCII digits after trimming.
  static bool looksLikeCode(const QString& text);
  // No expiry, or one that does not parse, counts as fresh.
  static bool isFresh(const std::optional<QString>& expiresAt, const QDateTime& now);
  // Whole minutes left, at least 1; 20 without a readable expiry.
  static int minutesLeft(const std::optional<QString>& expiresAt, const QDateTime& now);
  static QString bodyFor(const QString& code, int minutes);
  // Milliseconds until the expiry, none without one or when less than 1 remains.
  static std::optional<qint64> millisLeft(const std::optional<QString>& expiresAt, const QDateTime& now);
};

class DeviceLoginAlert {
 public:
  static QString bodyFor(const std::optional<QString>& deviceName);
  // The hash masked to 31 bits, never 0.
  static quint32 notificationId(const QString& deviceId);
};

}  // namespace lumex
