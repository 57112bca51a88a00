/*
 * Defines the contacts log category, with debug messages off by default.
 */
#include "ui/contacts/contacts_log.h"

Q_LOGGING_CATEGORY(lumexUiContactsLog, "lumex.ui.contacts", QtInfoMsg)
