// What the server reports: the side effects of each merged message (read and
// delivered state in both directions, reactions, the unread count, the
// preview), the realtime events (status, deletion, clearing, typing,
// presence), the chat on screen, when a chat's messages were fetched, and the
// repair of received rows still in wire form.

#include "features/chats/data/chat_inbound.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_listing.h"
#include "features/chats/data/chat_outbox.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/domain/server_message_state.h"
#include "platform/log.h"

namespace lumex {

namespace {

constexpr qint64 messageSyncMaxAgeMillis = 120'000;
constexpr qint64 typingMinMillis = 1'000;
constexpr qint64 typingMaxMillis = 10'000;

bool isProductionStoredPayload(const QString& text) {
  const auto payload = StoredCryptoPayload::tryParse(text);
  return payload && CryptoAlgorithms::isProduction(payload->algorithm);
}

QString messageIdOf(const Json& message) {
  QString id = textOr(message, "id", QString());
  if (id.isEmpty()) id = textOr(message, "messageId", QString());
  return id;
}

}  // namespace

ChatInbound::ChatInbound(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
                         ChatPreviews& previews, ChatListing& listing, ChatOutbox& outbox,
                         AuthSessionRepository& auth, E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb,
                         KorvoApi& api, Clock& clock, QObject* parent)
    : QObject(parent),
      _s(state),
      _directory(directory),
      _reader(reader),
      _previews(previews),
      _listing(listing),
      _outbox(outbox),
      _auth(auth),
      _crypto(crypto),
      _localDb(localDb),
      _api(api),
      _clock(clock) {}

// ---- One merged server message ----

QCoro::Task<> ChatInbound::handleRemoteMessageMerged(QString chatId, Json message) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const bool foreground = _s.foregroundChatId == chatId;
  if (foreground) {
    _s.unreadCounts.insert(chatId, 0);
  } else {
    _s.unreadCounts.remove(chatId);
  }
  _s.meta.previewSourceMsgId.remove(chatId);
  // A fetch got through: reports that failed before go again.
  _retryFailedReportsAfterMerge();
  // The steps read the one message this frame holds; none copies it.
  co_await _syncPeerFromIncomingMessage(chatId, textOr(message, "senderUserId", QString()));
  if (!alive) co_return;
  _applyServerReadState(chatId, message);
  co_await _applyOutboundDelivery(chatId, message);
  if (!alive) co_return;
  if (std::optional<ServerReactions> reactions = serverReactionsOf(chatId, message)) {
    co_await _applyReactions(chatId, std::move(*reactions));
    if (!alive) co_return;
  }
  if (_pagesMerging.contains(chatId)) {
    // Rebuilt once when the page is merged: the newest message decides it.
    _mergedDuringPage.insert(chatId);
    co_return;
  }
  co_await _settleMergedChat(chatId);
}

void ChatInbound::beginMergingPage(const QString& chatId) { ++_pagesMerging[chatId]; }

QCoro::Task<> ChatInbound::endMergingPage(QString chatId) {
  auto running = _pagesMerging.find(chatId);
  if (running == _pagesMerging.end()) co_return;
  if (--*running > 0) co_return;
  _pagesMerging.erase(running);
  if (!_mergedDuringPage.remove(chatId)) co_return;
  co_await _settleMergedChat(chatId);
}

QCoro::Task<> ChatInbound::_settleMergedChat(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _previews.refreshChatLastMessagePreview(chatId);
  if (!alive) co_return;
  // The chat on screen is read at once, and marking it read tells the list.
  if (_s.foregroundChatId == chatId) {
    co_await markChatAsRead(chatId);
    co_return;
  }
  // Any other chat's row shows the new preview, time and unread count live:
  // the list's quick reload reads the cached count, so it is counted first.
  co_await _listing.unreadCountForChat(chatId);
  if (!alive) co_return;
  _s.notifyChatListChanged();
}

