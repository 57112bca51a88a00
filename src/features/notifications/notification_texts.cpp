/*
 * Pure functions that choose what a notification says and which id it gets; the only inputs are
 * the arguments, with the current time passed in by the caller. The expiry checks of login codes
 * share one reader, expiryOf, so a missing expiry is treated as "no limit known" by each of them
 * in its own way.
 */
#include "features/notifications/notification_texts.h"

#include <QRegularExpression>
#include <algorithm>

#include "base/text/foreign_text.h"
#include "core/time/date_texts.h"

namespace lumex {

namespace {

const QString newMessageText = QStringLiteral("Новое сообщение");

std::optional<QDateTime> expiryOf(const std::optional<QString>& expiresAt) {
  if (!expiresAt || expiresAt->trimmed().isEmpty()) return std::nullopt;
  return parseUtcIso(expiresAt->trimmed());
}

}  // namespace

// The arithmetic is unsigned and wraps at 32 bits by design. Changing any step changes the ids,
// and notifications shown by an earlier run could then no longer be matched. An empty text hashes
// to 0 and so returns 1.
quint32 notificationIdHash(const QString& text) {
  quint32 h = 0;
  for (const QChar c : text) {
    h += c.unicode();
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  h &= (1U << 30) - 1;
  return h == 0 ? 1 : h;
}

QString resolveMessageNotificationTitle(const QString& chatTitle, const QString& fallbackTitle,
                                        PushPreviewPolicy policy, bool plaintextAllowed) {
  // The app's name replaces the chat title only when the policy is hidden and plaintext is not
  // allowed; allowed plaintext overrides the policy.
  if (policy == PushPreviewPolicy::hidden && !plaintextAllowed) return QStringLiteral("Lumex");
  return chatTitle.isEmpty() ? fallbackTitle : chatTitle;
}

QString resolveMessageNotificationBody(const std::optional<QString>& previewText, PushPreviewPolicy policy,
                                       bool plaintextAllowed) {
  // The preview passes when plaintext is allowed or the policy is full; even then an empty or
  // placeholder preview becomes the general text.
  if (!plaintextAllowed && policy != PushPreviewPolicy::full) return newMessageText;
  const QString preview = previewText.value_or(QString()).trimmed();
  return isPlaceholderNotificationPreview(preview) ? newMessageText : preview;
}

bool isPlaceholderNotificationPreview(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() || trimmed == newMessageText || trimmed == QStringLiteral("Сообщение") ||
         trimmed == QStringLiteral("Синхронизация…");
}

bool shouldUpgradeNotificationBody(const std::optional<QString>& previous, const QString& next) {
  // Without a previous body there is nothing to upgrade, so the answer is false.
  return previous && *previous != next && isPlaceholderNotificationPreview(*previous) &&
         !isPlaceholderNotificationPreview(next);
}

bool LoginCodeAlert::looksLikeCode(const QString& text) {
  static const QRegularExpression fiveDigits(QStringLiteral("^[0-9]{5}$"));
  return fiveDigits.match(text.trimmed()).hasMatch();
}

bool LoginCodeAlert::isFresh(const std::optional<QString>& expiresAt, const QDateTime& now) {
  const std::optional<QDateTime> expiry = expiryOf(expiresAt);
  // A code whose expiry equals `now` has already expired.
  return !expiry || *expiry > now;
}

int LoginCodeAlert::minutesLeft(const std::optional<QString>& expiresAt, const QDateTime& now) {
  const std::optional<QDateTime> expiry = expiryOf(expiresAt);
  if (!expiry) return 20;
  const qint64 minutes = now.msecsTo(*expiry) / 60000;
  // 150 s left gives 2 minutes, and 30 s gives 0, raised to 1. The upper bound keeps the cast to
  // int in range.
  return int(std::clamp<qint64>(minutes, 1, 1'000'000));
}

std::optional<qint64> LoginCodeAlert::millisLeft(const std::optional<QString>& expiresAt,
                                                 const QDateTime& now) {
  const std::optional<QDateTime> expiry = expiryOf(expiresAt);
  if (!expiry) return std::nullopt;
  const qint64 left = now.msecsTo(*expiry);
  if (left < 1) return std::nullopt;
  return left;
}

QString LoginCodeAlert::bodyFor(const QString& code, int minutes) {
  return QStringLiteral("Код: ") + code.trimmed() + QStringLiteral(". Действует ") +
         QString::number(std::max(minutes, 1)) +
         QStringLiteral(" мин. Если вход запрашивали не вы, никому его не сообщайте.");
}

QString DeviceLoginAlert::bodyFor(const std::optional<QString>& deviceName) {
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
  // The name is the other device's own: its bidi controls could reverse
  // this sentence, so they go and the name is isolated from the words around.
  QString name = ForeignText::withoutBidiControls(deviceName.value_or(QString()));
  // A run of line breaks or tabs becomes one space, so the name cannot split the sentence into
  // lines; trimming comes afterwards to remove such spaces at the ends.
  name.replace(breaks, QStringLiteral(" "));
  name = name.trimmed();
  if (name.isEmpty()) name = QStringLiteral("Неизвестное устройство");
  return QStringLiteral("«") + ForeignText::isolated(name) +
         QStringLiteral("» вошло в аккаунт. Оставьте его или отключите, если это не вы.");
}

quint32 DeviceLoginAlert::notificationId(const QString& deviceId) {
  const quint32 id = notificationIdHash(deviceId) & 0x7fffffffU;
  return id == 0 ? 1 : id;
}

}  // namespace lumex
