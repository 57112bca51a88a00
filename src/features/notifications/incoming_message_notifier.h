#pragma once
// Decides, for each new message announced over the realtime connection,
// whether and how the user hears of it: a banner with a sound while the app
// is in front, a desktop notification when it is not, nothing when the chat
// is on screen or silenced or the message is the user's own.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "base/containers/ordered_map.h"
#include "platform/cancellable_waits.h"
#include "platform/lifetime.h"

namespace lumex {

class ChatsRepository;
class Clock;
class LocalChatsDatabase;
class PushSettingsRepository;

class IncomingMessageNotifier {
 public:
  static constexpr int maxSeenMessages = 500;
  // Reads of a message not yet stored locally, and the wait between them.
  static constexpr int maxReads = 9;
  static constexpr int readRetryMs = 80;

  IncomingMessageNotifier(ChatsRepository& chats, LocalChatsDatabase& localDb,
                          PushSettingsRepository& settings,
                          std::function<QCoro::Task<std::optional<QString>>()> readActiveUserId,
                          Clock& clock);
  ~IncomingMessageNotifier();
  IncomingMessageNotifier(const IncomingMessageNotifier&) = delete;
  IncomingMessageNotifier& operator=(const IncomingMessageNotifier&) = delete;

  std::optional<QString> foregroundChatId;

  // Installed by the registry.
  std::function<QCoro::Task<>(QString chatId, QString messageId, std::optional<QString> chatTitle,
                              std::optional<QString> previewText)>
      showNewMessageNotification;
  std::function<QCoro::Task<>(QString chatId, QString title)> openChatFromPushNotification;
  // Whether the app's window is in front; unknown counts as in front.
  std::function<bool()> isAppInFront;
  // The in-app banner: title, body and what a tap on it does.
  std::function<void(QString title, QString body, std::function<void()> onTap)> showBanner;
  std::function<QCoro::Task<>()> playSound;

  QCoro::Task<> onRealtimeNewMessage(QString chatId, QString messageId);

  bool seen(const QString& messageId) const { return _seen.contains(messageId); }

  // The chat record's last preview, unless it is a placeholder or still
  // encrypted.
  static std::optional<QString> usablePreview(const QString& lastPreview);

 private:
  ChatsRepository& _chats;
  LocalChatsDatabase& _localDb;
  PushSettingsRepository& _settings;
  std::function<QCoro::Task<std::optional<QString>>()> _readActiveUserId;
  Clock& _clock;
  OrderedSet _seen;
  // The waits for a message's local copy end when the notifier goes.
  CancellableWaits _waits;
  Lifetime _lifetime;
};

}  // namespace lumex