QCoro::Task<> ChatInbound::_syncPeerFromIncomingMessage(QString chatId, QString sender) {
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) co_return;
  if (sender.isEmpty() || sender == _s.ownId()) {
    co_await _directory.ensureDirectChatPeerResolved(chatId);
    co_return;
  }
  // The peer of a direct chat is learned once: a message's sender, which
  // the server names, never makes someone else the person this chat's
  // messages are encrypted to.
  if (_s.meta.peerUserId.valueOr(chatId, QString()).isEmpty()) {
    _s.meta.peerUserId.insert(chatId, sender);
    _s.persistMeta();
  }
}

QCoro::Task<> ChatInbound::applyServerReadState(QString chatId, Json message) {
  _applyServerReadState(chatId, message);
  co_return;
}

void ChatInbound::_applyServerReadState(const QString& chatId, const Json& message) {
  const QString me = _s.ownId();
  if (me == ChatsSharedState::meId) return;
  std::optional<qint64> readAt = serverReadTimeOf(message, me);
  if (!readAt || *readAt <= 0) return;
  // What was read is this message and those before it. The server stamps
  // the read when the report reaches it, which may be after messages that
  // came since and nobody has seen: the mark goes no later than the
  // message's own time.
  if (const Json* created = member(message, "createdAt"); created && created->is_string()) {
    if (const std::optional<qint64> at = parseUtcIsoMillis(stringValue(*created)); at && *at > 0)
      readAt = std::min(*readAt, *at);
  }
  if (*readAt <= _s.meta.lastReadAt.valueOr(chatId, 0)) return;
  _s.meta.lastReadAt.insert(chatId, *readAt);
  _s.unreadCounts.remove(chatId);
  _s.persistMeta();
}

std::optional<QString> ChatInbound::_recipientUserIdsForDelivery(const QString& chatId) const {
  if (_s.isGroupChat(chatId) || _s.isChannelChat(chatId)) return std::nullopt;
  return _s.peerUserIdForChat(chatId);
}

QCoro::Task<> ChatInbound::applyOutboundDeliveryFromServer(QString chatId, Json message) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _applyOutboundDelivery(chatId, message);
  if (!alive) co_return;
}

QCoro::Task<> ChatInbound::_applyOutboundDelivery(const QString& chatId, const Json& message) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Loaded once; each merged message of a catch-up passes here.
  if (!_s.metaLoaded) {
    co_await _directory.ensureMetaLoaded();
    if (!alive) co_return;
  }
  if (!_s.cachedUserId) co_await _directory.refreshUserIdCache();
  if (!alive) co_return;
  const QString messageId = textOr(message, "id", QString());
  if (messageId.isEmpty()) co_return;

  const QString me = _s.ownId();
  if (textOr(message, "senderUserId", QString()) != me) {
    _acknowledgeIncomingDelivered(chatId, message);
    co_return;
  }
  if (const auto state = serverDeliveryOfOwnMessage(message, me, _recipientUserIdsForDelivery(chatId))) {
    _outbox.setOutboundDelivery(messageId, state->status, state->readAtMillis);
    co_return;
  }
  const QString stored = _s.meta.messageDeliveryStatus.valueOr(messageId, QString());
  if (stored.isEmpty() || stored == nameOf(MessageDeliveryStatus::sending)) {
    _outbox.setOutboundDelivery(messageId, MessageDeliveryStatus::sent);
  }
}

void ChatInbound::_acknowledgeIncomingDelivered(const QString& chatId, const Json& message) {
  const QString sender = textOr(message, "senderUserId", QString());
  const QString messageId = textOr(message, "id", QString());
  const QString me = _s.ownId();
  if (sender.isEmpty() || sender == me || messageId.isEmpty()) return;
  if (serverDeliveredTo(message, me)) return;
  // Nothing of a blocked chat's other side is shown, and nothing goes back.
  if (_directory.isBlocked(chatId)) return;
  // Sent in the background: nothing local waits for it, and a catch-up of
  // many messages would otherwise wait for one round trip per message.
  _queueDeliveredReport(chatId, messageId);
}

