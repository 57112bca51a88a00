#pragma once
// The colour roles of a light Material 3 scheme and the standard tonal
// generation of them from one seed colour.

#include "core/ui/hct.h"

namespace lumex {

struct ColorScheme {
  Argb primary, onPrimary, primaryContainer, onPrimaryContainer;
  Argb secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Argb tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Argb error, onError, errorContainer, onErrorContainer;
  Argb surface, onSurface, surfaceDim, surfaceBright;
  Argb surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  Argb onSurfaceVariant, outline, outlineVariant;
  Argb shadow, scrim, inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

  // The light scheme of the tonal-spot variant: primary at the seed's hue
  // with chroma 36, secondary 16, tertiary 60° further with 24, neutrals 6
  // and 8, and the fixed red error palette.
  static ColorScheme lightFromSeed(Argb seed);
};

// `foreground` at `opacity` (0..1, kept to 8 bits) over an opaque
// `background`, channel by channel with integer division, as the toolkit
// blends colours.
Argb alphaBlend(Argb foreground, double opacity, Argb background);

}  // namespace lumex
