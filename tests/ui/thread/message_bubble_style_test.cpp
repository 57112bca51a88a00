// Delivery icons, call pill colours and the default wallpaper of a bubble.
#include "ui/thread/message_bubble_style.h"

#include <gtest/gtest.h>

#include "ui/kit/korvo_theme.h"

using namespace lumex;

namespace {

// Distinct roles, so a wrong pick shows at once.
ColorScheme distinctScheme() {
  // Starts from a full scheme and overrides the four roles with colours of their own; the
  // remaining roles keep the blue palette's values.
  ColorScheme s = KorvoTheme::schemeFor(AppThemePalette::blue);
  s.primary = 0xFF1010A0;
  s.error = 0xFFB00020;
  s.onSurfaceVariant = 0xFF404844;
  s.onSurface = 0xFF111111;
  return s;
}

}  // namespace

TEST(MessageBubbleStyle, DeliveryIconTable) {
  const ColorScheme s = distinctScheme();
  // Keeps the colour's lower 24 bits and replaces the alpha: 0.65 * 255 = 165.75, rounded to 166
  // (0xA6), which gives 0xA6404844.
  const Argb muted = (0xFF404844 & 0x00FFFFFF) | (166u << 24);  // 65 %
  struct Row {
    MessageDeliveryStatus status;
    DeliveryIconStyle expected;
  };
  // Delivered and read differ in both glyph and colour; read alone takes the primary colour at
  // full strength.
  for (const Row& row :
       {Row{MessageDeliveryStatus::sending, {DeliveryGlyph::clock, "Отправляется", muted}},
        Row{MessageDeliveryStatus::sent, {DeliveryGlyph::check, "Отправлено", muted}},
        Row{MessageDeliveryStatus::delivered, {DeliveryGlyph::doubleCheck, "Доставлено", muted}},
        Row{MessageDeliveryStatus::read, {DeliveryGlyph::doubleCheckBold, "Прочитано", 0xFF1010A0}}}) {
    SCOPED_TRACE(toString(row.status).toStdString());
    const DeliveryIconStyle got = MessageBubbleStyle::deliveryIcon(row.status, s);
    EXPECT_EQ(got.glyph, row.expected.glyph);
    EXPECT_EQ(got.tooltip, row.expected.tooltip);
    EXPECT_EQ(got.color, row.expected.color);
  }
}

TEST(MessageBubbleStyle, CallStatusColourTable) {
  const ColorScheme s = distinctScheme();
  struct Row {
    CallHistoryStatus status;
    Argb color;
  };
  // Three groups: missed, busy and failed calls take the error colour, rejected and cancelled ones
  // the muted colour at full alpha, completed ones the primary.
  for (const Row& row :
       {Row{CallHistoryStatus::missed, 0xFFB00020}, Row{CallHistoryStatus::busy, 0xFFB00020},
        Row{CallHistoryStatus::failed, 0xFFB00020}, Row{CallHistoryStatus::rejected, 0xFF404844},
        Row{CallHistoryStatus::cancelled, 0xFF404844}, Row{CallHistoryStatus::completed, 0xFF1010A0}}) {
    EXPECT_EQ(MessageBubbleStyle::callStatusColor(row.status, s), row.color) << int(row.status);
  }
}

TEST(MessageBubbleStyle, DefaultWallpaperIsPrimaryFaintlyOverWarmWhites) {
  ColorScheme s = distinctScheme();
  EXPECT_EQ(MessageBubbleStyle::wallpaperTop(s), alphaBlend(0xFF1010A0, 0.035, 0xFFEFEBE4));
  EXPECT_EQ(MessageBubbleStyle::wallpaperBottom(s), alphaBlend(0xFF1010A0, 0.02, 0xFFE8E3DC));
  // So faint that the warm white still shows through.
  EXPECT_NEAR(int((MessageBubbleStyle::wallpaperTop(s) >> 16) & 0xFF), 0xEF, 12);
}
