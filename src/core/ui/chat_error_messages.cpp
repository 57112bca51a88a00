#include "core/ui/chat_error_messages.h"

#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_reason_codes.h"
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
  if (reason.contains(QLatin1String("rate_limited")) || reason.contains(QLatin1String("(429)")))
    return QStringLiteral(
        "Слишком много запросов к серверу. Подождите несколько секунд и повторите отправку.");
  if (reason.startsWith(R::encryptFailedPrefix) && looksLikeNetworkFailure(reason))
    return QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите отправку.");
  return sendFailed;
}

}  // namespace

QString messageSendErrorMessage(const std::exception& error) {
  if (const auto* e2ee = dynamic_cast<const E2eeEncryptionException*>(&error))
    return encryptionSendErrorMessage(e2ee->reason());
  const QString text = errorTextForm(error);
  if (looksLikeNetworkFailure(text))
    return QStringLiteral("Нет подключения к серверу. Проверьте интернет и повторите.");
  return userFacingText(text, sendFailed);
}

}  // namespace lumex
