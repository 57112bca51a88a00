/*
 * Defines the account's log category; debug messages are off by default.
 */
#include "features/settings/account_log.h"

Q_LOGGING_CATEGORY(lumexAccountLog, "lumex.account", QtInfoMsg)
