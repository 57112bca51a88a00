#pragma once
// This platform's own name, sent where the server expects the client's
// platform (device name at sign-in, default platform label).

#include <QString>

namespace lumex {

inline const QString platformName = QStringLiteral("Linux");

}  // namespace lumex
