// The settings screens' composed texts.
#include "ui/settings/settings_texts.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"

using namespace lumex;

// Name and email are trimmed before either counts as missing, so " Анна " with no email gives
// "Анна · Почта не указана". A blank name takes its separator with it, while a blank email is
// replaced by the placeholder.
TEST(SettingsTexts, ProfileSubtitleLeavesOutWhatIsMissing) {
  struct Case {
    const char* name;
    const char* email;
    const char* shown;
  };
  const Case cases[] = {
      {"", "", "Почта не указана"},
      {"  ", " ", "Почта не указана"},
      {" Анна ", "", "Анна · Почта не указана"},
      {"", "a@b.ru", "a@b.ru"},
      {"Анна", " a@b.ru ", "Анна · a@b.ru"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsTexts::profileSubtitle(QString::fromUtf8(c.name), QString::fromUtf8(c.email)),
              QString::fromUtf8(c.shown))
        << c.name << "|" << c.email;
}

// The platform is shown in the letter case it was stored in, and the UTC time is expected
// unconverted: 14:07 UTC reads "14:07", which a switch to local time would break on a machine
// outside UTC.
TEST(SettingsTexts, DeviceSubtitleUsesTheStoredFieldsWithoutAYear) {
  DeviceSession device;
  device.platform = QStringLiteral("Windows");
  device.lastActive = QDateTime(QDate(2026, 3, 5), QTime(14, 7), Qt::UTC);
  EXPECT_EQ(SettingsTexts::deviceSubtitle(device), QStringLiteral("Windows · 05.03. 14:07"));
  device.platform = QStringLiteral("ANDROID");
  // Midnight on the last day of a year: a shift of even one minute back would change the time and
  // the date.
  device.lastActive = QDateTime(QDate(2025, 12, 31), QTime(0, 0), Qt::UTC);
  EXPECT_EQ(SettingsTexts::deviceSubtitle(device), QStringLiteral("ANDROID · 31.12. 00:00"));
}

TEST(SettingsTexts, SignOutQuestionAndRecoveryResult) {
  EXPECT_EQ(SettingsTexts::signOutOthersQuestion(1),
            QStringLiteral("Будут завершены сеансы на 1 устройстве. Это устройство останется активным."));
  for (int n : {2, 5, 11, 21})
    EXPECT_TRUE(SettingsTexts::signOutOthersQuestion(n).contains(QString::number(n) + " устройствах")) << n;
  // The two counts differ on purpose: 2 signed-out devices and 3 reset confirmations would show up
  // swapped if the fields were mixed.
  EXPECT_EQ(SettingsTexts::recoveryDone({2, 3}),
            QStringLiteral(
                "Защита обновлена. Выход выполнен на других устройствах: 2. Сброшено подтверждений: 3."));
}

TEST(SettingsTexts, EmailFormat) {
  struct Case {
    const char* typed;
    const char* error;
  };
  const Case cases[] = {
      {"", "Введите почту"},
      {"anna", "Почта выглядит неверно"},
      {"a@b", "Почта выглядит неверно"},
      {"a b@c.ru", "Почта выглядит неверно"},
      {"a@@b.ru", "Почта выглядит неверно"},
      {"anna@mail.ru", ""},
  };
  // An accepted address may come back as no value or as an empty string, since value_or makes the
  // two equal here.
  for (const Case& c : cases)
    EXPECT_EQ(SettingsTexts::emailFormatError(QString::fromUtf8(c.typed)).value_or(QString()),
              QString::fromUtf8(c.error))
        << c.typed;
}

TEST(SettingsTexts, EmailChangeRefusalsByCodeOrMessage) {
  struct Case {
    const char* key;
    const char* message;
    const char* shown;
  };
  // Either the code or the message is enough to pick a text. The last row matches neither, and its
  // server wording must not reach the user, so the general refusal is shown.
  const Case cases[] = {
      {"email_taken", "", "Эта почта уже используется"},
      {"", "Адрес уже используется", "Эта почта уже используется"},
      {"same_email", "", "Это уже ваша почта"},
      {"invalid_or_expired_code", "", "Код неверный или уже не действует"},
      {"", "Код не действует", "Код неверный или уже не действует"},
      {"rate_limited", "", "Слишком много запросов. Попробуйте позже"},
      {"delivery_failed", "", "Не удалось отправить код"},
      {"", "Internal Server Error: trace 0x12", "Не получилось сменить почту"},
  };
  for (const Case& c : cases) {
    std::optional<Json> details;
    // An empty key leaves the details unset, so in those rows the message alone has to decide.
    if (*c.key) details = Json{{"error", c.key}};
    const ApiException error(400, QString::fromUtf8(c.message), details);
    EXPECT_EQ(SettingsTexts::emailChangeError(error), QString::fromUtf8(c.shown)) << c.key << c.message;
  }
  EXPECT_TRUE(SettingsTexts::isSameEmailError(
      ApiException(409, QStringLiteral("same_email"), Json{{"error", "same_email"}})));
  EXPECT_FALSE(
      SettingsTexts::isSameEmailError(ApiException(409, QStringLiteral("email_taken"), std::nullopt)));
}
