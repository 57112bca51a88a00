#pragma once
// The calls area's log category: why a call failed or ended early, never
// what was said in it (no SDP, keys or phone numbers).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexCallsLog)
// The call screen and the call log screens (src/ui/calls, src/ui/callhistory).
Q_DECLARE_LOGGING_CATEGORY(lumexCallsUiLog)
