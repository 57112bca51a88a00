#pragma once
// Hue, chroma and tone: CAM16 hue and chroma with CIE L* as tone, under the
// default viewing conditions (D65, 50 L* background, average surround). The
// colour scheme builds its tonal palettes in this space because equal tones
// keep equal contrast whatever the hue.

#include <QtGlobal>
#include <cstdint>

namespace lumex {

using Argb = quint32;

class Hct {
 public:
  // The HCT form of an opaque sRGB colour.
  static Hct fromArgb(Argb argb);
  // The sRGB colour of that hue and tone with the chroma closest to the one
  // asked for that sRGB can show (less, when the asked one is out of gamut).
  static Hct from(double hue, double chroma, double tone);

  double hue() const { return _hue; }
  double chroma() const { return _chroma; }
  double tone() const { return _tone; }
  Argb toArgb() const { return _argb; }

  // CIE L* of an sRGB colour and the grey of a given L*.
  static double lstarFromArgb(Argb argb);
  static Argb argbFromLstar(double lstar);

 private:
  Hct(Argb argb);
  double _hue = 0;
  double _chroma = 0;
  double _tone = 0;
  Argb _argb = 0xFF000000;
};

}  // namespace lumex
