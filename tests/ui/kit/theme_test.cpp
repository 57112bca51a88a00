/*
 * Takes the shared Theme from gray to blue and back through a fake account service. The palette
 * and scheme switch as soon as the signal arrives, while the shown colours fade and have to be
 * waited for.
 */
#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/support/run_task.h"
#include "tests/ui/support/fake_shell_services.h"

using namespace lumex;

TEST(Theme, FollowsTheAccountsPaletteAndFadesToIt) {
  test::FakeShellServices services;
  Theme& theme = Theme::instance();
  theme.watchAccount(services);
  EXPECT_EQ(theme.palette(), int(AppThemePalette::gray));
  EXPECT_EQ(theme.primary(), QColor(0xFF5E5E5E));

  QSignalSpy palette(&theme, &Theme::paletteChanged);
  // The signal carries no palette, so the new value must be in place before it is emitted.
  services.themePalette = AppThemePalette::blue;
  emit services.paletteChanged();
  EXPECT_EQ(palette.count(), 1);
  EXPECT_EQ(theme.palette(), int(AppThemePalette::blue));
  const ColorScheme blue = KorvoTheme::schemeFor(AppThemePalette::blue);
  EXPECT_EQ(theme.scheme().primary, blue.primary);
  // The shown colours reach the new scheme when the fade ends.
  ASSERT_TRUE(test::waitUntil([&] { return theme.primary() == QColor::fromRgba(blue.primary); }));
  EXPECT_EQ(theme.surface(), QColor::fromRgba(blue.surface));
  EXPECT_EQ(theme.incomingBubble(), QColor(Qt::white));

  // Going back also leaves the shared instance on the gray palette it was expected to start with.
  services.themePalette = AppThemePalette::gray;
  emit services.paletteChanged();
  ASSERT_TRUE(test::waitUntil([&] { return theme.primary() == QColor(0xFF5E5E5E); }));
}
