/*
 * Holds the colours on screen and blends them from one palette to the next. A change starts from
 * the shown colours, takes the new scheme as the target, and either runs the fade or jumps there.
 * Each fade step rewrites the shown scheme, then signals the colour properties that read it.
 */
#include "ui/kit/theme.h"

#include <QGuiApplication>

#include "ui/kit/account_session.h"
#include "ui/kit/process_singleton.h"

namespace lumex {

namespace {

// Blends the four 8-bit channels one by one, alpha included: from 0x00 to 0x80 at t = 0.25 gives
// 0x20. With t between 0 and 1 a channel stays within its byte.
Argb mix(Argb from, Argb to, double t) {
  Argb out = 0;
  for (int shift : {24, 16, 8, 0}) {
    const double a = (from >> shift) & 0xFF;
    const double b = (to >> shift) & 0xFF;
    out |= Argb(std::lround(a + (b - a) * t)) << shift;
  }
  return out;
}

// Every role, for the fade.
constexpr int kRoles = sizeof(ColorScheme) / sizeof(Argb);
// The fade walks ColorScheme as a flat array, so its fields must all be Argb.
static_assert(sizeof(ColorScheme) == kRoles * sizeof(Argb));

}  // namespace

Theme::Theme(QObject* parent) : QObject(parent) {
  _target = _shown = _from = KorvoTheme::schemeFor(_palette);
  _fade.setDuration(200);
  _fade.setStartValue(0.0);
  _fade.setEndValue(1.0);
  connect(&_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double t = value.toDouble();
    const auto* from = reinterpret_cast<const Argb*>(&_from);
    const auto* to = reinterpret_cast<const Argb*>(&_target);
    auto* shown = reinterpret_cast<Argb*>(&_shown);
    for (int i = 0; i < kRoles; ++i) shown[i] = mix(from[i], to[i], t);
    emit schemeChanged();
  });
}

Theme& Theme::instance() {
  static auto* theme = new Theme();  // lives for the process
  return *theme;
}

QFont Theme::textStyle(int pixelSize, QFont::Weight weight) {
  QFont font(fontFamily());
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

void Theme::applyDefaultFont() {
  // Only the family: a text that sets no size keeps the platform's size.
  QFont font = QGuiApplication::font();
  font.setFamily(fontFamily());
  QGuiApplication::setFont(font);
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) { return exposeProcessSingleton(instance()); }

void Theme::watchAccount(AccountSession& account) {
  disconnect(_accountWatch);
  // The account's present palette applies at once; only later changes fade.
  setPalette(account.palette(), false);
  _accountWatch = connect(&account, &AccountSession::paletteChanged, this,
                          [this, &account] { setPalette(account.palette(), true); });
}

void Theme::setPalette(int palette) {
  // gray is the upper bound, so it has to stay the last palette; other numbers are ignored.
  if (palette < 0 || palette > int(AppThemePalette::gray)) return;
  setPalette(AppThemePalette(palette), true);
}

void Theme::setPalette(AppThemePalette palette, bool animate) {
  if (palette == _palette) return;
  _palette = palette;
  // Starting from the shown colours, not the old target, avoids a jump when a change comes in
  // mid-fade.
  _from = _shown;
  _target = KorvoTheme::schemeFor(palette);
  // start() does nothing on a running animation, and a fade left running would overwrite a direct
  // jump.
  _fade.stop();
  if (animate) {
    _fade.start();
  } else {
    _shown = _target;
    emit schemeChanged();
  }
  emit paletteChanged();
}

qreal Theme::bubbleCornerRadius(bool own, bool desktop) const {
  return KorvoTheme::bubbleRadiusFor(own, desktop).topLeft;
}

QColor Theme::withOpacity(const QColor& color, double opacity) const {
  QColor c = color;
  // Scales the colour's own alpha: 0.5 at opacity 0.5 becomes 0.25.
  c.setAlphaF(float(c.alphaF() * opacity));
  return c;
}

}  // namespace lumex
