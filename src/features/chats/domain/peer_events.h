#pragma once
// What the realtime connection reports about other people, as the screens
// that follow them receive it.

#include <QObject>
#include <QString>
#include <optional>

namespace lumex {

// A peer's presence, or their typing, in one chat.
struct PeerPresenceEvent {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId)
  Q_PROPERTY(QString chatId MEMBER chatId)
  Q_PROPERTY(bool isTypingEvent MEMBER isTypingEvent)
  Q_PROPERTY(bool isOnline MEMBER isOnline)
  Q_PROPERTY(bool isTyping MEMBER isTyping)

 public:
  QString userId;
  QString chatId;
  // A typing event carries `isTyping`; a presence event `isOnline` and
  // `lastSeenAt`.
  bool isTypingEvent = false;
  bool isOnline = false;
  bool isTyping = false;
  // The server's text as it came.
  std::optional<QString> lastSeenAt;

  friend bool operator==(const PeerPresenceEvent&, const PeerPresenceEvent&) = default;
};

// A user's new name or photo.
struct PeerProfileEvent {
  Q_GADGET
  Q_PROPERTY(QString userId MEMBER userId)
  Q_PROPERTY(QString displayName MEMBER displayName)
  Q_PROPERTY(QString avatarUrl MEMBER avatarUrl)

 public:
  QString userId;
  // Empty when the event did not say.
  QString displayName;
  QString avatarUrl;

  friend bool operator==(const PeerProfileEvent&, const PeerProfileEvent&) = default;
};

}  // namespace lumex

Q_DECLARE_METATYPE(lumex::PeerPresenceEvent)
Q_DECLARE_METATYPE(lumex::PeerProfileEvent)
