/*
 * Defines the kit's log category, with debug messages off by default.
 */
#include "ui/kit/kit_log.h"

Q_LOGGING_CATEGORY(lumexUiKitLog, "lumex.ui.kit", QtInfoMsg)