void ChatInbound::_queueDeliveredReport(const QString& chatId, const QString& messageId) {
  // A message merged twice in a short while (read again once its session
  // was found) is reported once.
  const QString key = chatId + QChar(0) + messageId;
  if (_reported.contains(key)) return;
  _reported.insert(key, ++_reportsQueued);
  _reportedOrder.append({key, _reportsQueued});
  while (_reportedOrder.size() > maxRememberedReports) {
    const QPair<QString, quint64> oldest = _reportedOrder.takeFirst();
    // A report queued again after a failure is remembered from then on.
    if (_reported.value(oldest.first) == oldest.second) _reported.remove(oldest.first);
  }
  _deliveredReports.append({chatId, messageId});
  if (_deliveredSenders >= maxDeliveredReportRuns) return;
  ++_deliveredSenders;
  auto send = [](ChatInbound* self, Lifetime::Guard alive) -> QCoro::Task<> {
    DetachedRun run(self->_s.detachedRuns);
    // The account's token is read once for a run of reports (each read is a
    // secure-store transaction), and again after a failed report or when the
    // account's work was ended or switched meanwhile: a report never goes
    // out under another account's token.
    std::optional<QString> token;
    quint64 tokenAccount = 0;
    while (alive.alive() && !self->_deliveredReports.isEmpty()) {
      // The reports queued so far go out as one run: the requests are
      // written and answered on the API client's line thread, and this
      // thread sees the run's outcomes together.
      QList<QPair<QString, QString>> reports;
      while (!self->_deliveredReports.isEmpty() && reports.size() < maxReportsPerRun) {
        QPair<QString, QString> report = self->_deliveredReports.takeFirst();
        // Blocked since it was queued (or since it failed): nothing goes back.
        if (!self->_directory.isBlocked(report.first)) reports.append(std::move(report));
      }
      if (reports.isEmpty()) continue;
      std::vector<std::exception_ptr> outcomes;
      try {
        if (!token || tokenAccount != self->_reportsAccount) {
          tokenAccount = self->_reportsAccount;
          token = co_await self->_auth.readAccessToken();
          if (!alive) co_return;
          if (token && token->isEmpty()) token.reset();
        }
        // Signed out: nobody to report for.
        if (!token || tokenAccount != self->_reportsAccount) continue;
        const QString status = QStringLiteral("delivered");
        outcomes = co_await self->_api.updateMessagesStatus(reports, status, token);
        if (!alive) co_return;
      } catch (const std::exception&) {
        if (!alive) co_return;
        outcomes.assign(reports.size(), std::current_exception());
      }
      for (qsizetype i = 0; i < reports.size(); ++i) {
        const QPair<QString, QString>& report = reports[i];
        const std::exception_ptr failure =
            i < qsizetype(outcomes.size()) ? outcomes[i] : std::exception_ptr();
        if (!failure) {
          // The server answers again: what failed before goes after this.
          if (tokenAccount == self->_reportsAccount) self->_retryFailedReports();
          continue;
        }
        try {
          std::rethrow_exception(failure);
        } catch (const ApiException& refused) {
          // A refusal of the report itself (the message is gone) is final;
          // a server that could not take it now gets it again.
          const int status = refused.statusCode();
          const bool gone = status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
          if (tokenAccount == self->_reportsAccount) {
            self->_reported.remove(report.first + QChar(0) + report.second);
            if (!gone) self->_keepFailedReport(report);
          }
        } catch (const std::exception&) {
          logCaughtDebug(lumexChatsLog(), "report a message status", std::current_exception());
          // Sent again with the next request that succeeds, or within a minute.
          if (tokenAccount == self->_reportsAccount) {
            self->_reported.remove(report.first + QChar(0) + report.second);
            self->_keepFailedReport(report);
          }
        }
        token.reset();
      }
    }
    if (alive.alive()) --self->_deliveredSenders;
  };
  fireAndForget(lumexChatsLog(), "report delivery", send(this, _s.lifetime.guard()));
}

