#include "core/ui/hct.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ui/tonal_palette.h"

using namespace lumex;

namespace {

std::string hex(Argb argb) {
  return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

// Within one 8-bit step per channel: on the gamut's edge the exact colour
// sits between two 8-bit values and either rounding is right.
bool withinOneStep(Argb a, Argb b) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
  }
  return true;
}

}  // namespace

// Material 3 baseline values: palettes of the seed 0xFF6750A4
// at chroma 48 (primary), 16 (secondary), 24 at +60° (tertiary), 4 and 8
// (neutrals) and the fixed error palette.
TEST(TonalPalette, ReproducesTheBaselineTokens) {
  const double hue = Hct::fromArgb(0xFF6750A4).hue();
  struct Case {
    double hue, chroma;
    int tone;
    Argb expected;
  } cases[] = {
      {hue, 48, 40, 0xFF6750A4},      {hue, 48, 90, 0xFFEADDFF},  {hue, 48, 10, 0xFF21005D},
      {hue, 48, 80, 0xFFD0BCFF},      {hue, 48, 100, 0xFFFFFFFF}, {hue, 16, 40, 0xFF625B71},
      {hue, 16, 90, 0xFFE8DEF8},      {hue, 16, 10, 0xFF1D192B},  {hue + 60, 24, 40, 0xFF7D5260},
      {hue + 60, 24, 90, 0xFFFFD8E4}, {hue, 4, 99, 0xFFFFFBFE},   {hue, 4, 10, 0xFF1C1B1F},
      {hue, 8, 30, 0xFF49454F},       {hue, 8, 50, 0xFF79747E},   {hue, 8, 80, 0xFFCAC4D0},
      {25, 84, 40, 0xFFBA1A1A},       {25, 84, 90, 0xFFFFDAD6},   {25, 84, 10, 0xFF410002},
  };
  for (const Case& c : cases) {
    const Argb got = TonalPalette(c.hue, c.chroma).tone(c.tone);
    EXPECT_TRUE(withinOneStep(got, c.expected)) << hex(got) << " vs " << hex(c.expected) << " hue " << c.hue
                                                << " chroma " << c.chroma << " tone " << c.tone;
  }
}

TEST(Hct, ToneIsLstarAndRoundTripsInGamutColours) {
  EXPECT_NEAR(Hct::fromArgb(0xFFFFFFFF).tone(), 100.0, 1e-6);
  EXPECT_NEAR(Hct::fromArgb(0xFF000000).tone(), 0.0, 1e-6);
  for (Argb argb : {0xFF6750A4u, 0xFF2196F3u, 0xFFF44336u, 0xFF4CAF50u, 0xFF808080u}) {
    const Hct hct = Hct::fromArgb(argb);
    EXPECT_EQ(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(argb));
  }
  // Out of gamut: the chroma gives way, hue and tone hold.
  const Hct capped = Hct::from(140, 200, 50);
  EXPECT_LT(capped.chroma(), 200);
  EXPECT_NEAR(capped.tone(), 50, 0.5);
  EXPECT_NEAR(capped.hue(), 140, 1.5);
}
