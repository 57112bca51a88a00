#pragma once
// The log category of the contacts screens.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiContactsLog)
