#pragma once
// The accent colour of the account's theme.

#include <QString>
#include <optional>

#include "core/ui/hct.h"

namespace lumex {

enum class AppThemePalette { red, blue, yellow, orange, green, purple, pink, black, gray };

inline constexpr AppThemePalette allThemePalettes[] = {
    AppThemePalette::red,    AppThemePalette::blue,  AppThemePalette::yellow,
    AppThemePalette::orange, AppThemePalette::green, AppThemePalette::purple,
    AppThemePalette::pink,   AppThemePalette::black, AppThemePalette::gray};

// The seed colour the scheme is generated from; also the settings swatch.
Argb themePaletteSeed(AppThemePalette palette);
// "Красный" … "Серый".
QString themePaletteLabel(AppThemePalette palette);
// "red" … "gray": the name in preferences and on the server.
QString themePaletteName(AppThemePalette palette);
// The palette of that exact name; none for any other text.
std::optional<AppThemePalette> themePaletteFromName(const QString& name);

}  // namespace lumex
