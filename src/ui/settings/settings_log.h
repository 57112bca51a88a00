#pragma once
// The log category of the settings screens.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiSettingsLog)
