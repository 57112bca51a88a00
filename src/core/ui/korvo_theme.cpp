/*
 * Derives the app's colours and bubble shapes from the chosen palette. A scheme is generated from
 * the palette's seed, and its surface roles are then replaced, by fixed greys for black and gray
 * or by light tints of the seed for the rest.
 */
#include "core/ui/korvo_theme.h"

namespace lumex {

ColorScheme KorvoTheme::schemeFor(AppThemePalette palette) {
  const Argb seed = themePaletteSeed(palette);
  ColorScheme s = ColorScheme::lightFromSeed(seed);
  if (palette == AppThemePalette::black || palette == AppThemePalette::gray) {
    s.surface = 0xFFF5F5F5;
    s.surfaceContainerLowest = 0xFFF8F8F8;
    s.surfaceContainerLow = 0xFFEDEDED;
    s.surfaceContainer = 0xFFE2E2E2;
    s.surfaceContainerHigh = 0xFFD7D7D7;
    s.surfaceContainerHighest = 0xFFCACACA;
    // The generated primary is replaced too, so these palettes keep a neutral accent.
    s.primary = palette == AppThemePalette::black ? 0xFF1A1A1A : 0xFF5E5E5E;
    return s;
  }
  // The strength is the seed's share over white; the container roles rise from 0.07 to 0.27.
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

Argb KorvoTheme::outgoingBubble(const ColorScheme& scheme) {
  return alphaBlend(scheme.primary, 0.14, scheme.primaryContainer);
}

BubbleRadii KorvoTheme::bubbleRadiusFor(bool own, bool desktop) {
  if (desktop) return {22, 22, 22, 22};
  // The tighter corner of 4 changes place with the sender.
  return own ? BubbleRadii{18, 18, 18, 4} : BubbleRadii{18, 18, 4, 18};
}

}  // namespace lumex
