/*
 * Defines the category story code logs under, silencing debug messages by default.
 */
#include "features/stories/stories_log.h"

Q_LOGGING_CATEGORY(lumexStoriesLog, "lumex.stories", QtInfoMsg)
