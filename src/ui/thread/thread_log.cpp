/*
 * Defines the category with info as its default threshold, so debug lines stay off unless logging
 * rules enable them.
 */
#include "ui/thread/thread_log.h"

Q_LOGGING_CATEGORY(lumexUiThreadLog, "lumex.ui.thread", QtInfoMsg)
