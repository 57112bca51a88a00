/*
 * Composes the Russian texts of the settings screens from plain values, keeping no state between
 * calls. For an e-mail change, emailFormatError judges the typed address and emailChangeError
 * turns the server's refusal into the text to show. Refusals are recognised by the error key in
 * the details or by a fragment of the message.
 */
#include "ui/settings/settings_texts.h"

#include <QRegularExpression>

#include "core/api/api_exception.h"
#include "core/ui/user_facing_error.h"

namespace lumex {

namespace {

// Pads with zeros to two digits: 5 gives "05", 14 stays "14".
QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QString errorKey(const ApiException& error) {
  // Missing details or details that are no object give an empty key, which equals none of the
  // codes compared below.
  if (!error.details() || !error.details()->is_object()) return {};
  return textOr(*error.details(), "error", QString());
}

}  // namespace

QString SettingsTexts::profileSubtitle(const QString& displayName, const QString& email) {
  QStringList parts;
  if (!displayName.trimmed().isEmpty()) parts << displayName.trimmed();
  // This part is filled in either case, so a blank name leaves it alone, with no separator.
  parts << (email.trimmed().isEmpty() ? QStringLiteral("Почта не указана") : email.trimmed());
  return parts.join(QStringLiteral(" · "));
}

QString SettingsTexts::deviceSubtitle(const DeviceSession& device) {
  const QDate date = device.lastActive.date();
  const QTime time = device.lastActive.time();
  return device.platform + QStringLiteral(" · ") + two(date.day()) + QLatin1Char('.') + two(date.month()) +
         QStringLiteral(". ") + two(time.hour()) + QLatin1Char(':') + two(time.minute());
}

QString SettingsTexts::signOutOthersQuestion(int count) {
  return QStringLiteral("Будут завершены сеансы на ") + QString::number(count) + QLatin1Char(' ') +
         (count == 1 ? QStringLiteral("устройстве") : QStringLiteral("устройствах")) +
         QStringLiteral(". Это устройство останется активным.");
}

QString SettingsTexts::recoveryDone(const RecoveryCounts& counts) {
  return QStringLiteral("Защита обновлена. Выход выполнен на других устройствах: ") +
         QString::number(counts.revokedDevices) + QStringLiteral(". Сброшено подтверждений: ") +
         QString::number(counts.clearedVerifications) + QLatin1Char('.');
}

std::optional<QString> SettingsTexts::emailFormatError(const QString& trimmed) {
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  if (trimmed.isEmpty()) return QStringLiteral("Введите почту");
  if (!shape.match(trimmed).hasMatch()) return QStringLiteral("Почта выглядит неверно");
  return std::nullopt;
}

bool SettingsTexts::isSameEmailError(const ApiException& error) {
  return errorKey(error) == QLatin1String("same_email") ||
         error.message().value_or(QString()).contains(QStringLiteral("уже ваша почта"));
}

QString SettingsTexts::emailChangeError(const ApiException& error) {
  const QString key = errorKey(error);
  const QString message = error.message().value_or(QString());
  // The first match wins, so the order of these tests matters. The message fragments still
  // recognise a refusal that came without a key.
  if (key == QLatin1String("email_taken") || message.contains(QStringLiteral("уже используется")))
    return QStringLiteral("Эта почта уже используется");
  if (isSameEmailError(error)) return QStringLiteral("Это уже ваша почта");
  if (key == QLatin1String("invalid_or_expired_code") || message.contains(QStringLiteral("не действует")))
    return QStringLiteral("Код неверный или уже не действует");
  if (key == QLatin1String("rate_limited") || message.contains(QStringLiteral("Слишком много")))
    return QStringLiteral("Слишком много запросов. Попробуйте позже");
  if (key == QLatin1String("delivery_failed") || message.contains(QStringLiteral("отправить код")))
    return QStringLiteral("Не удалось отправить код");
  // Anything unrecognised goes through userFacingText, with a general text as the fallback.
  return userFacingText(message, QStringLiteral("Не получилось сменить почту"));
}

}  // namespace lumex
