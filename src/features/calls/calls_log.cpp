/*
 * Defines both log categories, with debug messages off by default.
 */
#include "features/calls/calls_log.h"

Q_LOGGING_CATEGORY(lumexCallsLog, "lumex.calls", QtInfoMsg)
Q_LOGGING_CATEGORY(lumexCallsUiLog, "lumex.calls.ui", QtInfoMsg)
