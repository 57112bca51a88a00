/*
 * Defines the sign-in log category, with debug messages off by default.
 */
#include "features/auth/data/auth_log.h"

Q_LOGGING_CATEGORY(lumexAuthLog, "lumex.auth", QtInfoMsg)
