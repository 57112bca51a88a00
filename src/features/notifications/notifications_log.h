#pragma once
// The log category of notifications and their settings.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexNotificationsLog)
