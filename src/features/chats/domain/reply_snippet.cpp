/*
 * Picks the short text that stands for a message when it is quoted in a reply: its own words for
 * text, polls, calls and named contacts, a fixed Russian label for the others.
 */
#include "features/chats/domain/reply_snippet.h"

namespace lumex {

QString replySnippetFor(const ChatMessage& message) {
  switch (message.kind) {
    case ChatMessageKind::poll:
      return message.poll ? message.poll->question : message.text;
    case ChatMessageKind::text: {
      const QString trimmed = message.text.trimmed();
      constexpr qsizetype limit = 100;
      // Lengths count UTF-16 units, and the ellipsis comes on top: 101 plain letters become 100
      // plus "…". If unit 100 opens a surrogate pair, 99 are kept.
      if (trimmed.size() <= limit) return trimmed;
      // Never half an emoji: a lone surrogate is not text the envelope can carry.
      const qsizetype cut = trimmed.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
      return trimmed.left(cut) + QStringLiteral("…");
    }
    case ChatMessageKind::photoAlbum:
      return QStringLiteral("Фото");
    case ChatMessageKind::video:
      return QStringLiteral("Видео");
    case ChatMessageKind::document:
      return QStringLiteral("Файл");
    case ChatMessageKind::audio:
      return QStringLiteral("Аудио");
    case ChatMessageKind::voice:
      return QStringLiteral("Голосовое");
    case ChatMessageKind::videoNote:
      return QStringLiteral("Видеосообщение");
    case ChatMessageKind::contact:
      // A missing card or an empty name falls back to the label.
      if (message.sharedContact && !message.sharedContact->name.isEmpty()) return message.sharedContact->name;
      return QStringLiteral("Контакт");
    case ChatMessageKind::call:
      return message.text;
  }
  return message.text;
}

}  // namespace lumex
