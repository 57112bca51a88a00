/*
 * Defines the shell's log category; debug output is off by default.
 */
#include "ui/shell/shell_log.h"

Q_LOGGING_CATEGORY(lumexUiShellLog, "lumex.ui.shell", QtInfoMsg)
