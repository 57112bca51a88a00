/*
 * Checks which Russian text a chat failure turns into, both when sending a message and when
 * opening a direct chat. The type of the exception matters as well as its text: the same words can
 * give a specific hint from one type and the general message from another. The send tests pass
 * exceptions straight to the mapper, while the direct chat test throws them and maps what it
 * catches. Texts used by several cases are kept as constants.
 */
#include "core/ui/chat_error_messages.h"

#include <gtest/gtest.h>

#include <QNetworkReply>
#include <functional>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/errors/state_error.h"

using namespace lumex;

namespace {
const QString notFound =
    QStringLiteral("Не удалось отправить: не найден собеседник. Закройте чат и откройте снова из контактов.");
const QString notReady = QStringLiteral(
    "Собеседник ещё не готов к шифрованию. Попросите его открыть Lumex и дождаться подключения к сети, затем "
    "повторите отправку.");
const QString stale = QStringLiteral("Сессия устарела. Выйдите и войдите снова.");
const QString tooMany =
    QStringLiteral("Слишком много запросов к серверу. Подождите несколько секунд и повторите отправку.");
// Differs from offline below in its last words, so a row also shows which path produced the text:
// an encryption failure or the general mapper.
const QString offlineWhileEncrypting =
    QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите отправку.");
const QString offline = QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите.");
const QString failed = QStringLiteral("Не удалось отправить сообщение. Попробуйте ещё раз.");
}  // namespace

TEST(MessageSendErrorMessage, ChoosesByEncryptionReason) {
  // The reason is either a fixed name or a prefix followed by the text of the underlying error,
  // and that text is searched for a rate limit or a lost connection. Unknown reasons give the
  // general text, even a readable Russian sentence.
  const std::pair<const char*, QString> cases[] = {
      {"peer_user_missing", notFound},
      {"peer_devices_missing", notReady},
      {"encrypt_fanout_empty", notReady},
      {"prekey_bundle_not_found", notReady},
      {"auth_missing", stale},
      {"encrypt_failed:ApiException(429): rate_limited", tooMany},
      {"group_encrypt_failed:ApiException(429): Слишком часто", tooMany},
      {"encrypt_failed:SocketException: Connection refused (OS Error: errno = 111)", offlineWhileEncrypting},
      {"encrypt_failed:Host api.lumex.chat not found", offlineWhileEncrypting},
      {"encrypt_failed:Bad state: invalid_signed_pre_key", failed},
      // Only a direct-message failure is read for a lost connection.
      {"group_encrypt_failed:Connection refused", failed},
      {"local_encrypt_failed", failed},
      {"Собеседник недоступен", failed},
  };
  for (const auto& [reason, expected] : cases)
    EXPECT_EQ(messageSendErrorMessage(E2eeEncryptionException(QString::fromUtf8(reason))), expected)
        << reason;
}

TEST(MessageSendErrorMessage, OtherErrorsGoThroughTheGeneralMapper) {
  // The "Bad state: " prefix is removed and a readable Russian remainder is shown. A 429 gets the
  // general text here, although the same words inside an encryption reason give the advice to
  // wait.
  const std::pair<const char*, QString> cases[] = {
      {"SocketException: Failed host lookup: 'api.lumex.chat'", offline},
      {"QNetworkReply::RemoteHostClosedError", offline},
      {"Bad state: Чат удалён", QStringLiteral("Чат удалён")},
      {"ApiException(500): internal_error", failed},
      {"ApiException(429): rate_limited", failed},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(messageSendErrorMessage(std::runtime_error(text)), expected) << text;
}

TEST(MessageSendErrorMessage, TransportFailuresReadAsNoConnection) {
  // The text "Connection refused" is the same as in the encryption cases, but here it arrives as a
  // transport error and gets the general offline wording.
  EXPECT_EQ(
      messageSendErrorMessage(ApiTransportError(QNetworkReply::ConnectionRefusedError, "Connection refused")),
      offline);
  EXPECT_EQ(messageSendErrorMessage(ApiTransportError(QNetworkReply::HostNotFoundError, "Host x not found")),
            offline);
  // A TLS failure is not a missing connection.
  EXPECT_EQ(messageSendErrorMessage(
                ApiTransportError(QNetworkReply::SslHandshakeFailedError, "SSL handshake failed")),
            failed);
}

// Server codes with a prepared text are translated, a readable Russian code is shown as it is, and
// the rest end in the general message. A lost connection has no text of its own here, unlike when
// sending.
TEST(DirectChatErrorMessage, ChoosesByServerCodeAndStateError) {
  const QString openFailed = QStringLiteral("Не удалось открыть чат. Попробуйте ещё раз.");
  // The rows hold functions that throw, so exceptions of different types fit in one table. The
  // code sender_sign_key_unknown appears twice: as a StateError it gives the hint to ask the other
  // person, as an encryption exception it gives the general text.
  const std::pair<std::function<void()>, QString> cases[] = {
      {[] { throw ApiException(404, QStringLiteral("user_by_phone_not_found")); },
       QStringLiteral("Этот номер ещё не зарегистрирован в Lumex")},
      {[] { throw ApiException(400, QStringLiteral("cannot_create_direct_with_self")); },
       QStringLiteral("Нельзя написать самому себе")},
      {[] { throw ApiException(403, QStringLiteral("cannot_open_chat_due_to_block")); },
       QString::fromUtf8("Чат недоступен из\xE2\x80\x91за блокировки")},
      {[] { throw ApiException(409, QStringLiteral("Пользователь скрыл профиль")); },
       QStringLiteral("Пользователь скрыл профиль")},
      {[] { throw ApiException(500, QStringLiteral("internal_error")); }, openFailed},
      {[] { throw ApiException(502, std::nullopt); }, openFailed},
      {[] { throw StateError(QStringLiteral("sender_sign_key_unknown")); },
       QStringLiteral("Не удалось открыть чат. Попросите собеседника открыть Lumex и повторите.")},
      {[] { throw StateError(QStringLiteral("Чат закрыт")); }, QStringLiteral("Чат закрыт")},
      {[] { throw StateError(QStringLiteral("peer unknown")); }, openFailed},
      {[] { throw E2eeEncryptionException(QStringLiteral("sender_sign_key_unknown")); }, openFailed},
      {[] { throw std::runtime_error("SocketException: Connection refused"); }, openFailed},
  };
  for (const auto& [raise, expected] : cases) {
    try {
      raise();
    } catch (const std::exception& error) {
      // Catching by reference keeps the real type of the exception, which the mapper needs to tell
      // these cases apart; a copy as std::exception would lose it.
      EXPECT_EQ(directChatErrorMessage(error), expected) << error.what();
    }
  }
}
