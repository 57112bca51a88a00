#pragma once
// The log category of the media viewer and the video player.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiMediaLog)
