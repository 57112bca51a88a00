/*
 * Picks a Russian text for a failed message send or a failed chat opening. Both functions test the
 * error's dynamic type, then its reason or code where it has one, and errors they don't recognise
 * end in a general text that asks to try again or in the shared user-facing helpers.
 */
#include "core/ui/chat_error_messages.h"

#include "core/api/api_exception.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/errors/state_error.h"
#include "core/ui/user_facing_error.h"

namespace lumex {

namespace {

const QString sendFailed = QStringLiteral("Не удалось отправить сообщение. Попробуйте ещё раз.");

QString encryptionSendErrorMessage(const QString& reason) {
  namespace R = E2eeReason;
  if (reason == R::peerUserMissing)
    return QStringLiteral(
        "Не удалось отправить: не найден собеседник. Закройте чат и откройте снова из контактов.");
  if (reason == R::peerDevicesMissing || reason == R::encryptFanoutEmpty || reason == R::prekeyBundleNotFound)
    return QStringLiteral(
        "Собеседник ещё не готов к шифрованию. Попросите его открыть Lumex и дождаться подключения к "
        "сети, затем повторите отправку.");
  if (reason == R::authMissing) return QStringLiteral("Сессия устарела. Выйдите и войдите снова.");
  // Searched for anywhere in the reason, and before the network test, so a reason that shows both
  // signs is reported as too many requests.
  if (reason.contains(QLatin1String("rate_limited")) || reason.contains(QLatin1String("(429)")))
    return QStringLiteral(
        "Слишком много запросов к серверу. Подождите несколько секунд и повторите отправку.");
  // Both conditions are needed: a network-like reason without the prefix gets the general text.
  if (reason.startsWith(R::encryptFailedPrefix) && looksLikeNetworkFailure(reason))
    return QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите отправку.");
  return sendFailed;
}

}  // namespace

QString messageSendErrorMessage(const std::exception& error) {
  // Settled before the network test, so an encryption error is judged by its reason alone.
  if (const auto* e2ee = dynamic_cast<const E2eeEncryptionException*>(&error))
    return encryptionSendErrorMessage(e2ee->reason());
  if (looksLikeNetworkFailure(error))
    return QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите.");
  return userFacingError(error, sendFailed);
}

QString directChatErrorMessage(const std::exception& error) {
  const QString openFailed = QStringLiteral("Не удалось открыть чат. Попробуйте ещё раз.");
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) {
    // An error without a message gives an empty code, which matches no case and goes on to
    // userFacingText.
    const QString code = api->message().value_or(QString());
    if (code == QLatin1String("user_by_phone_not_found"))
      return QStringLiteral("Этот номер ещё не зарегистрирован в Lumex");
    if (code == QLatin1String("cannot_create_direct_with_self"))
      return QStringLiteral("Нельзя написать самому себе");
    // The hyphen is U+2011, so the phrase never breaks across lines.
    if (code == QLatin1String("cannot_open_chat_due_to_block"))
      return QStringLiteral("Чат недоступен из\u2011за блокировки");
    return userFacingText(code, openFailed);
  }
  // A StateError with another message falls through to the general handling.
  if (const auto* state = dynamic_cast<const StateError*>(&error)) {
    if (state->message() == E2eeReason::senderSignKeyUnknown)
      return QStringLiteral("Не удалось открыть чат. Попросите собеседника открыть Lumex и повторите.");
  }
  return userFacingError(error, openFailed);
}

}  // namespace lumex