void ChatInbound::_keepFailedReport(const QPair<QString, QString>& report) {
  if (!_failedReports.contains(report)) _failedReports.append(report);
  while (_failedReports.size() > maxRememberedReports) _failedReports.removeFirst();
  if (_failedReportsTimer) return;
  _failedReportsTimer = _clock.startTimer(failedReportRetryDelay, this, [this] {
    _failedReportsTimer.reset();
    _retryFailedReports();
  });
}

void ChatInbound::_retryFailedReports() {
  if (_failedReports.isEmpty()) return;
  _failedReportsTimer.reset();
  _lastReportRetryAt = _clock.nowMillis();
  const QList<QPair<QString, QString>> failed = std::exchange(_failedReports, {});
  for (const QPair<QString, QString>& report : failed) {
    if (!_directory.isBlocked(report.first)) _queueDeliveredReport(report.first, report.second);
  }
}

void ChatInbound::_retryFailedReportsAfterMerge() {
  // A catch-up merges many messages in a row: the failed reports go again
  // once for a run of them, not once per message, while the server still
  // refuses them.
  if (_lastReportRetryAt >= 0 &&
      _clock.nowMillis() - _lastReportRetryAt < qint64(mergeReportRetrySpacing.count()))
    return;
  _retryFailedReports();
}

// ---- Reactions ----

std::optional<ChatInbound::ServerReactions> ChatInbound::serverReactionsOf(const QString& chatId,
                                                                           const Json& message) {
  const Json* reactions = member(message, "reactions");
  if (chatId.isEmpty() || !reactions) return std::nullopt;
  const QString messageId = messageIdOf(message);
  if (messageId.isEmpty()) return std::nullopt;
  return ServerReactions{messageId, parseApiReactions(*reactions)};
}

QCoro::Task<> ChatInbound::applyServerReactions(QString chatId, Json message) {
  std::optional<ServerReactions> reactions = serverReactionsOf(chatId, message);
  if (!reactions) co_return;
  co_await _applyReactions(chatId, std::move(*reactions));
}

QCoro::Task<> ChatInbound::_applyReactions(QString chatId, ServerReactions reactions) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QString messageId = reactions.messageId;
  const ReactionMap server = reactions.reactions;
  try {
    const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
    if (!alive) co_return;
    if (!row || row->ciphertext.isEmpty() || row->isDeletedForAll ||
        row->senderId == ChatsSharedState::systemSenderId)
      co_return;
    // Still as the server sent it: the merge that stored it could not read
    // it just now, and a second try here would not either. It takes the
    // server's reactions when it is merged again once readable. A payload
    // under any other name never reads at all.
    if (StoredCryptoPayload::tryParse(row->ciphertext)) co_return;
    // A copy the merge sealed moments ago is known without opening it again.
    QString plaintext;
    if (std::optional<QString> known =
            _crypto.chatCrypto().rememberedPlaintext(chatId, messageId, row->ciphertext)) {
      plaintext = *known;
    } else {
      plaintext = co_await _reader.decryptRow(*row);
      if (!alive) co_return;
    }
    if (plaintext.startsWith(QLatin1String("[system]"))) co_return;
    // Most messages: none on the server, none in the text.
    if (server.isEmpty() && MessageEnvelopeCodec::surelyWithoutReactions(plaintext)) co_return;
    ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    if (sameMessageReactions(envelope.reactions, server)) co_return;
    envelope.reactions = server;
    const QString encoded = MessageEnvelopeCodec::encodeV1(envelope);
    co_await _reader.persistLocalPlainEnvelope(chatId, encoded, messageId);
  } catch (...) {
    // A message that cannot be read keeps its stored reactions.
    logCaught(lumexChatsLog(), "apply reactions", std::current_exception());
  }
}

// ---- Read marks ----

