#pragma once
// The logging category of the chat thread's screens (src/ui/thread): a
// server or store step they start and could not finish leaves a line here.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexUiThreadLog)
