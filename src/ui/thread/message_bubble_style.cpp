/*
 * Maps a delivery or call status and a colour scheme to glyphs, texts and colours, without any
 * state. Both switches name their cases without a default, so a compiler can warn about an
 * unhandled new status; the return after each covers a value outside the enum.
 */
#include "ui/thread/message_bubble_style.h"

#include <algorithm>
#include <cmath>

namespace lumex {

Argb MessageBubbleStyle::withAlpha(Argb color, double opacity) {
  // Clamping keeps the result within 0 to 255, so the shift below cannot lose bits. An opacity of
  // 0.65 gives 165.75, rounded to 166.
  const auto alpha = Argb(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
  // The colour's former alpha is replaced, not multiplied.
  return (color & 0x00FFFFFFu) | (alpha << 24);
}

DeliveryIconStyle MessageBubbleStyle::deliveryIcon(MessageDeliveryStatus status, const ColorScheme& scheme) {
  const Argb muted = withAlpha(scheme.onSurfaceVariant, 0.65);
  switch (status) {
    case MessageDeliveryStatus::sending:
      return {DeliveryGlyph::clock, QStringLiteral("Отправляется"), muted};
    case MessageDeliveryStatus::sent:
      return {DeliveryGlyph::check, QStringLiteral("Отправлено"), muted};
    case MessageDeliveryStatus::delivered:
      return {DeliveryGlyph::doubleCheck, QStringLiteral("Доставлено"), muted};
    case MessageDeliveryStatus::read:
      return {DeliveryGlyph::doubleCheckBold, QStringLiteral("Прочитано"), scheme.primary};
  }
  return {DeliveryGlyph::clock, QStringLiteral("Отправляется"), muted};
}

Argb MessageBubbleStyle::callStatusColor(CallHistoryStatus status, const ColorScheme& scheme) {
  switch (status) {
    case CallHistoryStatus::missed:
    case CallHistoryStatus::busy:
    case CallHistoryStatus::failed:
      return scheme.error;
    case CallHistoryStatus::rejected:
    case CallHistoryStatus::cancelled:
      return scheme.onSurfaceVariant;
    case CallHistoryStatus::completed:
      return scheme.primary;
  }
  return scheme.onSurfaceVariant;
}

Argb MessageBubbleStyle::wallpaperTop(const ColorScheme& scheme) {
  // The primary colour weighs more here (0.035) than at the bottom (0.02).
  return alphaBlend(scheme.primary, 0.035, 0xFFEFEBE4);
}

Argb MessageBubbleStyle::wallpaperBottom(const ColorScheme& scheme) {
  return alphaBlend(scheme.primary, 0.02, 0xFFE8E3DC);
}

}  // namespace lumex
