#pragma once

#include <QLoggingCategory>

// The chats' log: the list, threads, sending, receiving and the local store.
Q_DECLARE_LOGGING_CATEGORY(lumexChatsLog)
