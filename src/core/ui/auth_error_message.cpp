/*
 * Turns a failed sign-in step into a Russian text. authErrorMessage compares the error code with
 * the known ones in turn: the two limits may get a countdown line, a wrong code and a bad request
 * go to their own helpers, and an unknown code goes to userFacingText with a general fallback. The
 * numbers in the texts are read from the error body, with defaults written at each use. The
 * ApiException overload only unpacks the error and calls the other one.
 */
#include "core/ui/auth_error_message.h"

#include <cmath>
#include <limits>

#include "core/api/api_exception.h"
#include "core/ui/user_facing_error.h"

namespace lumex {

namespace {

// A countdown of zero still adds the line, which then ends in "сейчас".
QString withCountdown(const QString& text, std::optional<std::chrono::milliseconds> countdown) {
  if (!countdown) return text;
  return text + QStringLiteral("\n\nПовторить можно через: ") + formatAuthRetryCountdown(*countdown);
}

// A positive attemptsRemaining names the tries left, zero tells of the block, and a missing or
// negative one gets the general text with the limit alone. With 3 left and a limit of 5 the second
// line starts "Осталось попыток: 3 из 5".
QString invalidCodeMessage(const Json& body, const QString& max) {
  const std::optional<qint64> left = tolerantInteger(body, "attemptsRemaining");
  if (left && *left > 0)
    return QStringLiteral("Неверный или просроченный код. Проверьте цифры или запросите новый код.\n\n") +
           QStringLiteral("Осталось попыток: %1 из %2. После %2 ошибок подряд номер блокируется на 24 часа.")
               .arg(QString::number(*left), max);
  if (left && *left == 0)
    return QStringLiteral("Неверный код. Это была последняя попытка — номер заблокирован на 24 часа.");
  return QStringLiteral(
             "Неверный или просроченный код. Проверьте цифры или нажмите «Отправить код повторно». После %1 "
             "неверных попыток подряд номер блокируется на сутки.")
      .arg(max);
}

QString badRequestMessage(const Json& body) {
  const QString details = textOr(body, "message", QString());
  if (details.contains(QLatin1String("phone")))
    return QStringLiteral("Некорректный номер телефона. Введите 10 цифр после +7.");
  if (details.contains(QLatin1String("displayName")))
    return QStringLiteral("Укажите имя для нового аккаунта.");
  // Must stay ahead of the "email" test: a message holding both would otherwise ask for a valid
  // address instead of the registered one.
  if (details.contains(QLatin1String("does not match")))
    return QStringLiteral("Укажите ту же почту, которую вы вводили при регистрации.");
  if (details.contains(QLatin1String("email")))
    return QStringLiteral("Введите корректный адрес электронной почты.");
  return QStringLiteral("Некорректные данные. Проверьте ввод.");
}

}  // namespace

QString authErrorMessage(const QString& code, const Json& body,
                         std::optional<std::chrono::milliseconds> retryCountdown) {
  const QString max = textOr(body, "maxAttempts", QStringLiteral("5"));
  if (code == QLatin1String("auth_blocked"))
    return withCountdown(QStringLiteral("Вход временно заблокирован: вы %1 раз подряд ввели неверный код. "
                                        "Запросить новый код и войти пока нельзя — это защита от подбора.")
                             .arg(max),
                         retryCountdown);
  if (code == QLatin1String("rate_limited"))
    return withCountdown(QStringLiteral("Слишком много запросов кода на этот номер (лимит — %1 в час). "
                                        "Подождите, прежде чем запрашивать код снова.")
                             .arg(textOr(body, "limitPerHour", QStringLiteral("3"))),
                         retryCountdown);
  if (code == QLatin1String("invalid_or_expired_code")) return invalidCodeMessage(body, max);
  if (code == QLatin1String("device_limit_exceeded"))
    return QStringLiteral(
               "На аккаунте уже %1 устройств. Отключите одно в «Настройки → Мои устройства» на другом "
               "телефоне или подтвердите замену самого старого.")
        .arg(textOr(body, "maxDevices", QStringLiteral("3")));
  if (code == QLatin1String("bad_request")) return badRequestMessage(body);
  if (code == QLatin1String("sms_unavailable"))
    return QStringLiteral("Не удалось отправить код на почту. Попробуйте через полминуты.");
  if (code == QLatin1String("internal_error"))
    return QStringLiteral("Не удалось выполнить запрос. Попробуйте через минуту.");
  if (code == QLatin1String("invalid_server_response"))
    return QStringLiteral("Сервер вернул некорректный ответ. Проверьте подключение к интернету.");
  // Here the body's message goes to userFacingText, not the code as in the last line.
  if (code == QLatin1String("unauthorized"))
    return userFacingText(textOr(body, "message", QString()),
                          QStringLiteral("Сессия недействительна. Войдите снова."));
  return userFacingText(code, QStringLiteral("Не удалось выполнить запрос. Попробуйте ещё раз."));
}

// A missing message becomes an empty code, which matches none of the known ones and ends in the
// general fallback.
QString authErrorMessage(const ApiException& error, std::optional<std::chrono::milliseconds> retryCountdown) {
  return authErrorMessage(error.message().value_or(QString()), error.details().value_or(Json()),
                          retryCountdown);
}

QString formatAuthRetryCountdown(std::chrono::milliseconds duration) {
  // Each count is the whole duration in that unit, cut down, so the remainder comes from
  // subtraction: 125 seconds gives s = 125 and m = 2, and 125 - 120 leaves "2 мин 5 сек".
  const qint64 s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const qint64 m = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
  const qint64 h = std::chrono::duration_cast<std::chrono::hours>(duration).count();
  // Also covers a negative duration, when the wait is already over.
  if (s < 1) return QStringLiteral("сейчас");
  if (h > 0) {
    // Compares whole minutes, so 1 hour and 40 seconds reads "1 ч".
    if (m == h * 60) return QStringLiteral("%1 ч").arg(h);
    return QStringLiteral("%1 ч %2 мин").arg(h).arg(m - h * 60);
  }
  if (m < 1) return QStringLiteral("%1 сек").arg(s);
  if (s == m * 60) return QStringLiteral("%1 мин").arg(m);
  return QStringLiteral("%1 мин %2 сек").arg(m).arg(s - m * 60);
}

std::optional<qint64> retryAfterSecFromBody(const Json& body) {
  const Json* value = member(body, "retryAfterSec");
  if (!value) return std::nullopt;
  // Integers are taken before the floating-point path, which could not hold the largest ones
  // exactly.
  if (auto whole = integerValue(*value)) return whole;
  if (value->is_number()) {
    // Halves round away from zero: 2.5 becomes 3. The limit below lies just under 2^63, so the
    // cast stays in range.
    const double rounded = std::round(value->get<double>());
    // A number no 64-bit count can hold is not a wait anyone can show.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(rounded);
  }
  return parseWholeNumber(textForm(*value));
}

}  // namespace lumex
