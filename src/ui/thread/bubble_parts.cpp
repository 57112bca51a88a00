/*
 * Turns status names, reactions, poll options, times and paths into the texts, colours and URLs
 * that QML shows. Status names are parsed into enums first, then MessageBubbleStyle picks the look
 * for the theme's current scheme. One map describes a delivery icon, and the single glyph, tooltip
 * and colour getters read from it, so they cannot disagree. Scheme and background changes are
 * passed on as this object's own signals, which makes bound properties read again.
 */
#include "ui/thread/bubble_parts.h"

#include <QJSValue>

#include "core/phone/phone_number.h"
#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/theme.h"
#include "ui/thread/chat_message_parts.h"
#include "ui/thread/message_bubble_style.h"

namespace lumex {

namespace {

// The match is exact and case-sensitive. An unknown name gives nullopt, which leaves the fallback
// to the caller.
std::optional<CallHistoryStatus> callStatusFromName(const QString& name) {
  static const QHash<QString, CallHistoryStatus> names{
      {QStringLiteral("completed"), CallHistoryStatus::completed},
      {QStringLiteral("missed"), CallHistoryStatus::missed},
      {QStringLiteral("rejected"), CallHistoryStatus::rejected},
      {QStringLiteral("cancelled"), CallHistoryStatus::cancelled},
      {QStringLiteral("busy"), CallHistoryStatus::busy},
      {QStringLiteral("failed"), CallHistoryStatus::failed},
  };
  const auto it = names.constFind(name);
  if (it == names.constEnd()) return std::nullopt;
  return *it;
}

QString glyphName(DeliveryGlyph glyph) {
  switch (glyph) {
    case DeliveryGlyph::clock:
      return QStringLiteral("clock");
    case DeliveryGlyph::check:
      return QStringLiteral("check");
    case DeliveryGlyph::doubleCheck:
      return QStringLiteral("doubleCheck");
    case DeliveryGlyph::doubleCheckBold:
      return QStringLiteral("doubleCheckBold");
  }
  // Reached only by a value outside the listed glyphs. Without a default case the compiler can
  // warn when a new glyph has no name here.
  return {};
}

}  // namespace

BubbleParts::BubbleParts(AccountSession* account, QObject* parent) : QObject(parent), _account(account) {
  connect(&Theme::instance(), &Theme::schemeChanged, this, &BubbleParts::colorsChanged);
  // Without an account there is nothing to follow, and the background path stays empty.
  if (_account)
    connect(_account, &AccountSession::chatBackgroundChanged, this, &BubbleParts::chatBackgroundChanged);
}

BubbleParts* BubbleParts::create(QQmlEngine* engine, QJSEngine*) {
  // One lives per QML engine, over that engine's account.
  ScreenContext* screens = ScreenContext::of(engine);
  // Made without a parent because the QML engine takes ownership of a singleton that create()
  // returns.
  return new BubbleParts(screens ? screens->account : nullptr);
}

QString BubbleParts::chatBackgroundPath() const {
  return _account ? _account->chatBackgroundPath() : QString();
}

QColor BubbleParts::wallpaperTop() const {
  // fromRgba keeps the alpha of the packed value, which the QColor constructor taking a QRgb would
  // drop.
  return QColor::fromRgba(MessageBubbleStyle::wallpaperTop(Theme::instance().scheme()));
}

QColor BubbleParts::wallpaperBottom() const {
  return QColor::fromRgba(MessageBubbleStyle::wallpaperBottom(Theme::instance().scheme()));
}

QVariantMap BubbleParts::deliveryIcon(const QString& status) const {
  const auto parsed = deliveryStatusFromName(status);
  // The empty map is what the single getters below turn into an empty string or a transparent
  // colour.
  if (!parsed) return {};
  const DeliveryIconStyle style = MessageBubbleStyle::deliveryIcon(*parsed, Theme::instance().scheme());
  return {{QStringLiteral("glyph"), glyphName(style.glyph)},
          {QStringLiteral("tooltip"), style.tooltip},
          {QStringLiteral("color"), QColor::fromRgba(style.color)}};
}

QColor BubbleParts::callStatusColor(const QString& status) const {
  // An unknown status takes the colour of a cancelled call.
  const auto parsed = callStatusFromName(status).value_or(CallHistoryStatus::cancelled);
  return QColor::fromRgba(MessageBubbleStyle::callStatusColor(parsed, Theme::instance().scheme()));
}

QString BubbleParts::reactionLabel(const QString& emoji, int count) const {
  return emoji + QLatin1Char(' ') + QString::number(count);
}

namespace {

// A field of a structured part handed over as a gadget or as a map.
template <typename Part>
QVariant partField(const QVariant& part, const char* field) {
  // A gadget is read through its meta-object, so the field must be a declared property of Part.
  // Anything else is treated as a map; a missing field then gives an invalid variant, which
  // callers read as "" or 0.
  if (part.metaType() == QMetaType::fromType<Part>()) {
    const QMetaObject& meta = Part::staticMetaObject;
    return meta.property(meta.indexOfProperty(field)).readOnGadget(part.constData());
  }
  return part.toMap().value(QString::fromLatin1(field));
}

}  // namespace

QString BubbleParts::chipLabel(const QVariant& chip) const {
  return reactionLabel(chipEmoji(chip), partField<ReactionChip>(chip, "count").toInt());
}

QString BubbleParts::chipEmoji(const QVariant& chip) const {
  return partField<ReactionChip>(chip, "emoji").toString();
}

QString BubbleParts::pollOptionLabel(const QVariant& option) const {
  return partField<PollOptionLine>(option, "text").toString() + QStringLiteral("  (") +
         QString::number(partField<PollOptionLine>(option, "votes").toInt()) + QLatin1Char(')');
}

int BubbleParts::pollOptionCount(const QVariant& options) const {
  // A JavaScript array can arrive wrapped in a QJSValue, and its size is then its length property.
  // A wrapped value that is no array falls through to the list test.
  if (options.canConvert<QJSValue>()) {
    const QJSValue value = options.value<QJSValue>();
    if (value.isArray()) return value.property(QStringLiteral("length")).toInt();
  }
  if (options.canConvert<QVariantList>()) return int(options.value<QVariantList>().size());
  return 0;
}

QString BubbleParts::deliveryGlyph(const QString& status) const {
  return deliveryIcon(status).value(QStringLiteral("glyph")).toString();
}

QString BubbleParts::deliveryTooltip(const QString& status) const {
  return deliveryIcon(status).value(QStringLiteral("tooltip")).toString();
}

QColor BubbleParts::deliveryColor(const QString& status) const {
  const QVariant color = deliveryIcon(status).value(QStringLiteral("color"));
  // Transparent is given explicitly for an unknown status, since an empty variant would convert to
  // an invalid colour.
  return color.isValid() ? color.value<QColor>() : QColor(Qt::transparent);
}

QString BubbleParts::timeText(const QDateTime& at) const {
  // A time of 21:30 UTC reads "00:30" at UTC+3. An invalid date gives an empty string.
  return at.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString BubbleParts::normalizedPhone(const QString& phone) const { return normalizePhone(phone); }

QUrl BubbleParts::wallpaperSource(const QString& path) const {
  const QString trimmed = path.trimmed();
  // fromLocalFile escapes what a URL would misread, so a "#" in a file name does not start a
  // fragment.
  return trimmed.isEmpty() ? QUrl() : QUrl::fromLocalFile(trimmed);
}

}  // namespace lumex
