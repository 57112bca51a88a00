#pragma once
// The previews of chats: the rules that turn a message into a preview line,
// the background refresh of previews that are missing, placeholders or
// ciphertext, and the previews that notifications and calls use.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/chats/data/local_chat_records.h"

namespace lumex {

class ChatDirectory;
class ChatReader;
class ChatsSharedState;
class LocalChatsDatabase;

class ChatPreviews : public QObject {
  Q_OBJECT

 public:
  ChatPreviews(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
               LocalChatsDatabase& localDb, QObject* parent = nullptr);

  // ---- Preview rules ----
  static QString clipPreview(const QString& text);
  static QString lastPreviewFromUserBody(const QString& body);
  static QString withoutSystemMarker(const QString& text);
  static bool needsPreviewRefresh(const std::optional<QString>& preview);
  static bool isEncryptedPreviewLeak(const QString& text);
  // The list preview of a decrypted message: a notice without its marker, a
  // poll's question, or the preview of the body.
  QString previewOfPlaintext(const QString& senderId, const QString& plaintext) const;

  // ---- The newest message and the refresh ----
  QCoro::Task<std::optional<LocalMessageRecord>> lastVisibleMessage(QString chatId);
  QCoro::Task<std::optional<QString>> lastVisibleMessageId(QString chatId);
  void schedulePreviewRefresh(const QStringList& chatIds);
  // Rebuilds the chat's row from its newest message (or a newer call);
  // true when the row changed.
  QCoro::Task<bool> refreshChatLastMessagePreview(QString chatId);

  // ---- Notifications and calls ----
  // The best readable preview of a message for a notification; never fails.
  QCoro::Task<std::optional<QString>> previewForNotification(QString chatId, QString messageId);
  QCoro::Task<> applyCallPreview(QDateTime callTime, QString chatId, QString previewText);

  bool hasWork() const { return !_previewRefreshInFlight.isEmpty(); }
  void endAccountWork() { _previewRefreshInFlight.clear(); }

 signals:
  // One chat's preview was refreshed in the background (sent just before
  // the matching change of the list), so a list can redraw that row only.
  void chatPreviewRefreshed(const QString& chatId);

 private:
  QCoro::Task<> _refreshPreviewsInBackground(QStringList chatIds);
  QCoro::Task<std::optional<QString>> _usableChatPreview(QString chatId);
  QCoro::Task<std::optional<QString>> _previewFromStoredMessage(QString chatId, QString messageId);
  static bool _isUselessNotificationPreview(const std::optional<QString>& text);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatReader& _reader;
  LocalChatsDatabase& _localDb;
  QSet<QString> _previewRefreshInFlight;
};

}  // namespace lumex
