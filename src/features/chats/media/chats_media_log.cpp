/*
 * Defines the logging category for chat media, with info as its lowest level enabled by default.
 */
#include "features/chats/media/chats_media_log.h"

Q_LOGGING_CATEGORY(lumexChatsMediaLog, "lumex.chats.media", QtInfoMsg)
