#pragma once
// The log category of the kit's shared view-models.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiKitLog)