QCoro::Task<> ChatInbound::markChatAsRead(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  _s.unreadCounts.insert(chatId, 0);
  _s.notifyChatListChanged();

  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  if (!_s.cachedUserId) co_await _directory.refreshUserIdCache();
  if (!alive) co_return;
  // Nothing of a blocked chat's other side is shown: none of it is read.
  if (_directory.isBlocked(chatId)) co_return;
  // The read time is the newest incoming message's, a server time: this
  // computer's clock may run ahead of the server's, and a read time taken
  // from it would mark messages that have not arrived yet as read.
  LocalRowFilter incoming;
  incoming.excludedSenders = {_s.ownId(), ChatsSharedState::meId, ChatsSharedState::systemSenderId};
  const std::optional<LocalMessageRecord> newestRow = co_await _localDb.newestChatMessage(chatId, incoming);
  if (!alive) co_return;
  const qint64 newest = newestRow ? newestRow->createdAtMillis : 0;
  const qint64 readAt = std::max(newest, _s.meta.lastReadAt.valueOr(chatId, 0));
  if (readAt > _s.meta.lastReadAt.valueOr(chatId, 0)) {
    _s.meta.lastReadAt.insert(chatId, readAt);
    _s.persistMeta();
  }
  _s.unreadCounts.insert(chatId, 0);
  _s.notifyChatListChanged();
  // The other side of a blocked chat hears nothing of what is read.
  if (readAt > 0 && !_directory.isBlocked(chatId)) _notifyServerLatestPeerRead(chatId, readAt);
}

void ChatInbound::_notifyServerLatestPeerRead(const QString& chatId, qint64 readAtMillis) {
  auto report = [](ChatInbound* self, QString chat, qint64 readAt) -> QCoro::Task<> {
    const Lifetime::Guard alive = self->_s.lifetime.guard();
    DetachedRun run(self->_s.detachedRuns);
    try {
      const bool signedIn = co_await self->_auth.isLoggedIn();
      if (!alive || !signedIn) co_return;
      // The latest message from the peer up to the read time.
      LocalRowFilter incoming;
      incoming.excludedSenders = {self->_s.ownId(), ChatsSharedState::systemSenderId};
      incoming.notAfterMillis = readAt;
      const std::optional<LocalMessageRecord> latest =
          co_await self->_localDb.newestChatMessage(chat, incoming);
      if (!alive || !latest) co_return;
      const QString status = QStringLiteral("read");
      const QString messageId = latest->id;
      co_await self->_api.updateMessageStatus(chat, messageId, status);
    } catch (...) {
      // The local read mark stands; the peer learns at the next read.
      logCaught(lumexChatsLog(), "report read mark", std::current_exception());
    }
  };
  fireAndForget(lumexChatsLog(), "report read", report(this, chatId, readAtMillis));
}

QCoro::Task<QStringList> ChatInbound::listUnreadIncomingMessageIds(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return QStringList();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return QStringList();
  if (_directory.isBlocked(chatId)) co_return QStringList();
  const qint64 lastRead = _s.meta.lastReadAt.valueOr(chatId, 0);
  QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesAfter(chatId, lastRead);
  if (!alive) co_return QStringList();
  // A read mark moved back meanwhile may reach past the rows read.
  const qint64 nowRead = _s.meta.lastReadAt.valueOr(chatId, 0);
  if (nowRead < lastRead) rows = co_await _localDb.listChatMessagesAfter(chatId, nowRead);
  if (!alive) co_return QStringList();
  QList<LocalMessageRecord> unread = _s.unreadIncomingRows(chatId, rows);
  std::stable_sort(unread.begin(), unread.end(),
                   [](const LocalMessageRecord& a, const LocalMessageRecord& b) {
                     return a.createdAtMillis < b.createdAtMillis;
                   });
  QStringList ids;
  for (const LocalMessageRecord& row : unread) ids.append(row.id);
  co_return ids;
}

void ChatInbound::setForegroundChat(std::optional<QString> chatId) {
  _s.foregroundChatId = chatId;
  if (chatId && !chatId->isEmpty()) {
    _s.unreadCounts.insert(*chatId, 0);
    _s.notifyChatListChanged();
  }
}

// ---- When messages were fetched ----

