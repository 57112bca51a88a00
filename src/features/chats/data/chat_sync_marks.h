#pragma once
// What the sync engine knows about how complete each chat's stored messages
// are: the server time up to which none is missing, and whether the chat
// must be caught up at the next pull (a fetch of it failed or never
// finished). The local store keeps them in a sealed companion of its file,
// written right after the file from the same state, so a mark on disk never
// claims messages that the file lacks. `decode` reads untrusted bytes.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace lumex {

struct ChatSyncMark {
  // Server time in milliseconds; 0 while unknown.
  qint64 completeThroughMillis = 0;
  bool needsCatchUp = false;

  bool isEmpty() const { return completeThroughMillis <= 0 && !needsCatchUp; }
  friend bool operator==(const ChatSyncMark&, const ChatSyncMark&) = default;
};

class ChatSyncMarks {
 public:
  // More chats than this are not kept: a chat without a mark is caught up
  // in full, so a dropped mark costs a fetch, never a message.
  static constexpr qsizetype maxChats = 100000;
  static constexpr qsizetype maxChatIdChars = 512;

  using Map = QHash<QString, ChatSyncMark>;

  // {"v":1,"chats":[{"id":..,"complete":..,"catchUp":..}, ...]}, in id order.
  static QByteArray encode(const Map& marks);
  // None for anything that is not that form; entries out of bounds or of
  // the wrong types are dropped.
  static std::optional<Map> decode(const QByteArray& bytes);
};

}  // namespace lumex
