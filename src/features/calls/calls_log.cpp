#include "features/calls/calls_log.h"

Q_LOGGING_CATEGORY(lumexCallsLog, "lumex.calls", QtInfoMsg)