QCoro::Task<bool> ChatInbound::needsRemoteMessageSync(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return false;
  // A fetch of the chat failed or never finished: the sync engine marked it.
  const ChatSyncMark mark = co_await _localDb.chatSyncMark(chatId);
  if (!alive) co_return false;
  if (mark.needsCatchUp) co_return true;
  if (mark.completeThroughMillis > 0) {
    // A message of others newer than the chat is known whole through came
    // alone, by its id: one before it whose notice was lost is fetched now.
    LocalRowFilter others;
    others.excludedSenders = {_s.ownId(), ChatsSharedState::meId, ChatsSharedState::systemSenderId};
    const std::optional<LocalMessageRecord> newest = co_await _localDb.newestChatMessage(chatId, others);
    if (!alive) co_return false;
    if (newest && newest->createdAtMillis > mark.completeThroughMillis) co_return true;
  }
  const std::optional<qint64> last = _s.meta.lastMessagesSyncAt.contains(chatId)
                                         ? std::optional<qint64>(_s.meta.lastMessagesSyncAt.value(chatId))
                                         : std::nullopt;
  if (!last) {
    const qsizetype count = co_await _localDb.countChatMessages(chatId);
    co_return count == 0;
  }
  co_return _clock.nowMillis() - *last > messageSyncMaxAgeMillis;
}

QCoro::Task<std::optional<QDateTime>> ChatInbound::messageSyncSinceCursor(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return std::nullopt;
  const std::optional<LocalMessageRecord> newest =
      co_await _localDb.newestChatMessage(chatId, LocalRowFilter());
  if (!newest) co_return std::nullopt;
  const QDateTime cursor = QDateTime::fromMSecsSinceEpoch(newest->createdAtMillis, Qt::UTC);
  co_return cursor;
}

QCoro::Task<> ChatInbound::markMessagesSynced(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  _s.meta.lastMessagesSyncAt.insert(chatId, _clock.nowMillis());
  _s.persistMeta();
  auto fill = [](ChatInbound* self, QString chat) -> QCoro::Task<> {
    DetachedRun run(self->_s.detachedRuns);
    // Entries still missing after a failure are filled by the next backfill.
    co_await self->_reader.backfillSearchIndexAfterMerge(chat);
  };
  fireAndForget(lumexChatsLog(), "backfill chat search index", fill(this, chatId));
}

// ---- Realtime events ----

QCoro::Task<> ChatInbound::applyChatClearedFromRemote(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _localDb.clearChatMessages(chatId);
  if (!alive) co_return;
  _reader.invalidateDecryptCacheForChat(chatId);
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive) co_return;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id != chatId) continue;
    LocalChatRecord cleared = chat;
    cleared.lastMessagePreview.reset();
    cleared.updatedAtMillis = _clock.nowMillis();
    co_await _localDb.upsertChat(cleared);
    if (!alive) co_return;
    // The row shows what is left (a newer call, or nothing) and no count.
    co_await _previews.refreshChatLastMessagePreview(chatId);
    if (!alive) co_return;
    _s.unreadCounts.remove(chatId);
    _s.notifyChatListChanged();
    co_return;
  }
}

QCoro::Task<> ChatInbound::applyMessageDeletedForAll(QString chatId, QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  if (chatId.isEmpty() || messageId.isEmpty()) co_return;
  co_await _localDb.deleteMessageForAll(chatId, messageId);
  if (!alive) co_return;
  _s.dropPinOf(chatId, messageId);
  _reader.invalidateDecryptCacheForMessage(chatId, messageId);
  co_await _previews.refreshChatLastMessagePreview(chatId);
  if (!alive) co_return;
  // A message that is gone is no longer unread (a sign-in code removes
  // itself once used).
  _s.unreadCounts.remove(chatId);
  co_await _listing.unreadCountForChat(chatId);
  if (!alive) co_return;
  _s.notifyChatListChanged();
}

