/*
 * Supplies the compiled-in settings and the yes-or-no answers derived from them.
 */
#include "core/config/app_config.h"

#include <QRegularExpression>

namespace lumex {

QString AppConfig::apiBaseUrl() { return QStringLiteral(LUMEX_API_BASE_URL); }

QString AppConfig::authTestCode() { return QString(); }

bool AppConfig::useRemoteApi() { return !apiBaseUrl().trimmed().isEmpty(); }

bool AppConfig::hasAuthTestCode() {
  // Static, so the pattern is built once, on the first call.
  static const QRegularExpression fiveDigits(QStringLiteral("^[0-9]{5}$"));
  return fiveDigits.match(authTestCode().trimmed()).hasMatch();
}

}  // namespace lumex
