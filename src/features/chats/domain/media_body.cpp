/*
 * Builds the marker-led text bodies of media messages and takes them apart again. Writers put a
 * bracketed marker and a blank before the reference; readers first test the marker, then cut the
 * rest at fixed separators. Nothing is escaped, so album references must hold no comma.
 */
#include "features/chats/domain/media_body.h"

#include <array>
#include <utility>

#include "base/json/json.h"

namespace lumex {

namespace {

const QString kPhotos = QStringLiteral("[media:photos]");
const QString kVoice = QStringLiteral("[media:voice]");
const QString kVideoNote = QStringLiteral("[media:videoNote]");

// The text after the first "]", trimmed.
QString afterMarker(const QString& body) {
  // Only the first "]" ends the marker, so later brackets stay part of the reference.
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  return close < 0 ? QString() : body.mid(close + 1).trimmed();
}

}  // namespace

QString MediaBody::photos(const QStringList& refs) {
  return kPhotos + QLatin1Char(' ') + refs.join(QLatin1Char(','));
}

QString MediaBody::singleFile(ChatMessageKind kind, const QString& ref,
                              const std::optional<QString>& displayFileName) {
  // The marker takes its word from the kind's stored name, while kindFromText spells the markers
  // out; changing a name on one side alone makes such bodies read as text.
  QString body = QStringLiteral("[media:") + nameOf(kind) + QStringLiteral("] ") + ref;
  const bool namedKind = kind == ChatMessageKind::document || kind == ChatMessageKind::audio;
  // A reference that already carries "|f:" keeps the name it has, so no second one is appended.
  if (namedKind && displayFileName && !displayFileName->isEmpty() && !ref.contains(QStringLiteral("|f:")))
    body += QStringLiteral("|f:") + *displayFileName;
  return body;
}

QString MediaBody::voice(qint64 seconds, const QString& ref) {
  return kVoice + QLatin1Char(' ') + QString::number(seconds) + QLatin1Char('|') + ref;
}

ChatMessageKind MediaBody::kindFromText(const QString& body) {
  // "[media:video]" is not a prefix of "[media:videoNote]", so order is free.
  static const std::array<std::pair<QString, ChatMessageKind>, 6> markers = {{
      {kPhotos, ChatMessageKind::photoAlbum},
      {QStringLiteral("[media:video]"), ChatMessageKind::video},
      {QStringLiteral("[media:document]"), ChatMessageKind::document},
      {kVoice, ChatMessageKind::voice},
      {QStringLiteral("[media:audio]"), ChatMessageKind::audio},
      {kVideoNote, ChatMessageKind::videoNote},
  }};
  for (const auto& [marker, kind] : markers) {
    if (body.startsWith(marker)) return kind;
  }
  return ChatMessageKind::text;
}

QStringList MediaBody::extractMediaItems(const QString& body) {
  QStringList out;
  if (!body.startsWith(kPhotos)) return out;
  // The blank after the marker goes with the trimming: "[media:photos] a, ,b" splits into " a", "
  // " and "b" and yields a and b.
  for (const QString& piece : body.mid(kPhotos.size()).split(QLatin1Char(','))) {
    const QString item = piece.trimmed();
    if (!item.isEmpty()) out.append(item);
  }
  return out;
}

std::optional<VoiceBodyMeta> MediaBody::extractVoiceMeta(const QString& body) {
  if (!body.startsWith(kVoice)) return std::nullopt;
  const QString rest = afterMarker(body);
  const qsizetype bar = rest.indexOf(QLatin1Char('|'));
  // This refuses a missing bar (-1), a bar with no seconds before it (0) and a bar with nothing
  // after it. For "12|abc" the bar is at 2, giving 12 seconds and the reference "abc"; further
  // bars stay in the reference.
  if (bar <= 0 || bar == rest.size() - 1) return std::nullopt;
  const auto seconds = parseWholeNumber(rest.left(bar).trimmed());
  const QString ref = rest.mid(bar + 1).trimmed();
  // Checked again after trimming, because a reference of blanks alone passes the bar test. The
  // length must be above zero.
  if (!seconds || *seconds <= 0 || ref.isEmpty()) return std::nullopt;
  return VoiceBodyMeta{*seconds, ref};
}

std::optional<QString> MediaBody::extractVideoNotePath(const QString& body) {
  if (!body.startsWith(kVideoNote)) return std::nullopt;
  const QString ref = afterMarker(body);
  if (ref.isEmpty()) return std::nullopt;
  return ref;
}

}  // namespace lumex
