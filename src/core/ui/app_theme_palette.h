#pragma once
// The accent colour of the app's theme.

#include <QString>
#include <optional>

namespace lumex {

enum class AppThemePalette { red, blue, yellow, orange, green, purple, pink, black, gray };

// The value name, stored and exchanged with the server ("red" … "gray").
QString appThemePaletteName(AppThemePalette value);
std::optional<AppThemePalette> appThemePaletteFromName(const QString& name);

}  // namespace lumex
