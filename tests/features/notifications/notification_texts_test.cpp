// The texts and ids of notifications.

#include "features/notifications/notification_texts.h"

#include <gtest/gtest.h>

#include "features/notifications/incoming_message_notifier.h"

namespace lumex::test {
namespace {

TEST(NotificationTextsTest, ThePreviewPolicyDecidesTitleAndBody) {
  struct Case {
    PushPreviewPolicy policy;
    bool plaintext;
    const char* preview;  // nullptr: none
    const char* title;
    const char* body;
  };
  // The plaintext flag outranks the policy: with it set, even hidden shows sender and text.
  // Without it, hidden conceals both, senderOnly conceals the text, and full shows the text
  // trimmed unless it is blank, absent or a placeholder, which give the generic body.
  const Case cases[] = {
      {PushPreviewPolicy::hidden, false, "Привет", "Lumex", "Новое сообщение"},
      {PushPreviewPolicy::senderOnly, false, "Привет", "Анна", "Новое сообщение"},
      {PushPreviewPolicy::full, false, " Привет ", "Анна", "Привет"},
      {PushPreviewPolicy::hidden, true, "Привет", "Анна", "Привет"},
      {PushPreviewPolicy::senderOnly, true, "Привет", "Анна", "Привет"},
      {PushPreviewPolicy::full, true, "Привет", "Анна", "Привет"},
      // Placeholders and no preview at all.
      {PushPreviewPolicy::full, false, "Сообщение", "Анна", "Новое сообщение"},
      {PushPreviewPolicy::full, false, "Синхронизация…", "Анна", "Новое сообщение"},
      {PushPreviewPolicy::full, false, "   ", "Анна", "Новое сообщение"},
      {PushPreviewPolicy::full, false, nullptr, "Анна", "Новое сообщение"},
      // Markup from a peer stays text here; the notification client escapes it.
      {PushPreviewPolicy::full, false, "<b>жирный</b>", "Анна", "<b>жирный</b>"},
  };
  for (const Case& c : cases) {
    // The null check matters: appending a null char pointer to a std::string is undefined.
    SCOPED_TRACE(std::string(pushPreviewPolicyName(c.policy).toStdString()) +
                 (c.plaintext ? " plain " : " ") + (c.preview ? c.preview : "(none)"));
    std::optional<QString> preview;
    // Keeps "no preview" (nullopt) apart from a blank one, so both paths are tested.
    if (c.preview) preview = QString::fromUtf8(c.preview);
    EXPECT_EQ(
        resolveMessageNotificationTitle(QStringLiteral("Анна"), QStringLiteral("Чат"), c.policy, c.plaintext),
        QString::fromUtf8(c.title));
    EXPECT_EQ(resolveMessageNotificationBody(preview, c.policy, c.plaintext), QString::fromUtf8(c.body));
  }
  // With an empty sender name the title falls back to the chat's.
  EXPECT_EQ(resolveMessageNotificationTitle(QString(), QStringLiteral("Чат"), PushPreviewPolicy::full, false),
            "Чат");
  // An upgrade goes from the placeholder to real text, not back, and not from a missing body. The
  // match is exact: the placeholder ends in the single character "…", so three dots don't count.
  EXPECT_TRUE(shouldUpgradeNotificationBody(QStringLiteral("Синхронизация…"), QStringLiteral("Привет")));
  EXPECT_FALSE(shouldUpgradeNotificationBody(QStringLiteral("Привет"), QStringLiteral("Новое сообщение")));
  EXPECT_FALSE(shouldUpgradeNotificationBody(std::nullopt, QStringLiteral("Привет")));
  EXPECT_FALSE(shouldUpgradeNotificationBody(QStringLiteral("Синхронизация..."), QStringLiteral("Привет")));
}

TEST(NotificationTextsTest, IdsAreStableAndInRange) {
  // A pinned value, so that any change to the hash which alters ids shows up here. The empty
  // string gives 1, the lowest id allowed.
  EXPECT_EQ(notificationIdHash(QStringLiteral("abc")), 756227931U);
  EXPECT_EQ(notificationIdHash(QString()), 1U);
  for (const QString& text :
       {QStringLiteral("m1"), QStringLiteral("missed-123"), QStringLiteral("устройство")}) {
    const quint32 id = notificationIdHash(text);
    EXPECT_GE(id, 1U);
    EXPECT_LT(id, 1U << 30);
    // Ids stay below 2^30 = 1073741824, so masking off the top bit changes nothing and both
    // functions must agree.
    EXPECT_EQ(DeviceLoginAlert::notificationId(text), id & 0x7fffffffU);
  }
}

TEST(NotificationTextsTest, LoginCodesMustBeFiveDigitsAndFresh) {
  // A fixed moment keeps the results independent of the clock. It falls on a whole second and is
  // in UTC, so the ISO text made from it, which has no milliseconds, names the same instant.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL, Qt::UTC);
  const auto at = [&now](qint64 seconds) { return now.addSecs(seconds).toString(Qt::ISODate); };
  struct Code {
    const char* text;
    bool looks;
  };
  // Blanks around the code are trimmed, then exactly five ASCII digits are required. The last row
  // has five full-width digits, which Unicode counts as digits but this check refuses.
  const Code codes[] = {{"12345", true},  {" 12345 ", true}, {"1234", false},      {"123456", false},
                        {"12a45", false}, {"", false},       {"１２３４５", false}};
  for (const Code& c : codes)
    EXPECT_EQ(LoginCodeAlert::looksLikeCode(QString::fromUtf8(c.text)), c.looks) << c.text;

  struct Expiry {
    std::optional<QString> expiresAt;
    bool fresh;
    int minutes;
  };
  // An expiry that is missing, blank or unreadable counts as fresh with 20 minutes left. Otherwise
  // minutes are rounded down but never below 1: 30 s gives 1, and 359 s gives 5. A code is stale
  // from the very second it expires, and minutesLeft still answers 1 then, so call isFresh to tell
  // the two apart.
  const Expiry expiries[] = {
      {std::nullopt, true, 20}, {QStringLiteral("  "), true, 20}, {QStringLiteral("soon"), true, 20},
      {at(30), true, 1},        {at(5 * 60 + 59), true, 5},       {at(-1), false, 1},
      {at(0), false, 1},
  };
  for (const Expiry& e : expiries) {
    SCOPED_TRACE(e.expiresAt.value_or(QStringLiteral("(none)")).toStdString());
    EXPECT_EQ(LoginCodeAlert::isFresh(e.expiresAt, now), e.fresh);
    EXPECT_EQ(LoginCodeAlert::minutesLeft(e.expiresAt, now), e.minutes);
  }
  // The body trims the code and raises 0 minutes to 1 by itself.
  EXPECT_EQ(LoginCodeAlert::bodyFor(QStringLiteral(" 12345 "), 0),
            "Код: 12345. Действует 1 мин. Если вход запрашивали не вы, никому его не сообщайте.");
  // The name is isolated from the sentence around it (U+2068 … U+2069).
  EXPECT_EQ(DeviceLoginAlert::bodyFor(QStringLiteral("Ноутбук\r\n\tдома ")),
            QString::fromUtf8("«\u2068Ноутбук дома\u2069» вошло в аккаунт. Оставьте его или отключите, "
                              "если это не вы."));
  EXPECT_EQ(DeviceLoginAlert::bodyFor(std::nullopt),
            QString::fromUtf8("«\u2068Неизвестное устройство\u2069» вошло в аккаунт. Оставьте его или "
                              "отключите, если это не вы."));
}

TEST(NotificationTextsTest, AChatRecordPreviewIsUsedOnlyWhenReadable) {
  EXPECT_EQ(IncomingMessageNotifier::usablePreview(QStringLiteral(" Привет ")), QString("Привет"));
  // Besides empty text and the placeholder, anything that looks like an encrypted or structured
  // payload is refused: {"v":1} without the word ciphertext, and the last string without any
  // braces.
  for (const char* unusable : {"", "Синхронизация…", "{\"v\":1}", "x \"ciphertext\": y"})
    EXPECT_FALSE(IncomingMessageNotifier::usablePreview(QString::fromUtf8(unusable))) << unusable;
}

}  // namespace
}  // namespace lumex::test
