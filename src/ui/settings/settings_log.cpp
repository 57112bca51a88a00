/*
 * Defines the log category; debug messages stay off unless logging rules enable them.
 */
#include "ui/settings/settings_log.h"

Q_LOGGING_CATEGORY(lumexUiSettingsLog, "lumex.ui.settings", QtInfoMsg)
