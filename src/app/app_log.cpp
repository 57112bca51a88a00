/*
 * Defines the lumexAppLog category, whose default level leaves out debug messages.
 */
#include "app/app_log.h"

Q_LOGGING_CATEGORY(lumexAppLog, "lumex.app", QtInfoMsg)
