#pragma once
// Sending text: the optimistic message, the local row, then encryption and
// the post in the background; the unsent messages and their retry.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "features/chats/data/chat_post_line.h"
#include "features/chats/domain/chat_message.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class ChatDirectory;
class ChatOutbox;
class ChatPreviews;
class ChatReader;
class ChatsSharedState;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;
class RemoteCloudDatabase;

class ChatSender : public QObject {
  Q_OBJECT

 public:
  static inline const QString channelPostDeniedText =
      QStringLiteral("Публиковать в канале могут только администраторы");

  struct PostOutcome {
    std::optional<QString> remoteId;
    QString storedCiphertext;
    // The server's time of the message, when its answer gave one.
    std::optional<qint64> serverCreatedAtMillis;
  };

  ChatSender(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader, ChatOutbox& outbox,
             ChatPreviews& previews, RemoteCloudDatabase& cloud, AuthSessionRepository& auth,
             E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, KorvoApi& api, Clock& clock,
             QObject* parent = nullptr);

  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(
      QString chatId, QString text, bool isForwarded = false, bool isSystem = false,
      std::optional<QString> messageId = std::nullopt, std::optional<QString> replyToMessageId = std::nullopt,
      std::optional<QString> replySnippet = std::nullopt);
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet,
                                    bool isForwarded = false) const;
  QCoro::Task<> retryUnsent(QString chatId);
  QCoro::Task<> cancelQueued(QString chatId, QString messageId);
  QCoro::Task<> retryQueued(QString chatId);

  // A send's places in its chat's lines, taken when the user sends: its
  // encryption and its post each come after the chat's earlier sends'. The
  // peer's device opens a chat's messages in the server's order, and only
  // the first message of a new session carries its set-up, so the messages
  // are encrypted in the order they are posted.
  struct SendTurn {
    ChatPostLine::Place encryption;
    ChatPostLine::Place post;
  };
  SendTurn takeSendTurn(const QString& chatId);
  // The post of a message that is stored only once it returned (contact
  // cards, polls, posted texts). Signed out, nothing is posted. Encryption
  // and post each wait for the places before the turn's own, which end as
  // each step is done.
  QCoro::Task<PostOutcome> sendCiphertextToServer(QString chatId, QString messageId, QString plaintext,
                                                  SendTurn turn);
  // The sends of the account left go on lines of their own.
  void endAccountWork();
  // The chat's row with a send's preview and time (stored title or "Чат");
  // true when written. A message on its way is the newest of its chat: the
  // server gives it a time after every message it holds.
  QCoro::Task<bool> writeChatRowForSend(QString chatId, QString preview, qint64 atMillis);
  // The same for a message stored once its post returned, while it is the
  // chat's newest.
  QCoro::Task<bool> writeChatRowForStored(QString chatId, QString messageId, QString preview,
                                          qint64 atMillis);
  // Tells the user's other devices, in the background, that there is
  // something to fetch.
  void dropSyncPush();
  static bool isLocallyReadableCiphertext(const QString& text);

 signals:
  // The failure of a send whose message was already stored.
  void outboundSendFailed(std::exception_ptr error);
  // A stored message reached the server in the background: it reads as sent now.
  void outboundMessageSent(const QString& chatId, const QString& messageId);

 private:
  QString _newLocalId();
  friend class ChatsRepositoryTestAccess;

  QCoro::Task<> _runOutbound(QString chatId, QString storedCiphertext, QString messageId, QString plaintext,
                             SendTurn turn);
  QCoro::Task<> _completeOutboundTextMessage(QString chatId, QString storedCiphertext, QString messageId,
                                             QString plaintext, SendTurn turn);
  QCoro::Task<bool> _writeChatRow(QString chatId, QString preview, qint64 atMillis, QString onlyIfNewest);
  QCoro::Task<> _rowAfterServerTime(QString chatId, QString messageId);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatReader& _reader;
  ChatOutbox& _outbox;
  ChatPreviews& _previews;
  RemoteCloudDatabase& _cloud;
  AuthSessionRepository& _auth;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
  Clock& _clock;
  QRandomGenerator _random;
  // Shared with the sends on their way, which may outlive this sender.
  std::shared_ptr<ChatPostLine> _encryptionLine = std::make_shared<ChatPostLine>();
  std::shared_ptr<ChatPostLine> _postLine = std::make_shared<ChatPostLine>();
};

}  // namespace lumex
