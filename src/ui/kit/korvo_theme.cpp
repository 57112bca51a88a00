/*
 * Turns an account palette into concrete colours: a table row gives the seed and the label, the
 * seed grows into a full light scheme, and the surfaces are then overwritten. The outgoing bubble
 * is mixed from a finished scheme, so schemeFor comes before it. Corner radii depend on nothing
 * but the two flags.
 */
#include "ui/kit/korvo_theme.h"

namespace lumex {

namespace {

struct PaletteEntry {
  Argb seed;
  const char* label;
};

// The toolkit's primary swatches; black and gray only seed the roles that
// are not fixed greys.
constexpr PaletteEntry kPalettes[] = {
    {0xFFF44336, "Красный"},   {0xFF2196F3, "Синий"},   {0xFFFFEB3B, "Желтый"},
    {0xFFFF9800, "Оранжевый"}, {0xFF4CAF50, "Зеленый"}, {0xFF9C27B0, "Фиолетовый"},
    {0xFFE91E63, "Розовый"},   {0xFF000000, "Черный"},  {0xFF9E9E9E, "Серый"},
};

}  // namespace

// The enum value is the row index into kPalettes, so the rows keep the enum's order and each value
// needs a row.
Argb KorvoTheme::seedOf(AppThemePalette palette) { return kPalettes[static_cast<int>(palette)].seed; }

QString KorvoTheme::labelOf(AppThemePalette palette) {
  return QString::fromUtf8(kPalettes[static_cast<int>(palette)].label);
}

ColorScheme KorvoTheme::schemeFor(AppThemePalette palette) {
  const Argb seed = seedOf(palette);
  ColorScheme s = ColorScheme::lightFromSeed(seed);
  if (palette == AppThemePalette::black || palette == AppThemePalette::gray) {
    s.surface = 0xFFF5F5F5;
    s.surfaceContainerLowest = 0xFFF8F8F8;
    s.surfaceContainerLow = 0xFFEDEDED;
    s.surfaceContainer = 0xFFE2E2E2;
    s.surfaceContainerHigh = 0xFFD7D7D7;
    s.surfaceContainerHighest = 0xFFCACACA;
    s.primary = palette == AppThemePalette::black ? 0xFF1A1A1A : 0xFF5E5E5E;
    return s;
  }
  // A higher container level mixes in more seed: for red 0xFFF44336 the green channel 67 becomes
  // about 234 at 0.11 and 204 at 0.27.
  s.surface = softTint(seed, 0.11);
  s.surfaceContainerLowest = softTint(seed, 0.07);
  s.surfaceContainerLow = softTint(seed, 0.13);
  s.surfaceContainer = softTint(seed, 0.18);
  s.surfaceContainerHigh = softTint(seed, 0.22);
  s.surfaceContainerHighest = softTint(seed, 0.27);
  return s;
}

Argb KorvoTheme::softTint(Argb seed, double strength) { return alphaBlend(seed, strength, 0xFFFFFFFF); }

// The app has only a light scheme.
Argb KorvoTheme::incomingBubble(const ColorScheme&) { return 0xFFFFFFFF; }

// For black and gray this mixes the fixed primary into a container that still comes from the seed.
Argb KorvoTheme::outgoingBubble(const ColorScheme& scheme) {
  return alphaBlend(scheme.primary, 0.14, scheme.primaryContainer);
}

BubbleRadii KorvoTheme::bubbleRadiusFor(bool own, bool desktop) {
  if (desktop) return {22, 22, 22, 22};
  // The small radius of 4 sits at the bottom right of an own bubble and at the bottom left of
  // another's.
  return own ? BubbleRadii{18, 18, 18, 4} : BubbleRadii{18, 18, 4, 18};
}

}  // namespace lumex
