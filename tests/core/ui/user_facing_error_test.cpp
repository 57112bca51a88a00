/*
 * Checks which error texts may reach the user and which errors count as network trouble.
 * userFacingText strips known technical prefixes, then keeps the remainder or returns the caller's
 * fallback; userFacingError does the same for an exception's text. looksLikeNetworkFailure is a
 * separate yes-or-no decision, taken from either a message or a QNetworkReply code.
 */
#include "core/ui/user_facing_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/errors/argument_error.h"
#include "core/errors/state_error.h"

using namespace lumex;

namespace {
// No case uses this wording as its input, so getting it back means the message was replaced.
const QString fallback = QStringLiteral("Запасной текст");
}

TEST(UserFacingText, KeepsReadableMessagesAndReplacesTechnicalOnes) {
  struct Case {
    QString text;
    QString expected;
  };
  // Prefixes go first and the remainder is judged: "ApiException(403): Доступ закрыт" loses its
  // code along with the prefix, while "forbidden" is left and replaced. A three-digit code in
  // brackets, (429), rejects a text that (42) does not. A prefix with nothing after it counts as
  // empty.
  const Case cases[] = {
      {"Bad state: Чат не найден", "Чат не найден"},
      {"  bad STATE:Чат не найден\n", "Чат не найден"},
      {"StateError: Чат не найден", "Чат не найден"},
      {"ApiException(403): Доступ закрыт", "Доступ закрыт"},
      {"ApiException(403): forbidden", fallback},
      {"E2eeEncryptionException: Ключ не готов", "Ключ не готов"},
      {"FormatException: Неверный ввод", "Неверный ввод"},
      {"Network_Error: Нет сети", "Нет сети"},
      // An invalid argument with a ready text (group and channel creation).
      {"Invalid argument(s): Введите название группы", "Введите название группы"},
      // One match of each kind, in order: the state prefix after another prefix stays.
      {"Bad state: StateError: ApiException(500): Сбой", "Сбой"},
      {"E2eeEncryptionException: Bad state: Сбой", fallback},
      {"Ошибка: user_not_found", fallback},
      {"Слишком много запросов (429)", fallback},
      {"Код (42) неверен", "Код (42) неверен"},
      {"Значение null", fallback},
      {"Откройте https://lumex.chat", fallback},
      {"Сбой SocketException", fallback},
      {"Ошибка в файле main.cpp", fallback},
      {"Вход по адресу localhost", fallback},
      {"Only Latin letters", fallback},
      {"", fallback},
      {"   ", fallback},
      {"Bad state: ", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(userFacingText(c.text, fallback), c.expected) << c.text.toStdString();
}

// 280 units are kept and 281 are replaced, not cut short. In the last check an 11-unit prefix
// makes 291 units, yet the text survives because only the 280 after the prefix count.
TEST(UserFacingText, LengthLimitCountsUtf16Units) {
  const QString longest(280, QChar(u'ж'));
  EXPECT_EQ(userFacingText(longest, fallback), longest);
  EXPECT_EQ(userFacingText(longest + QChar(u'ж'), fallback), fallback);
  // 279 letters and one emoji of two units make 281 units.
  const QString withEmoji = QString(279, QChar(u'ж')) + QStringLiteral("😀");
  // These are 280 characters but 281 units, so a limit that counted characters would let the text
  // through.
  EXPECT_EQ(withEmoji.size(), 281);
  EXPECT_EQ(userFacingText(withEmoji, fallback), fallback);
  // The limit applies after the prefix is gone.
  EXPECT_EQ(userFacingText(QStringLiteral("Bad state: ") + longest, fallback), longest);
}

TEST(UserFacingError, ReadsTheErrorsTextForm) {
  EXPECT_EQ(userFacingError(StateError(QStringLiteral("Группа удалена")), fallback),
            QStringLiteral("Группа удалена"));
  // The same error type gives either outcome: the wording decides, not the class.
  EXPECT_EQ(userFacingError(StateError(QStringLiteral("group_deleted")), fallback), fallback);
  EXPECT_EQ(userFacingError(ArgumentError(QStringLiteral("Добавьте участника")), fallback),
            QStringLiteral("Добавьте участника"));
  // The bytes of a standard exception must be read as UTF-8 for the Cyrillic to come through
  // intact.
  EXPECT_EQ(userFacingError(std::runtime_error("Ёлка не найдена"), fallback),
            QStringLiteral("Ёлка не найдена"));
}

// Single words are not enough: "Host api.lumex.chat not found" matches, but "Host key verification
// passed" and "user_not_found" do not. Case texts come from several sources, so the same failure
// appears both as a phrase and as an enum name.
TEST(NetworkFailure, RecognisesSocketPhrasesQtTextsAndCodes) {
  const std::pair<const char*, bool> texts[] = {
      {"SocketException: Failed host lookup: 'api.lumex.chat'", true},
      {"OS Error: Network is unreachable, errno = 101", true},
      {"Connection refused", true},
      {"Connection timed out", true},
      {"No address associated with hostname", true},
      {"Host api.lumex.chat not found", true},
      {"Socket operation timed out", true},
      {"The remote host closed the connection", true},
      {"Temporary network failure.", true},
      {"QNetworkReply::HostNotFoundError", true},
      {"network error ConnectionRefusedError", true},
      {"ApiException(404): user_not_found", false},
      {"Host key verification passed", false},
      {"Сервер недоступен", false},
  };
  // The table holds UTF-8 bytes, so they are decoded explicitly for the call and streamed
  // unchanged into the failure message.
  for (const auto& [text, expected] : texts)
    EXPECT_EQ(looksLikeNetworkFailure(QString::fromUtf8(text)), expected) << text;

  // Codes for a connection that was refused, lost, timed out or never found its host, the proxy's
  // refusal included.
  for (const auto code :
       {QNetworkReply::ConnectionRefusedError, QNetworkReply::HostNotFoundError, QNetworkReply::TimeoutError,
        QNetworkReply::RemoteHostClosedError, QNetworkReply::TemporaryNetworkFailureError,
        QNetworkReply::ProxyConnectionRefusedError})
    EXPECT_TRUE(looksLikeNetworkFailure(code)) << code;
  // A cancelled request is not a network failure, nor is a failed TLS handshake. The last three
  // codes stand for HTTP answers, which means the server was reached.
  for (const auto code : {QNetworkReply::NoError, QNetworkReply::OperationCanceledError,
                          QNetworkReply::SslHandshakeFailedError, QNetworkReply::ContentNotFoundError,
                          QNetworkReply::InternalServerError, QNetworkReply::AuthenticationRequiredError})
    EXPECT_FALSE(looksLikeNetworkFailure(code)) << code;
}
