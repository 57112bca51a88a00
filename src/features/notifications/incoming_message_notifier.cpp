/*
 * Takes a new-message event through a row of checks and ends in a banner, a desktop notification
 * or nothing. Cheap checks on settings and chat state come first, then the waits: the own user id,
 * the stored message, the chat record and the preview. State can change during a wait, so the
 * lifetime guard, the seen ids and the foreground chat are checked again afterwards.
 */
#include "features/notifications/incoming_message_notifier.h"

#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/notification_texts.h"
#include "features/notifications/notifications_log.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace lumex {

namespace {

bool isOwnSender(const QString& senderId, const QString& activeUserId) {
  // "me" marks the user's own messages stored before the own id was known.
  return senderId == activeUserId || senderId == QStringLiteral("me");
}

QCoro::Task<std::optional<LocalChatRecord>> chatRecord(LocalChatsDatabase& localDb, QString chatId) {
  const QList<LocalChatRecord> chats = co_await localDb.listChats();
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      std::optional<LocalChatRecord> found = chat;
      co_return found;
    }
  }
  co_return std::nullopt;
}

}  // namespace

IncomingMessageNotifier::IncomingMessageNotifier(
    ChatsRepository& chats, LocalChatsDatabase& localDb, PushSettingsRepository& settings,
    std::function<QCoro::Task<std::optional<QString>>()> readActiveUserId, Clock& clock)
    : _chats(chats),
      _localDb(localDb),
      _settings(settings),
      _readActiveUserId(std::move(readActiveUserId)),
      _clock(clock) {}

IncomingMessageNotifier::~IncomingMessageNotifier() {
  // The lifetime ends before the waits are cancelled, so a coroutine that the cancelling resumes
  // finds its guard dead and leaves without touching members.
  _lifetime.end();
  _waits.cancelAll();
}

std::optional<QString> IncomingMessageNotifier::usablePreview(const QString& lastPreview) {
  const QString preview = lastPreview.trimmed();
  // Text that starts with a brace or holds a "ciphertext" key is taken for an encrypted envelope
  // and must not reach the user.
  if (preview.isEmpty() || preview == QStringLiteral("Синхронизация…") ||
      preview.startsWith(QLatin1Char('{')) || preview.contains(QStringLiteral("\"ciphertext\"")))
    return std::nullopt;
  return preview;
}

QCoro::Task<> IncomingMessageNotifier::onRealtimeNewMessage(QString chatId, QString messageId) {
  if (chatId.isEmpty() || foregroundChatId == chatId || !_settings.notifyMessages()) co_return;
  if (_chats.isChatMuted(chatId) || _chats.isBlocked(chatId) || _chats.isChatArchived(chatId)) co_return;
  const auto alive = _lifetime.guard();
  const std::optional<QString> activeUserId = co_await _readActiveUserId();
  if (!alive || !activeUserId || activeUserId->isEmpty()) co_return;

  if (messageId.isEmpty()) {
    const QList<LocalMessageRecord> messages = co_await _localDb.listChatMessages(chatId);
    if (!alive || messages.isEmpty()) co_return;
    // Without a message id the last record of the chat's list stands for the new message.
    const LocalMessageRecord& last = messages.last();
    if (isOwnSender(last.senderId, *activeUserId) || _seen.contains(last.id)) co_return;
    messageId = last.id;
  } else {
    if (_seen.contains(messageId)) co_return;
    // The sync engine usually stored it already; give it a moment when not.
    std::optional<LocalMessageRecord> stored;
    // The first read comes at once and each later one after 80 ms, so nine reads wait 640 ms at
    // most. A message still not stored after that is announced all the same, without the
    // own-sender check.
    for (int read = 0; read < maxReads; ++read) {
      if (read > 0) {
        const bool slept = co_await _waits.sleep(_clock, std::chrono::milliseconds(readRetryMs));
        if (!alive || !slept) co_return;
      }
      stored = co_await _localDb.getChatMessage(chatId, messageId);
      if (!alive) co_return;
      if (stored) break;
    }
    if (stored && isOwnSender(stored->senderId, *activeUserId)) co_return;
    if (_seen.contains(messageId)) co_return;  // announced while this one waited
  }

  // No wait lies between the last `_seen` check and this insert, so two events for one message
  // cannot both go on.
  _seen.insert(messageId);
  while (_seen.size() > maxSeenMessages) _seen.remove(_seen.toList().first());

  const std::optional<LocalChatRecord> chat = co_await chatRecord(_localDb, chatId);
  if (!alive) co_return;
  QString title = chat ? chat->title : QString();
  if (title.isEmpty()) title = QStringLiteral("Чат");
  std::optional<QString> preview = co_await _chats.previewForNotification(chatId, messageId);
  if (!alive) co_return;
  // The chat's last preview is only a second choice, filtered because it may still be a
  // placeholder.
  if (!preview && chat && chat->lastMessagePreview) preview = usablePreview(*chat->lastMessagePreview);

  const PushPreviewPolicy policy = _settings.previewPolicy();
  const bool plaintext = _settings.plaintextAllowed();
  const QString bannerTitle = resolveMessageNotificationTitle(title, title, policy, plaintext);
  const QString bannerBody = resolveMessageNotificationBody(preview, policy, plaintext);
  // The chat may have come on screen while this waited.
  if (foregroundChatId == chatId) co_return;

  const bool inFront = !isAppInFront || isAppInFront();
  if (inFront) {
    if (showBanner) {
      // A banner can be tapped long after this coroutine has ended, so the callback holds its own
      // guard and copies of the handler, chat id and title instead of reaching into the notifier.
      const Lifetime::Guard bannerAlive = _lifetime.guard();
      auto open = openChatFromPushNotification;
      const QString bannerChatId = chatId;
      showBanner(bannerTitle, bannerBody, [bannerAlive, open, bannerChatId, title]() {
        if (!bannerAlive || !open) return;
        fireAndForget(lumexNotificationsLog(), "open the chat of a banner", open(bannerChatId, title));
      });
    }
    if (_settings.notifySounds() && playSound) co_await playSound();
    co_return;
  }
  // The raw title and preview go out here, not the banner texts: PushNotificationService applies
  // the preview policy itself.
  if (showNewMessageNotification) co_await showNewMessageNotification(chatId, messageId, title, preview);
}

}  // namespace lumex
