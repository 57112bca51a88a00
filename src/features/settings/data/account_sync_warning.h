#pragma once
// The text an account operation answers when its local change stands but the
// server step failed: what was kept, then why the server step failed.

#include <QString>
#include <exception>

namespace lumex {

// `prefix` + ". Сессия истекла — …" and the like for an ApiException by its
// status; prefix + ", но не синхронизировано с сервером" for any other failure.
QString syncWarningText(const QString& prefix, const std::exception& error);

}  // namespace lumex
