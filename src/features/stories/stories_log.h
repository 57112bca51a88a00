#pragma once
// The log category of stories.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexStoriesLog)
