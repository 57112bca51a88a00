/*
 * Builds the warning by appending a reason to the caller's prefix. The additions begin with their
 * own punctuation, so the prefix must come without a closing full stop.
 */
#include "features/settings/data/account_sync_warning.h"

#include "core/api/api_exception.h"

namespace lumex {

QString syncWarningText(const QString& prefix, const std::exception& error) {
  // The pointer form of the cast gives null for other exception types instead of throwing.
  const auto* api = dynamic_cast<const ApiException*>(&error);
  if (!api) return prefix + QStringLiteral(", но не синхронизировано с сервером");
  switch (api->statusCode()) {
    case 401:
      return prefix + QStringLiteral(". Сессия истекла — войдите снова и повторите");
    case 403:
      return prefix + QStringLiteral(". Сервер отклонил запрос (нет доступа)");
    case 413:
      return prefix + QStringLiteral(". Файл слишком большой для загрузки");
    case 429:
      return prefix + QStringLiteral(". Слишком много запросов — подождите минуту");
    default:
      return prefix + QStringLiteral(". Не удалось синхронизировать с сервером");
  }
}

}  // namespace lumex
