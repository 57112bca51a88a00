/*
 * Computes a palette's tones on demand and caches them, since each may need a search.
 */
#include "core/ui/tonal_palette.h"

namespace lumex {

Argb TonalPalette::tone(int tone) const {
  if (const auto it = _cache.constFind(tone); it != _cache.constEnd()) return *it;
  const Argb argb = Hct::from(_hue, _chroma, tone).toArgb();
  _cache.insert(tone, argb);
  return argb;
}

}  // namespace lumex
