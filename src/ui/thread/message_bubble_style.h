#pragma once
// The colour and text rules of a message bubble's small parts: the own
// delivery icon, the call pill's status colour and the default wallpaper.

#include <QString>

#include "core/ui/color_scheme.h"
#include "features/chats/domain/call_record.h"
#include "features/chats/domain/chat_message.h"

namespace lumex {

// A read message's double check is drawn bold as well as in the primary
// colour: in the grey palettes that colour is a grey like the muted one.
enum class DeliveryGlyph { clock, check, doubleCheck, doubleCheckBold };

struct DeliveryIconStyle {
  DeliveryGlyph glyph;
  QString tooltip;
  Argb color;  // may carry alpha
  bool operator==(const DeliveryIconStyle&) const = default;
};

class MessageBubbleStyle {
 public:
  MessageBubbleStyle() = delete;

  static DeliveryIconStyle deliveryIcon(MessageDeliveryStatus status, const ColorScheme& scheme);
  static Argb callStatusColor(CallHistoryStatus status, const ColorScheme& scheme);
  // The default wallpaper's vertical gradient.
  static Argb wallpaperTop(const ColorScheme& scheme);
  static Argb wallpaperBottom(const ColorScheme& scheme);
  // `color` with its alpha set to `opacity` (0..1).
  static Argb withAlpha(Argb color, double opacity);
};

}  // namespace lumex