QCoro::Task<> ChatInbound::applyMessageStatusChanged(Json payload) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QString messageId = textOr(payload, "messageId", QString());
  const QString status = textOr(payload, "status", QString());
  if (messageId.isEmpty()) co_return;
  std::optional<MessageDeliveryStatus> next;
  if (status == QLatin1String("read")) next = MessageDeliveryStatus::read;
  if (status == QLatin1String("delivered")) next = MessageDeliveryStatus::delivered;
  if (!next) co_return;
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  _outbox.setOutboundDelivery(messageId, *next);
}

void ChatInbound::applyPeerTyping(const QString& chatId, bool isTyping, qint64 timeoutMs) {
  _typingTimers.erase(chatId);
  if (isTyping) {
    _typingChatIds.insert(chatId);
    const qint64 clamped = std::clamp(timeoutMs, typingMinMillis, typingMaxMillis);
    _typingTimers[chatId] = _clock.startTimer(std::chrono::milliseconds(clamped), this, [this, chatId] {
      _typingChatIds.remove(chatId);
      // Erasing destroys the handle of the timer now running; that is the
      // last use of it.
      _typingTimers.erase(chatId);
      emit peerTypingChanged(chatId);
    });
  } else {
    _typingChatIds.remove(chatId);
  }
  emit peerTypingChanged(chatId);
}

void ChatInbound::applyPeerPresence(const QString& chatId, bool isOnline, std::optional<QDateTime> lastSeen) {
  if (isOnline) {
    _onlineChatIds.insert(chatId);
  } else {
    _onlineChatIds.remove(chatId);
  }
  if (lastSeen) {
    _lastSeenByChat.insert(chatId, *lastSeen);
  } else if (!isOnline) {
    _lastSeenByChat.remove(chatId);
  }
}

QCoro::Task<> ChatInbound::refreshPeerPresence(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  if (!peer) co_return;
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn || !alive) co_return;
    const QString peerId = *peer;
    const Json presence = co_await _api.fetchUserPresence(peerId);
    if (!alive) co_return;
    std::optional<QDateTime> lastSeen;
    if (const Json* at = member(presence, "lastSeenAt"); at && at->is_string()) {
      lastSeen = parseUtcIso(stringValue(*at));
    }
    applyPeerPresence(chatId, isTrue(presence, "isOnline"), lastSeen);
  } catch (...) {
    // The screen keeps showing what it knew.
    logCaught(lumexChatsLog(), "refresh chat state", std::current_exception());
  }
}

QCoro::Task<> ChatInbound::reportTyping(QString chatId, bool isTyping) {
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn) co_return;
    const qint64 now = _clock.nowMicros();
    if (_lastTypingChatId == chatId && _lastTypingState == isTyping && _lastTypingSentAt &&
        now - *_lastTypingSentAt < 2'000'000) {
      co_return;
    }
    co_await _api.reportTyping(chatId, isTyping);
    _lastTypingChatId = chatId;
    _lastTypingState = isTyping;
    _lastTypingSentAt = now;
  } catch (...) {
    // The next call tries again: the last report stays as it was.
    logCaught(lumexChatsLog(), "report last read", std::current_exception());
  }
}

std::optional<QDateTime> ChatInbound::lastSeen(const QString& chatId) const {
  if (_onlineChatIds.contains(chatId)) return std::nullopt;
  auto it = _lastSeenByChat.constFind(chatId);
  if (it == _lastSeenByChat.constEnd()) return std::nullopt;
  return *it;
}

