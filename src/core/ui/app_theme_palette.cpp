/*
 * Maps accent colours to names and back through one array indexed by the enum's value, so its
 * order and length must match the enum's.
 */
#include "core/ui/app_theme_palette.h"

#include <array>

namespace lumex {

namespace {

const std::array<QString, 9> names{
    QStringLiteral("red"),    QStringLiteral("blue"),  QStringLiteral("yellow"),
    QStringLiteral("orange"), QStringLiteral("green"), QStringLiteral("purple"),
    QStringLiteral("pink"),   QStringLiteral("black"), QStringLiteral("gray")};

}  // namespace

QString appThemePaletteName(AppThemePalette value) { return names[static_cast<size_t>(value)]; }

std::optional<AppThemePalette> appThemePaletteFromName(const QString& name) {
  // The match is exact and case-sensitive; an unknown name gives none.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<AppThemePalette>(i);
  return std::nullopt;
}

}  // namespace lumex
