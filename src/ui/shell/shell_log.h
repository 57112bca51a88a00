#pragma once
// The log category of the shell: start-up, navigation and the home window.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiShellLog)