QCoro::Task<int> ChatInbound::repairInboundDecryption(std::optional<QString> chatId,
                                                      std::optional<QString> peerUserId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  QStringList chatIds;
  if (chatId && !chatId->isEmpty()) {
    chatIds.append(*chatId);
  } else {
    const QList<LocalChatRecord> chats = co_await _localDb.listChats();
    for (const LocalChatRecord& chat : chats) {
      const bool direct = !_s.isGroupChat(chat.id) && !_s.isChannelChat(chat.id);
      if (peerUserId && direct && _s.meta.peerUserId.valueOr(chat.id, QString()) != *peerUserId) continue;
      chatIds.append(chat.id);
    }
  }

  int total = 0;
  for (const QString& id : chatIds) {
    if (!alive) co_return total;
    if (!_s.isGroupChat(id) && !_s.isChannelChat(id)) co_await _directory.ensureDirectChatPeerResolved(id);
    const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(id);
    int changed = 0;
    for (const LocalMessageRecord& row : rows) {
      if (!alive) co_return total + changed;
      if (_s.isOwn(row.senderId) || !isProductionStoredPayload(row.ciphertext)) continue;
      try {
        const QString local = co_await _crypto.normalizeInboundStoredCiphertext(row.chatId, row.id,
                                                                                row.senderId, row.ciphertext);
        if (!alive || local == row.ciphertext) continue;
        co_await _localDb.updateMessageCiphertext(row.chatId, row.id, local);
        _reader.invalidateDecryptCacheForMessage(row.chatId, row.id);
        ++changed;
      } catch (...) {
        // This row stays as it was; the next repair tries it again.
        logCaught(lumexChatsLog(), "repair stored message", std::current_exception());
      }
    }
    if (changed > 0) {
      try {
        co_await _previews.refreshChatLastMessagePreview(id);
      } catch (...) {
        // The listing refreshes the preview later.
        logCaught(lumexChatsLog(), "refresh preview after repair", std::current_exception());
      }
    }
    total += changed;
  }
  co_return total;
}

QCoro::Task<> ChatInbound::persistDecryptedMessagesLocally() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QHash<QString, QString> snapshot = _reader.decryptedSnapshot();
  for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
    if (!alive) co_return;
    try {
      const QStringList pieces = it.key().split(QChar(0));
      if (pieces.size() < 3) continue;
      const QString chatId = pieces[0];
      const QString messageId = pieces[1];
      const QString cachedCiphertext = pieces.mid(2).join(QChar(0));
      const QString plaintext = it.value();
      if (plaintext.isEmpty() || StoredCryptoPayload::tryParse(plaintext) ||
          ChatCryptoService::looksLikeLocalPayload(plaintext)) {
        continue;
      }
      const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
      if (!alive) co_return;
      if (!row || row->ciphertext.isEmpty() || ChatCryptoService::looksLikeLocalPayload(row->ciphertext))
        continue;
      if (row->ciphertext != cachedCiphertext && !isProductionStoredPayload(row->ciphertext)) continue;
      const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
      if (!alive) co_return;
      co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
      _reader.invalidateDecryptCacheForMessage(chatId, messageId);
    } catch (...) {
      // One message that fails keeps its wire form; the others go on.
      logCaught(lumexChatsLog(), "convert message to local form", std::current_exception());
    }
  }
  if (!alive) co_return;
  try {
    co_await repairInboundDecryption();
  } catch (...) {
    // Sign-out goes on regardless.
    logCaught(lumexChatsLog(), "convert messages before sign-out", std::current_exception());
  }
}

// ---- Account changes ----

void ChatInbound::forgetChat(const QString& chatId) {
  _typingTimers.erase(chatId);
  _typingChatIds.remove(chatId);
  _onlineChatIds.remove(chatId);
  _lastSeenByChat.remove(chatId);
}

void ChatInbound::endAccountWork() {
  ++_reportsAccount;
  _reported.clear();
  _reportedOrder.clear();
  _pagesMerging.clear();
  _mergedDuringPage.clear();
  _deliveredReports.clear();
  _deliveredSenders = 0;
  _failedReports.clear();
  _failedReportsTimer.reset();
}

void ChatInbound::resetForAccountSwitch() {
  _typingTimers.clear();
  _typingChatIds.clear();
  _onlineChatIds.clear();
  _lastSeenByChat.clear();
  // Reports of the previous account are not sent under the next one's name;
  // its messages are reported again when they are next merged there.
  _deliveredReports.clear();
  _failedReports.clear();
  _failedReportsTimer.reset();
  ++_reportsAccount;
  _reported.clear();
  _reportedOrder.clear();
  _lastTypingChatId.reset();
  _lastTypingState.reset();
  _lastTypingSentAt.reset();
}

}  // namespace lumex
