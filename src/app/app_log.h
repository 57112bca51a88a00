#pragma once
// The logging category of the composition root (src/app) and the host.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexAppLog)
