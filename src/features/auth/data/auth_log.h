#pragma once
// The log category of sign-in and the stored sessions.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexAuthLog)
