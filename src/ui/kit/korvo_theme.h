#pragma once
// The app's one light scheme built from the account's palette, and the
// bubble colours and corner radii shared by the chat list and the thread.

#include <QString>

#include "core/ui/app_theme_palette.h"
#include "core/ui/color_scheme.h"

namespace lumex {

struct BubbleRadii {
  double topLeft, topRight, bottomLeft, bottomRight;
  bool operator==(const BubbleRadii&) const = default;
};

class KorvoTheme {
 public:
  KorvoTheme() = delete;

  // The generated scheme with the palette's surfaces (fixed greys for black
  // and gray, soft tints of the seed otherwise) and, for black and gray,
  // a fixed primary.
  static ColorScheme schemeFor(AppThemePalette palette);
  // The palette's seed colour, also its swatch in settings.
  static Argb seedOf(AppThemePalette palette);
  // "Красный" … "Серый".
  static QString labelOf(AppThemePalette palette);
  // The seed at `strength` over white.
  static Argb softTint(Argb seed, double strength);

  static Argb incomingBubble(const ColorScheme& scheme);
  static Argb outgoingBubble(const ColorScheme& scheme);
  static BubbleRadii bubbleRadiusFor(bool own, bool desktop = false);
};

}  // namespace lumex
