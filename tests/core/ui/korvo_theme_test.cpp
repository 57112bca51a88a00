/*
 * Pins the colours and corner radii KorvoTheme gives for the app's palettes, after checking the
 * colour maths they rest on. A palette goes into schemeFor and comes out as a ColorScheme, whose
 * roles are compared with fixed values, with colours regenerated from the same seed, or with hue,
 * chroma and tone measured back through Hct. Bubble colours are then derived from that scheme. The
 * cases share two helpers and no state, so their order does not matter.
 */
#include "core/ui/korvo_theme.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ui/hct.h"
#include "core/ui/tonal_palette.h"

using namespace lumex;

namespace {

// Zero-padded to eight digits, so a failed comparison prints a readable FF5E5E5E in place of a
// decimal number.
std::string hex(Argb argb) {
  return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

// Within one 8-bit step per channel: on the gamut's edge the exact colour
// sits between two 8-bit values and either rounding is right.
bool withinOneStep(Argb a, Argb b) {
  // Shifts 16, 8 and 0 reach red, green and blue. Alpha is not compared, so colours that differ
  // only there count as equal.
  for (int shift : {16, 8, 0}) {
    // Both channels become int before the subtraction, since an unsigned 0x67 - 0x68 would wrap
    // instead of giving -1. 0x67 against 0x68 passes, 0x67 against 0x69 does not.
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
  }
  return true;
}

}  // namespace

// Material 3 baseline values: palettes of the seed 0xFF6750A4
// at chroma 48 (primary), 16 (secondary), 24 at +60° (tertiary), 4 and 8
// (neutrals) and the fixed error palette.
TEST(TonalPalette, ReproducesTheBaselineTokens) {
  // Only the hue is taken from the seed; chroma and tone come from each row. The first row must
  // therefore rebuild the seed itself from chroma 48 and tone 40.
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
  // Compared exactly, without the one-step allowance: coordinates read from an 8-bit colour must
  // lead back to that same colour. 0xFF808080 covers grey, where chroma is close to zero.
  for (Argb argb : {0xFF6750A4u, 0xFF2196F3u, 0xFFF44336u, 0xFF4CAF50u, 0xFF808080u}) {
    const Hct hct = Hct::fromArgb(argb);
    EXPECT_EQ(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(argb));
  }
  // Out of gamut: the chroma gives way, hue and tone hold.
  const Hct capped = Hct::from(140, 200, 50);
  // chroma() reports what the colour reached, not the 200 that was asked for.
  EXPECT_LT(capped.chroma(), 200);
  EXPECT_NEAR(capped.tone(), 50, 0.5);
  EXPECT_NEAR(capped.hue(), 140, 1.5);
}

// Grey has a fixed primary and fixed surfaces laid over a generated scheme. Lowest (F8) is lighter
// than surface (F5); from Low to Highest each step is darker, ED down to CA.
TEST(KorvoTheme, GrayBeforePreferencesLoad) {
  const ColorScheme s = KorvoTheme::schemeFor(AppThemePalette::gray);
  EXPECT_EQ(hex(s.primary), hex(0xFF5E5E5E));
  EXPECT_EQ(hex(s.surface), hex(0xFFF5F5F5));
  EXPECT_EQ(hex(s.surfaceContainerLowest), hex(0xFFF8F8F8));
  EXPECT_EQ(hex(s.surfaceContainerLow), hex(0xFFEDEDED));
  EXPECT_EQ(hex(s.surfaceContainer), hex(0xFFE2E2E2));
  EXPECT_EQ(hex(s.surfaceContainerHigh), hex(0xFFD7D7D7));
  EXPECT_EQ(hex(s.surfaceContainerHighest), hex(0xFFCACACA));
  // The rest stays generated from the grey seed.
  const ColorScheme generated = ColorScheme::lightFromSeed(themePaletteSeed(AppThemePalette::gray));
  // Regenerating from the same seed shows that the fixed values leave these roles untouched.
  EXPECT_EQ(hex(s.secondary), hex(generated.secondary));
  EXPECT_EQ(hex(s.errorContainer), hex(generated.errorContainer));
  EXPECT_EQ(hex(s.error), hex(0xFFBA1A1A));
  EXPECT_EQ(hex(s.onPrimary), hex(0xFFFFFFFF));
}

TEST(KorvoTheme, BlackAndGrayShareSurfacesAndDifferInPrimaryAndSeedRoles) {
  const ColorScheme black = KorvoTheme::schemeFor(AppThemePalette::black);
  const ColorScheme gray = KorvoTheme::schemeFor(AppThemePalette::gray);
  EXPECT_EQ(hex(black.primary), hex(0xFF1A1A1A));
  EXPECT_EQ(black.surface, gray.surface);
  EXPECT_EQ(black.surfaceContainerHighest, gray.surfaceContainerHighest);
  // Secondary is not among the shared values, so it follows each palette's own seed.
  EXPECT_NE(black.secondary, gray.secondary);
}

TEST(KorvoTheme, ColouredPaletteKeepsGeneratedPrimaryOverSoftTintedSurfaces) {
  const ColorScheme blue = KorvoTheme::schemeFor(AppThemePalette::blue);
  // 0xFF2196F3 at 11 % (alpha 28) over white: (c·28 + 255·227) / 255.
  EXPECT_EQ(hex(blue.surface), hex(0xFFE6F3FD));
  // The quotient is rounded down: for the red of surface, (33·28 + 255·227) / 255 = 230.6 gives
  // 0xE6, not 0xE7. The containers use the same white base with other strengths, Lowest paler than
  // surface and Highest the strongest tint.
  EXPECT_EQ(hex(blue.surfaceContainerLowest), hex(0xFFEFF7FE));
  EXPECT_EQ(hex(blue.surfaceContainerLow), hex(0xFFE2F1FD));
  EXPECT_EQ(hex(blue.surfaceContainer), hex(0xFFD6ECFC));
  EXPECT_EQ(hex(blue.surfaceContainerHigh), hex(0xFFCEE7FC));
  EXPECT_EQ(hex(blue.surfaceContainerHighest), hex(0xFFC2E2FB));
  // Primary: tone 40 of the seed's hue at chroma 36.
  const Hct seed = Hct::fromArgb(0xFF2196F3);
  const Hct primary = Hct::fromArgb(blue.primary);
  EXPECT_NEAR(primary.tone(), 40, 0.5);
  EXPECT_NEAR(primary.hue(), seed.hue(), 2.0);
  EXPECT_NEAR(primary.chroma(), 36, 1.5);
  // The tolerances above describe the colour; this ties it exactly to the palette, so a change in
  // either chroma or tone shows up.
  EXPECT_EQ(hex(blue.primary), hex(TonalPalette(seed.hue(), 36).tone(40)));
  EXPECT_EQ(hex(blue.onPrimary), hex(0xFFFFFFFF));
  EXPECT_NEAR(Hct::fromArgb(blue.primaryContainer).tone(), 90, 0.5);
}

TEST(KorvoTheme, Bubbles) {
  for (AppThemePalette palette : allThemePalettes) {
    const ColorScheme s = KorvoTheme::schemeFor(palette);
    EXPECT_EQ(KorvoTheme::incomingBubble(s), 0xFFFFFFFFu);
    const Argb outgoing = KorvoTheme::outgoingBubble(s);
    EXPECT_EQ(outgoing >> 24, 0xFFu);
    // The primary is laid at 14 % over the container, and the result must stay fully opaque.
    EXPECT_EQ(outgoing, alphaBlend(s.primary, 0.14, s.primaryContainer));
  }
  // With the second argument true all corners are 22, whatever the first one says. Without it the
  // first argument picks which corner shrinks to 4: the fourth for true, the third for false. The
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(true, true), (BubbleRadii{22, 22, 22, 22}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(false, true), (BubbleRadii{22, 22, 22, 22}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(true), (BubbleRadii{18, 18, 18, 4}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(false), (BubbleRadii{18, 18, 4, 18}));
}

TEST(AppThemePalette, NamesAndLabelsInOrder) {
  EXPECT_EQ(themePaletteLabel(AppThemePalette::red), "Красный");
  EXPECT_EQ(themePaletteLabel(AppThemePalette::gray), "Серый");
  EXPECT_EQ(themePaletteFromName("purple"), AppThemePalette::purple);
  // Lookup by name is case-sensitive, and an unknown name gives an empty optional instead of a
  // default palette.
  EXPECT_EQ(themePaletteFromName("Purple"), std::nullopt);
}
