/*
 * Defines the notifications log category, with debug messages off by default.
 */
#include "features/notifications/notifications_log.h"

Q_LOGGING_CATEGORY(lumexNotificationsLog, "lumex.notifications", QtInfoMsg)
