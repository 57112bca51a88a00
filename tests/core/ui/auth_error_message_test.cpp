/*
 * Checks the Russian texts shown when signing in fails. An error code, a JSON body and an optional
 * countdown go in and one finished message comes out: the code picks the text, the body supplies
 * numbers such as the attempt limit, and the countdown is appended for a block or a rate limit.
 * Further tests cover the countdown's wording, the retry delay read from a body, and the overload
 * that takes an ApiException.
 */
#include "core/ui/auth_error_message.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"

using namespace lumex;
using namespace std::chrono_literals;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON. A case without a
// body passes "null", which parses to a JSON null.
Json body(const char* text) { return *parseJson(std::string_view(text)); }

// The text for a block when the body gives no limit, with the default of 5 attempts. Two tests
// share it.
const QString blocked5 = QStringLiteral(
    "Вход временно заблокирован: вы 5 раз подряд ввели неверный код. Запросить новый код и войти пока нельзя "
    "— "
    "это защита от подбора.");

}  // namespace

TEST(AuthErrorMessage, ChoosesByCodeAndBody) {
  struct Case {
    const char* code;
    const char* body;
    std::optional<std::chrono::milliseconds> countdown;
    QString expected;
  };
  // Numbers in the body may be sent as digits in text: "4" counts as 4 attempts left. Zero left
  // has its own text about the last attempt, while -1 or an unreadable value falls back to the
  // general hint without a count. Rows such as the wrong code with 30s show that the countdown is
  // ignored there. A message or code that is already a readable sentence is shown as it is,
  // whereas an identifier such as token_expired is replaced by a prepared text.
  const Case cases[] = {
      {"auth_blocked", "null", std::nullopt, blocked5},
      {"auth_blocked", R"({"maxAttempts":3})", 125s,
       "Вход временно заблокирован: вы 3 раз подряд ввели неверный код. Запросить новый код и войти пока "
       "нельзя — "
       "это защита от подбора.\n\nПовторить можно через: 2 мин 5 сек"},
      {"rate_limited", "{}", 65s,
       "Слишком много запросов кода на этот номер (лимит — 3 в час). Подождите, прежде чем запрашивать код "
       "снова.\n\nПовторить можно через: 1 мин 5 сек"},
      {"rate_limited", R"({"limitPerHour":10})", std::nullopt,
       "Слишком много запросов кода на этот номер (лимит — 10 в час). Подождите, прежде чем запрашивать код "
       "снова."},
      {"invalid_or_expired_code", R"({"attemptsRemaining":2})", 30s,
       "Неверный или просроченный код. Проверьте цифры или запросите новый код.\n\nОсталось попыток: 2 из 5. "
       "После 5 ошибок подряд номер блокируется на 24 часа."},
      {"invalid_or_expired_code", R"({"attemptsRemaining":"4","maxAttempts":7})", std::nullopt,
       "Неверный или просроченный код. Проверьте цифры или запросите новый код.\n\nОсталось попыток: 4 из 7. "
       "После 7 ошибок подряд номер блокируется на 24 часа."},
      {"invalid_or_expired_code", R"({"attemptsRemaining":"0"})", std::nullopt,
       "Неверный код. Это была последняя попытка — номер заблокирован на 24 часа."},
      {"invalid_or_expired_code", R"({"attemptsRemaining":-1})", std::nullopt,
       "Неверный или просроченный код. Проверьте цифры или нажмите «Отправить код повторно». После 5 "
       "неверных "
       "попыток подряд номер блокируется на сутки."},
      {"invalid_or_expired_code", R"({"attemptsRemaining":"много","maxAttempts":"6"})", std::nullopt,
       "Неверный или просроченный код. Проверьте цифры или нажмите «Отправить код повторно». После 6 "
       "неверных "
       "попыток подряд номер блокируется на сутки."},
      {"device_limit_exceeded", "{}", 65s,
       "На аккаунте уже 3 устройств. Отключите одно в «Настройки → Мои устройства» на другом телефоне или "
       "подтвердите замену самого старого."},
      {"device_limit_exceeded", R"({"maxDevices":5})", std::nullopt,
       "На аккаунте уже 5 устройств. Отключите одно в «Настройки → Мои устройства» на другом телефоне или "
       "подтвердите замену самого старого."},
      {"bad_request", "{}", std::nullopt, "Некорректные данные. Проверьте ввод."},
      {"bad_request", R"({"message":"bad_request"})", std::nullopt, "Некорректные данные. Проверьте ввод."},
      {"bad_request", R"({"message":"phone must be 10 digits"})", std::nullopt,
       "Некорректный номер телефона. Введите 10 цифр после +7."},
      {"bad_request", R"({"message":"email does not match"})", std::nullopt,
       "Укажите ту же почту, которую вы вводили при регистрации."},
      {"sms_unavailable", "null", std::nullopt,
       "Не удалось отправить код на почту. Попробуйте через полминуты."},
      {"internal_error", "null", std::nullopt, "Не удалось выполнить запрос. Попробуйте через минуту."},
      {"invalid_server_response", "null", std::nullopt,
       "Сервер вернул некорректный ответ. Проверьте подключение к интернету."},
      {"unauthorized", R"({"message":"Сессия завершена на другом устройстве"})", std::nullopt,
       "Сессия завершена на другом устройстве"},
      {"unauthorized", R"({"message":"token_expired"})", std::nullopt,
       "Сессия недействительна. Войдите снова."},
      {"unauthorized", "null", std::nullopt, "Сессия недействительна. Войдите снова."},
      {"user_not_found", "null", 10s, "Не удалось выполнить запрос. Попробуйте ещё раз."},
      {"Номер уже занят", "null", std::nullopt, "Номер уже занят"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(authErrorMessage(QString::fromUtf8(c.code), body(c.body), c.countdown), c.expected)
        << c.code << " " << c.body;
}

TEST(AuthErrorMessage, RetryCountdownTexts) {
  // Durations are cut to whole seconds, so 1999 ms reads as 1 second, and anything under a second
  // or negative reads as now. Zero parts are left out, and from one hour on the seconds are
  // dropped: 3659 s is 1 h 0 min 59 s and shows just the hour. There is no unit above hours, so
  // 90000 s stays 25 hours.
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {0ms, "сейчас"}, {900ms, "сейчас"}, {-5s, "сейчас"},       {1999ms, "1 сек"},
      {59s, "59 сек"}, {60s, "1 мин"},    {125s, "2 мин 5 сек"}, {3599s, "59 мин 59 сек"},
      {3600s, "1 ч"},  {3659s, "1 ч"},    {3660s, "1 ч 1 мин"},  {7199s, "1 ч 59 мин"},
      {7200s, "2 ч"},  {90000s, "25 ч"},
  };
  for (const auto& [duration, expected] : cases)
    EXPECT_EQ(formatAuthRetryCountdown(duration), QString::fromUtf8(expected)) << duration.count();
}

TEST(AuthErrorMessage, RetryAfterSecondsFromBody) {
  // A fractional number is rounded to the nearest second, 29.6 to 30 and 29.4 to 29, but a text
  // must hold a whole number, so "15.5" gives nothing. A value too large for 64 bits, such as
  // 1e300, must be refused before conversion, since casting it to an integer is undefined. A body
  // that is not an object gives no value.
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {R"({"retryAfterSec":30})", 30},
      {R"({"retryAfterSec":29.6})", 30},
      {R"({"retryAfterSec":29.4})", 29},
      {R"({"retryAfterSec":"15"})", 15},
      {R"({"retryAfterSec":"15.5"})", std::nullopt},
      {R"({"retryAfterSec":true})", std::nullopt},
      {R"({"retryAfterSec":null})", std::nullopt},
      {R"({"retryAfterSec":1e300})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {"null", std::nullopt},
      {"[30]", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(retryAfterSecFromBody(body(text)), expected) << text;
}

TEST(AuthErrorMessage, ReadsTheServerAnswer) {
  // The code and the limit of 4 come out of the exception here; the countdown is still passed
  // beside it.
  const ApiException blocked(429, QStringLiteral("auth_blocked"),
                             body(R"({"maxAttempts":4,"retryAfterSec":60})"));
  EXPECT_EQ(authErrorMessage(blocked, 60s),
            "Вход временно заблокирован: вы 4 раз подряд ввели неверный код. Запросить новый код и войти "
            "пока нельзя "
            "— это защита от подбора.\n\nПовторить можно через: 1 мин");
  // With neither a body nor a countdown, the default limit applies and no waiting time is
  // appended.
  EXPECT_EQ(authErrorMessage(ApiException(429, QStringLiteral("auth_blocked"))), blocked5);
  // An answer without an error code gets the general text, even though the status is known.
  EXPECT_EQ(authErrorMessage(ApiException(500, std::nullopt)),
            "Не удалось выполнить запрос. Попробуйте ещё раз.");
}
