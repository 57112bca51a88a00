#pragma once
// Bodies of media messages: a marker such as "[media:photos]" followed by the
// attachment references, and the readers that take them apart again.

#include <QString>
#include <QStringList>
#include <optional>

#include "features/chats/domain/chat_message.h"

namespace lumex {

struct VoiceBodyMeta {
  qint64 seconds = 0;
  QString ref;

  friend bool operator==(const VoiceBodyMeta&, const VoiceBodyMeta&) = default;
};

class MediaBody {
 public:
  // "[media:photos] " + references joined by ",".
  static QString photos(const QStringList& refs);
  // "[media:<kind>] " + reference; for a document or audio file with a display
  // name the reference lacks, "|f:" + that name is appended.
  static QString singleFile(ChatMessageKind kind, const QString& ref,
                            const std::optional<QString>& displayFileName = std::nullopt);
  // "[media:voice] " + seconds + "|" + reference.
  static QString voice(qint64 seconds, const QString& ref);

  // The kind by the body's beginning; text for anything else.
  static ChatMessageKind kindFromText(const QString& body);
  // The album's references, trimmed, empty pieces dropped; empty for other bodies.
  static QStringList extractMediaItems(const QString& body);
  // Length and reference of a well-formed voice body.
  static std::optional<VoiceBodyMeta> extractVoiceMeta(const QString& body);
  // The reference of a video note body when not empty.
  static std::optional<QString> extractVideoNotePath(const QString& body);
};

}  // namespace lumex
