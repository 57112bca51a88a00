/*
 * Checks the colour schemes that KorvoTheme builds for its palettes, and the bubble colours,
 * corner radii and labels that go with them. Scheme roles are compared with literal colours where
 * the theme sets its own, and with values recomputed through ColorScheme, TonalPalette and Hct
 * where they come from a seed. The bubble colours are then derived from a finished scheme.
 */
#include "ui/kit/korvo_theme.h"

#include <gtest/gtest.h>

#include "core/ui/hct.h"
#include "core/ui/tonal_palette.h"

using namespace lumex;

namespace {

// Eight upper-case digits, alpha first and padded with zeros, so a failed comparison prints a
// readable colour instead of a decimal number.
std::string hex(Argb argb) {
  return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper().toStdString();
}

}  // namespace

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
  const ColorScheme generated = ColorScheme::lightFromSeed(KorvoTheme::seedOf(AppThemePalette::gray));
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
  // The two palettes have different seeds, which shows in the roles left to the generator.
  EXPECT_NE(black.secondary, gray.secondary);
}

TEST(KorvoTheme, ColouredPaletteKeepsGeneratedPrimaryOverSoftTintedSurfaces) {
  const ColorScheme blue = KorvoTheme::schemeFor(AppThemePalette::blue);
  // 0xFF2196F3 at 11 % (alpha 28) over white: (c·28 + 255·227) / 255.
  EXPECT_EQ(hex(blue.surface), hex(0xFFE6F3FD));
  // The same sum at alpha 18 gives red 255 - 222·18/255 = 239.3, cut to 239, or 0xEF: a weaker
  // tint than the surface. From here on red only falls: E2, D6, CE, C2.
  EXPECT_EQ(hex(blue.surfaceContainerLowest), hex(0xFFEFF7FE));
  EXPECT_EQ(hex(blue.surfaceContainerLow), hex(0xFFE2F1FD));
  EXPECT_EQ(hex(blue.surfaceContainer), hex(0xFFD6ECFC));
  EXPECT_EQ(hex(blue.surfaceContainerHigh), hex(0xFFCEE7FC));
  EXPECT_EQ(hex(blue.surfaceContainerHighest), hex(0xFFC2E2FB));
  // Primary: tone 40 of the seed's hue at chroma 36.
  const Hct seed = Hct::fromArgb(0xFF2196F3);
  const Hct primary = Hct::fromArgb(blue.primary);
  // Tolerances are needed because eight-bit channels can't hold the exact tone, hue and chroma.
  EXPECT_NEAR(primary.tone(), 40, 0.5);
  EXPECT_NEAR(primary.hue(), seed.hue(), 2.0);
  EXPECT_NEAR(primary.chroma(), 36, 1.5);
  EXPECT_EQ(hex(blue.primary), hex(TonalPalette(seed.hue(), 36).tone(40)));
  EXPECT_EQ(hex(blue.onPrimary), hex(0xFFFFFFFF));
  EXPECT_NEAR(Hct::fromArgb(blue.primaryContainer).tone(), 90, 0.5);
}

TEST(KorvoTheme, Bubbles) {
  // Relies on gray being the last palette: one added after it would not be covered.
  for (int i = 0; i <= int(AppThemePalette::gray); ++i) {
    const ColorScheme s = KorvoTheme::schemeFor(AppThemePalette(i));
    EXPECT_EQ(KorvoTheme::incomingBubble(s), 0xFFFFFFFFu);
    const Argb outgoing = KorvoTheme::outgoingBubble(s);
    EXPECT_EQ(outgoing >> 24, 0xFFu);
    EXPECT_EQ(outgoing, alphaBlend(s.primary, 0.14, s.primaryContainer));
  }
  // With the second argument true the side makes no difference. Without it, the first argument
  // picks the corner cut to 4: the fourth for true, the third for false.
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(true, true), (BubbleRadii{22, 22, 22, 22}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(false, true), (BubbleRadii{22, 22, 22, 22}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(true), (BubbleRadii{18, 18, 18, 4}));
  EXPECT_EQ(KorvoTheme::bubbleRadiusFor(false), (BubbleRadii{18, 18, 4, 18}));
}

TEST(KorvoTheme, PaletteLabels) {
  EXPECT_EQ(KorvoTheme::labelOf(AppThemePalette::red), "Красный");
  EXPECT_EQ(KorvoTheme::labelOf(AppThemePalette::yellow), "Желтый");
  EXPECT_EQ(KorvoTheme::labelOf(AppThemePalette::gray), "Серый");
}
