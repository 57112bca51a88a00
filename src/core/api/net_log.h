#pragma once
// The logging category of the network areas (core/api, core/realtime).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexNetLog)
