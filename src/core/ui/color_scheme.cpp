/*
 * Derives a light colour scheme from one seed colour, and separately blends two colours by
 * opacity. Only the seed's hue counts: the palettes have fixed chroma, so seeds of equal hue give
 * the same scheme, and the roles are tones picked from those palettes.
 */
#include "core/ui/color_scheme.h"

#include <algorithm>
#include <cmath>

#include "core/ui/tonal_palette.h"

namespace lumex {

ColorScheme ColorScheme::lightFromSeed(Argb seed) {
  const Hct source = Hct::fromArgb(seed);
  const double hue = source.hue();
  const TonalPalette primary(hue, 36.0);
  const TonalPalette secondary(hue, 16.0);
  // The hue wraps round the circle: 330 becomes 390, then 30.
  const TonalPalette tertiary(std::fmod(hue + 60.0, 360.0), 24.0);
  const TonalPalette neutral(hue, 6.0);
  const TonalPalette neutralVariant(hue, 8.0);
  // Independent of the seed, so errors look the same in every scheme.
  const TonalPalette error(25.0, 84.0);

  ColorScheme s{};
  s.primary = primary.tone(40);
  s.onPrimary = primary.tone(100);
  s.primaryContainer = primary.tone(90);
  s.onPrimaryContainer = primary.tone(10);
  s.secondary = secondary.tone(40);
  s.onSecondary = secondary.tone(100);
  s.secondaryContainer = secondary.tone(90);
  s.onSecondaryContainer = secondary.tone(10);
  s.tertiary = tertiary.tone(40);
  s.onTertiary = tertiary.tone(100);
  s.tertiaryContainer = tertiary.tone(90);
  s.onTertiaryContainer = tertiary.tone(10);
  s.error = error.tone(40);
  s.onError = error.tone(100);
  s.errorContainer = error.tone(90);
  s.onErrorContainer = error.tone(10);
  s.surface = neutral.tone(98);
  s.onSurface = neutral.tone(10);
  s.surfaceDim = neutral.tone(87);
  s.surfaceBright = neutral.tone(98);
  s.surfaceContainerLowest = neutral.tone(100);
  s.surfaceContainerLow = neutral.tone(96);
  s.surfaceContainer = neutral.tone(94);
  s.surfaceContainerHigh = neutral.tone(92);
  s.surfaceContainerHighest = neutral.tone(90);
  s.onSurfaceVariant = neutralVariant.tone(30);
  s.outline = neutralVariant.tone(50);
  s.outlineVariant = neutralVariant.tone(80);
  s.shadow = neutral.tone(0);
  s.scrim = neutral.tone(0);
  s.inverseSurface = neutral.tone(20);
  s.onInverseSurface = neutral.tone(95);
  s.inversePrimary = primary.tone(80);
  s.surfaceTint = s.primary;
  return s;
}

Argb alphaBlend(Argb foreground, double opacity, Argb background) {
  // Opacity is clamped and scaled to 0–255: 0.5 gives 128, leaving 127 for the background.
  const Argb alpha = Argb(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
  const Argb inverse = 255 - alpha;
  // The result is opaque; the alpha bytes of both inputs are ignored.
  Argb out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const Argb f = (foreground >> shift) & 0xFF;
    const Argb b = (background >> shift) & 0xFF;
    // The weights add up to 255, so a channel can't spill into its neighbour: white over black at
    // 0.5 gives 128.
    out |= ((f * alpha + b * inverse) / 255) << shift;
  }
  return out;
}

}  // namespace lumex
