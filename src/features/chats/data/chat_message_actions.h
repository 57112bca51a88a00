#pragma once
// Changing messages that already exist: edits, deletion, reactions, poll
// votes, the remembered pinned message of a chat and clearing a chat.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "features/chats/domain/message_envelope.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class ChatDirectory;
class ChatInbound;
class ChatPreviews;
class ChatReader;
class ChatSender;
class ChatsSharedState;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;

class ChatMessageActions {
 public:
  ChatMessageActions(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
                     ChatPreviews& previews, ChatInbound& inbound, ChatSender& sender,
                     AuthSessionRepository& auth, E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb,
                     KorvoApi& api, Clock& clock);

  // Own text messages within 48 hours of their creation; false for a
  // refusal. A failed encryption or post puts the server's copy back and
  // reaches the caller, as it does for votes and (when the reaction call and
  // the changed message both fail) reactions.
  QCoro::Task<bool> editMessageText(QString chatId, QString messageId, QString text);
  // False when the server refused; the message then stays as it was.
  QCoro::Task<bool> deleteMessageForAll(QString chatId, QString messageId);
  QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId);
  QCoro::Task<> toggleMessageReaction(QString chatId, QString emoji, QString messageId);
  QCoro::Task<> voteOnPoll(QString chatId, QString messageId, qint64 optionIndex);
  // In memory only: gone after a restart or an account switch.
  void pinChatMessage(const QString& chatId, const QString& messageId, const QString& previewText);
  std::optional<QString> getPinnedGroupMessage(const QString& chatId) const;
  std::optional<QString> pinnedMessageId(const QString& chatId) const;
  void unpinChatMessage(const QString& chatId);
  QCoro::Task<> clearChatHistory(QString chatId);

 private:
  struct ChangeableMessage {
    ParsedEnvelope envelope;
    // The row's stored form it was read from.
    QString storedForm;
  };

  bool _isWithinAuthorEditWindow(qint64 createdAtMillis) const;

  // Stores the changed envelope and sends it to the server. When the send
  // or its encryption fails, the row goes back to `serverForm` (unless
  // something else wrote it meanwhile; `currentForm` is what it holds now)
  // and the failure reaches the caller.
  //
  //
  // With `rebase`, the change is made again to the server's current copy
  // before it is sent, and sent for that revision only: when another member
  // rewrote the message in between, the server refuses and the change is
  // made again to the newer copy, a few times at most.
  struct ServerCopy {
    // None from a server that keeps no revisions.
    std::optional<qint64> revision;
    // None when this device cannot read it.
    std::optional<ParsedEnvelope> envelope;
    // Who wrote the current ciphertext, and whether that is the author.
    QString writer;
    bool writerIsAuthor = false;
  };
  struct Rebased {
    // What the server gets: its copy with the change, so nobody's part of
    // it is lost.
    QString wire;
    // What this device keeps: its own copy with the writer's part of the
    // server's, by the rules every merge follows, and the change.
    QString local;
  };
  // None when the change no longer applies to the server's copy: the local
  // envelope then goes as it is.
  using Rebase = std::function<std::optional<Rebased>(const ServerCopy& current)>;
  QCoro::Task<> _persistEnvelopeUpdate(QString chatId, QString envelopeText, QString messageId,
                                       QString serverForm, QString currentForm, Rebase rebase = nullptr);
  QCoro::Task<std::optional<ServerCopy>> _readServerCopy(QString chatId, QString messageId);
  QCoro::Task<> _restoreServerForm(QString chatId, QString messageId, QString written, QString serverForm);
  // The row's envelope when it may be changed by a reaction or a vote: stored,
  // not deleted for all, readable and not a notice.
  QCoro::Task<std::optional<ChangeableMessage>> _changeableEnvelope(QString chatId, QString messageId);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatReader& _reader;
  ChatPreviews& _previews;
  ChatInbound& _inbound;
  ChatSender& _sender;
  AuthSessionRepository& _auth;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
  Clock& _clock;
};

}  // namespace lumex
