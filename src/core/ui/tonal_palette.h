#pragma once
// One hue and chroma at every tone 0..100; the colour roles of a scheme are
// tones of a few such palettes.

#include <QHash>

#include "core/ui/hct.h"

namespace lumex {

class TonalPalette {
 public:
  TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}

  double hue() const { return _hue; }
  double chroma() const { return _chroma; }
  Argb tone(int tone) const;

 private:
  double _hue;
  double _chroma;
  mutable QHash<int, Argb> _cache;
};

}  // namespace lumex
