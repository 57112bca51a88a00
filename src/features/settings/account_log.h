#pragma once
// The log category of the account: profile, photos, appearance, contacts, devices.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexAccountLog)
