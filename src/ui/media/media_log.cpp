/*
 * Defines the media log category, silent below info level by default.
 */
#include "ui/media/media_log.h"

Q_LOGGING_CATEGORY(lumexUiMediaLog, "lumex.ui.media", QtInfoMsg)
