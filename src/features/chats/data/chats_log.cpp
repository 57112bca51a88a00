/*
 * Defines the chats' logging category, with debug messages off by default.
 */
#include "features/chats/data/chats_log.h"

Q_LOGGING_CATEGORY(lumexChatsLog, "lumex.chats", QtInfoMsg)
