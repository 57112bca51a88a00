/*
 * Defines the network code's log category; debug messages are off by default.
 */
#include "core/api/net_log.h"

Q_LOGGING_CATEGORY(lumexNetLog, "lumex.net", QtInfoMsg)
