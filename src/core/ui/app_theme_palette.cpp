#include "core/ui/app_theme_palette.h"

namespace lumex {

namespace {

struct PaletteEntry {
  Argb seed;
  const char* name;
  const char* label;
};

// The toolkit's primary swatches; black and gray only seed the secondary
// roles, their surfaces and primary are fixed greys.
constexpr PaletteEntry kEntries[] = {
    {0xFFF44336, "red", "Красный"},   {0xFF2196F3, "blue", "Синий"},
    {0xFFFFEB3B, "yellow", "Желтый"}, {0xFFFF9800, "orange", "Оранжевый"},
    {0xFF4CAF50, "green", "Зеленый"}, {0xFF9C27B0, "purple", "Фиолетовый"},
    {0xFFE91E63, "pink", "Розовый"},  {0xFF000000, "black", "Черный"},
    {0xFF9E9E9E, "gray", "Серый"},
};

const PaletteEntry& entry(AppThemePalette palette) { return kEntries[static_cast<int>(palette)]; }

}  // namespace

Argb themePaletteSeed(AppThemePalette palette) { return entry(palette).seed; }

QString themePaletteLabel(AppThemePalette palette) { return QString::fromUtf8(entry(palette).label); }

QString themePaletteName(AppThemePalette palette) { return QString::fromLatin1(entry(palette).name); }

std::optional<AppThemePalette> themePaletteFromName(const QString& name) {
  for (AppThemePalette palette : allThemePalettes) {
    if (themePaletteName(palette) == name) return palette;
  }
  return std::nullopt;
}

}  // namespace lumex
