#pragma once

#include <QLoggingCategory>

// The log of the chats' media: attachments, their cache and saved copies.
Q_DECLARE_LOGGING_CATEGORY(lumexChatsMediaLog)
