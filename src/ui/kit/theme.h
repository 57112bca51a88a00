#pragma once
// The app's one light theme for QML: every colour role of the scheme built
// from the account's palette, the shared chat colours, the fixed brand
// colours of the desktop shell, and the type scale. A palette change fades
// every role to its new value over 200 ms.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQmlEngine>
#include <QVariantAnimation>

#include "ui/kit/korvo_theme.h"

namespace lumex {

class AccountSession;

#define LUMEX_THEME_ROLE(role)                                  \
  Q_PROPERTY(QColor role READ role NOTIFY schemeChanged)        \
 public:                                                        \
  QColor role() const { return QColor::fromRgba(_shown.role); } \
                                                                \
 private:

// A text style of the type scale: the app's family at that size and weight.
#define LUMEX_THEME_FONT(name, size, weight)                     \
  Q_PROPERTY(QFont name READ name CONSTANT)                      \
 public:                                                         \
  static QFont name() { return textStyle(size, QFont::weight); } \
                                                                 \
 private:

#define LUMEX_THEME_CONSTANT(type, name, value) \
  Q_PROPERTY(type name READ name CONSTANT)      \
 public:                                        \
  static type name() { return value; }          \
                                                \
 private:

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int palette READ palette WRITE setPalette NOTIFY paletteChanged)
  Q_PROPERTY(QColor incomingBubble READ incomingBubble NOTIFY schemeChanged)
  Q_PROPERTY(QColor outgoingBubble READ outgoingBubble NOTIFY schemeChanged)
  LUMEX_THEME_ROLE(primary)
  LUMEX_THEME_ROLE(onPrimary)
  LUMEX_THEME_ROLE(primaryContainer)
  LUMEX_THEME_ROLE(onPrimaryContainer)
  LUMEX_THEME_ROLE(secondary)
  LUMEX_THEME_ROLE(onSecondary)
  LUMEX_THEME_ROLE(secondaryContainer)
  LUMEX_THEME_ROLE(onSecondaryContainer)
  LUMEX_THEME_ROLE(tertiary)
  LUMEX_THEME_ROLE(tertiaryContainer)
  LUMEX_THEME_ROLE(error)
  LUMEX_THEME_ROLE(onError)
  LUMEX_THEME_ROLE(errorContainer)
  LUMEX_THEME_ROLE(onErrorContainer)
  LUMEX_THEME_ROLE(surface)
  LUMEX_THEME_ROLE(onSurface)
  LUMEX_THEME_ROLE(surfaceContainerLowest)
  LUMEX_THEME_ROLE(surfaceContainerLow)
  LUMEX_THEME_ROLE(surfaceContainer)
  LUMEX_THEME_ROLE(surfaceContainerHigh)
  LUMEX_THEME_ROLE(surfaceContainerHighest)
  LUMEX_THEME_ROLE(onSurfaceVariant)
  LUMEX_THEME_ROLE(outline)
  LUMEX_THEME_ROLE(outlineVariant)
  LUMEX_THEME_ROLE(inverseSurface)
  LUMEX_THEME_ROLE(onInverseSurface)
  LUMEX_THEME_ROLE(inversePrimary)
  LUMEX_THEME_ROLE(scrim)
  // Fixed brand colours of the desktop shell and the sign-in panel.
  LUMEX_THEME_CONSTANT(QColor, brandBackground, QColor(0xFF241C16))
  LUMEX_THEME_CONSTANT(QColor, brandRail, QColor(0xFF32271F))
  LUMEX_THEME_CONSTANT(QColor, brandAccent, QColor(0xFFE07A3D))
  LUMEX_THEME_CONSTANT(QColor, brandLightText, QColor(0xFFFFF8F1))
  LUMEX_THEME_CONSTANT(QColor, emptyPaneBackground, QColor(0xFFF3EBE1))
  // The call screen's own dark colours, the same under every palette: the
  // background's gradient, the glows behind it and the controls over it.
  LUMEX_THEME_CONSTANT(QColor, callBackgroundTop, QColor(0xFF0B1220))
  LUMEX_THEME_CONSTANT(QColor, callBackgroundMiddle, QColor(0xFF111827))
  LUMEX_THEME_CONSTANT(QColor, callBackgroundBottom, QColor(0xFF052E2B))
  LUMEX_THEME_CONSTANT(QColor, callAccent, QColor(0xFF2DD4BF))
  LUMEX_THEME_CONSTANT(QColor, callOnAccent, QColor(0xFF042F2E))
  LUMEX_THEME_CONSTANT(QColor, callAccentLight, QColor(0xFF99F6E4))
  LUMEX_THEME_CONSTANT(QColor, callGlow, QColor(0xFF6366F1))
  LUMEX_THEME_CONSTANT(QColor, callEnd, QColor(0xFFE11D48))
  LUMEX_THEME_CONSTANT(QColor, callAccept, QColor(0xFF16A34A))
  LUMEX_THEME_CONSTANT(QColor, callControlOff, QColor(0xFFBE123C))
  LUMEX_THEME_CONSTANT(QColor, callRecordingBadge, QColor(0xFF7F1D1D))
  LUMEX_THEME_CONSTANT(QColor, callErrorText, QColor(0xFFFCA5A5))
  LUMEX_THEME_CONSTANT(QColor, callPreviewBackground, QColor(0xFF0F172A))
  LUMEX_THEME_CONSTANT(QColor, callPanel, QColor(0xFF0F1729))
  // Texts and icons on the call screen, and its shades, at their opacities.
  LUMEX_THEME_CONSTANT(QColor, callOnDark, QColor(0xFFFFFFFF))
  LUMEX_THEME_CONSTANT(QColor, callShade, QColor(0xFF000000))
  LUMEX_THEME_CONSTANT(QString, fontFamily, QStringLiteral("Manrope"))
  // The Material 3 type scale, every size 2 px larger.
  LUMEX_THEME_CONSTANT(int, displaySmallSize, 38)
  LUMEX_THEME_CONSTANT(int, headlineSmallSize, 26)
  LUMEX_THEME_CONSTANT(int, titleLargeSize, 24)
  LUMEX_THEME_CONSTANT(int, titleMediumSize, 18)
  LUMEX_THEME_CONSTANT(int, titleSmallSize, 16)
  LUMEX_THEME_CONSTANT(int, bodyLargeSize, 18)
  LUMEX_THEME_CONSTANT(int, bodyMediumSize, 16)
  LUMEX_THEME_CONSTANT(int, bodySmallSize, 14)
  LUMEX_THEME_CONSTANT(int, labelLargeSize, 16)
  LUMEX_THEME_CONSTANT(int, labelMediumSize, 14)
  LUMEX_THEME_CONSTANT(int, labelSmallSize, 13)
  LUMEX_THEME_CONSTANT(int, animationMs, 200)
  // The same scale as fonts, with the weight each style takes on screen; a
  // text that needs another weight sets its size and weight itself.
  LUMEX_THEME_FONT(displaySmall, 38, Normal)
  LUMEX_THEME_FONT(headlineSmall, 26, Normal)
  LUMEX_THEME_FONT(titleLarge, 24, Normal)
  LUMEX_THEME_FONT(titleMedium, 18, Normal)
  LUMEX_THEME_FONT(titleSmall, 16, DemiBold)
  LUMEX_THEME_FONT(bodyLarge, 18, Normal)
  LUMEX_THEME_FONT(bodyMedium, 16, Normal)
  LUMEX_THEME_FONT(bodySmall, 14, Normal)
  LUMEX_THEME_FONT(labelLarge, 16, DemiBold)
  LUMEX_THEME_FONT(labelMedium, 14, DemiBold)
  LUMEX_THEME_FONT(labelSmall, 13, Normal)

 public:
  static Theme& instance();
  // The app's family at a pixel size and weight.
  static QFont textStyle(int pixelSize, QFont::Weight weight);
  // Makes the app's family the default of every text; the engine set-up
  // calls it before any screen loads.
  static void applyDefaultFont();
  static Theme* create(QQmlEngine*, QJSEngine*);

  int palette() const { return int(_palette); }
  void setPalette(int palette);
  void setPalette(AppThemePalette palette, bool animate = true);
  const ColorScheme& scheme() const { return _target; }
  // Follows that account's palette from now on.
  void watchAccount(AccountSession& account);

  QColor incomingBubble() const { return QColor::fromRgba(KorvoTheme::incomingBubble(_shown)); }
  QColor outgoingBubble() const { return QColor::fromRgba(KorvoTheme::outgoingBubble(_shown)); }

  // The corner radius of a message bubble drawn with one radius for its four
  // corners: its top-left one (a number, not a list the script heap keeps).
  Q_INVOKABLE qreal bubbleCornerRadius(bool own, bool desktop = false) const;
  // The same colour at `opacity`, for "on-surface at 82 %" and the like.
  Q_INVOKABLE QColor withOpacity(const QColor& color, double opacity) const;

 signals:
  void paletteChanged();
  void schemeChanged();

 private:
  explicit Theme(QObject* parent = nullptr);

  AppThemePalette _palette = AppThemePalette::gray;
  ColorScheme _from{};
  ColorScheme _target{};
  ColorScheme _shown{};
  QVariantAnimation _fade;
  QMetaObject::Connection _accountWatch;
};

#undef LUMEX_THEME_ROLE
#undef LUMEX_THEME_CONSTANT
#undef LUMEX_THEME_FONT

}  // namespace lumex
