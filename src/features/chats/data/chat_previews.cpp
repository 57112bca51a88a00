// The previews of chats: the rules that turn a message into a preview line,
// the background refresh of previews that are missing, placeholders or
// ciphertext, and the previews that notifications and calls use.

#include "features/chats/data/chat_previews.h"

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/stored_crypto_payload.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString syncingPlaceholder = QStringLiteral("Синхронизация…");
const QString hiddenPreview = QStringLiteral("Сообщение");

}  // namespace

ChatPreviews::ChatPreviews(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
                           LocalChatsDatabase& localDb, QObject* parent)
    : QObject(parent), _s(state), _directory(directory), _reader(reader), _localDb(localDb) {}

// Flattens the text to one line before measuring it, so line breaks and outer spaces do not decide
// whether it is cut. Lengths count UTF-16 units: a text of 120 is returned whole, one of 121
// becomes 120 units and an ellipsis.
QString ChatPreviews::clipPreview(const QString& text) {
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  flat = flat.trimmed();
  if (flat.size() <= 120) return flat;
  // Never split a surrogate pair: an emoji cut in half would show as a
  // broken character and is not valid text for the snapshot's JSON.
  qsizetype cut = 120;
  // With a high surrogate at index 119 the cut moves from 120 to 119, and the whole emoji is left
  // out.
  if (flat.at(cut - 1).isHighSurrogate()) --cut;
  return flat.left(cut) + QStringLiteral("…");
}

// The kind of media decides the line, so whatever follows the marker (a caption, a file name or a
// reference) does not reach the preview. Only a body without a marker or a contact is shown as
// text, clipped.
QString ChatPreviews::lastPreviewFromUserBody(const QString& body) {
  struct Marker {
    const char* prefix;
    const char* preview;
  };
  // "[media:video]" with its bracket is not the start of "[media:videoNote]".
  static const Marker markers[] = {
      {"[media:photos]", "Фото"},     {"[media:video]", "Видео"}, {"[media:document]", "Файл"},
      {"[media:voice]", "Голосовое"}, {"[media:audio]", "Аудио"}, {"[media:videoNote]", "Видеосообщение"},
  };
  for (const Marker& marker : markers) {
    if (body.startsWith(QLatin1String(marker.prefix))) return QString::fromUtf8(marker.preview);
  }
  if (body.contains(QLatin1String("\"contact\""))) return QStringLiteral("Контакт");
  return clipPreview(body);
}

// The marker includes its space: "[system] Hello" gives "Hello", while "[system]Hello" comes back
// unchanged.
QString ChatPreviews::withoutSystemMarker(const QString& text) {
  static const QString marker = QStringLiteral("[system] ");
  return text.startsWith(marker) ? text.mid(marker.size()) : text;
}

// Tests three stored forms, since a row's preview may hold any of them: the JSON payload by its
// first key, a local copy, and whatever the stored payload parser accepts.
bool ChatPreviews::isEncryptedPreviewLeak(const QString& text) {
  return text.startsWith(QLatin1String("{\"alg\":")) || ChatCryptoService::looksLikeLocalPayload(text) ||
         StoredCryptoPayload::tryParse(text).has_value();
}

bool ChatPreviews::needsPreviewRefresh(const std::optional<QString>& preview) {
  if (!preview || preview->isEmpty() || *preview == syncingPlaceholder) return true;
  return ChatPreviews::isEncryptedPreviewLeak(*preview);
}

// Notices are settled by their sender before any parsing, so a notice is never read as an
// envelope. A poll is tested before the body. Notices and poll questions are returned unclipped;
// only the body's text goes through clipPreview.
QString ChatPreviews::previewOfPlaintext(const QString& senderId, const QString& plaintext) const {
  if (senderId == ChatsSharedState::systemSenderId) return ChatPreviews::withoutSystemMarker(plaintext);
  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
  if (envelope.poll) return QStringLiteral("Опрос: ") + envelope.poll->question;
  // A contact card's body is empty: the card itself says what it is.
  if (envelope.contact && envelope.body.trimmed().isEmpty()) return QStringLiteral("Контакт");
  return ChatPreviews::lastPreviewFromUserBody(envelope.body);
}

// Both the list preview and the batch refresh take their newest row from here, so a blocked chat
// falls back to the newest message of the user or the system in both.
QCoro::Task<std::optional<LocalMessageRecord>> ChatPreviews::lastVisibleMessage(QString chatId) {
  LocalRowFilter visible;
  visible.visibleOnly = true;
  // A blocked chat shows nothing of the other side.
  if (_directory.isBlocked(chatId))
    visible.onlySenders = QStringList{_s.ownId(), ChatsSharedState::meId, ChatsSharedState::systemSenderId};
  std::optional<LocalMessageRecord> row = co_await _localDb.newestChatMessage(chatId, visible);
  co_return row;
}

QCoro::Task<std::optional<QString>> ChatPreviews::lastVisibleMessageId(QString chatId) {
  const std::optional<LocalMessageRecord> row = co_await lastVisibleMessage(chatId);
  if (!row) co_return std::nullopt;
  const QString id = row->id;
  co_return id;
}

void ChatPreviews::schedulePreviewRefresh(const QStringList& chatIds) {
  QStringList batch;
  for (const QString& chatId : chatIds) {
    if (_previewRefreshInFlight.contains(chatId)) continue;
    // Marked before the background run starts, so a second listing, or the same id twice in this
    // list, adds no second refresh.
    _previewRefreshInFlight.insert(chatId);
    batch.append(chatId);
  }
  if (batch.isEmpty()) return;
  fireAndForget(lumexChatsLog(), "refresh chat previews", _refreshPreviewsInBackground(batch));
}

QCoro::Task<> ChatPreviews::_refreshPreviewsInBackground(QStringList chatIds) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Runs however the batch ends, so its chats can be taken again.
  struct Release {
    ChatPreviews* self;
    Lifetime::Guard alive;
    QStringList ids;
    ~Release() {
      // Once the lifetime has ended, self may be gone, so the set is left alone.
      if (!alive) return;
      for (const QString& id : ids) self->_previewRefreshInFlight.remove(id);
    }
  } release{this, alive, chatIds};

  // Lets the listing that scheduled this run go on before any reading starts.
  co_await ChatsSharedState::yield();
  if (!alive) co_return;
  try {
    QList<LocalMessageRecord> localCopies;
    for (const QString& chatId : chatIds) {
      const std::optional<LocalMessageRecord> newest = co_await lastVisibleMessage(chatId);
      if (!alive) co_return;
      // Only sealed local copies are collected. A plain body needs no key, and the prefill passes
      // over server payloads, which decryptRowCached opens later.
      if (newest && ChatCryptoService::looksLikeLocalPayload(newest->ciphertext) &&
          !newest->ciphertext.startsWith(plainBodyPrefix)) {
        localCopies.append(*newest);
      }
    }
    if (!localCopies.isEmpty()) {
      try {
        co_await _reader.prefillDecryptCacheForRows(localCopies);
      } catch (const std::exception&) {
        // Each preview decrypts its own message below.
        logCaughtDebug(lumexChatsLog(), "prefill the previews' decrypt cache", std::current_exception());
      }
      if (!alive) co_return;
    }
    for (const QString& chatId : chatIds) {
      try {
        co_await refreshChatLastMessagePreview(chatId);
      } catch (...) {
        // The next chat is refreshed all the same; this one is tried again
        // at the next listing.
        logCaught(lumexChatsLog(), "refresh chat preview", std::current_exception());
      }
      if (!alive) co_return;
      // Reached after a failed or unchanged refresh as well, so a listener must not take the
      // signal as proof of a new preview.
      emit chatPreviewRefreshed(chatId);
      _s.notifyChatListChanged();
      co_await ChatsSharedState::yield();
      if (!alive) co_return;
    }
  } catch (...) {
    // Reading the store failed: the chats stay stale until the next listing.
    logCaught(lumexChatsLog(), "read stored previews", std::current_exception());
  }
}

// Reads the row, the newest message and the last call, picks the newer of the two, and writes the
// row only if no later reader has written it first. With neither a message nor a call, the preview
// is cleared and the row keeps its time. The peer of a direct chat is resolved first, because
// decrypting an own message may need the peer's id.
QCoro::Task<bool> ChatPreviews::refreshChatLastMessagePreview(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  if (!_s.isGroupChat(chatId) && !_s.isChannelChat(chatId))
    co_await _directory.ensureDirectChatPeerResolved(chatId);
  if (!alive) co_return false;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  std::optional<LocalChatRecord> record;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) record = chat;
  }
  if (!record || !alive) co_return false;

  // The turn is taken before the message is read. Taken later, a slow step holding an old message
  // could count as the newest reader and overwrite a fresher preview.
  const quint64 turn = _s.takePreviewTurn();
  const std::optional<LocalMessageRecord> newest = co_await lastVisibleMessage(chatId);
  if (!alive) co_return false;
  std::optional<QString> preview;
  qint64 updatedAt = record->updatedAtMillis;
  // A call newer than every message is the newest thing in the chat.
  const qint64 callAt = _s.meta.callPreviewAt.valueOr(chatId, 0);
  // A tie goes to the call: with a call at 2000 and a message at 2000 the call is shown, with a
  // message at 2001 the message is. A time of 0 means that no call is known.
  const bool callIsNewest = callAt > 0 && (!newest || callAt >= newest->createdAtMillis);
  std::optional<QString> source;
  if (callIsNewest) {
    preview = _s.meta.callPreviewText.valueOr(chatId, QString());
    updatedAt = callAt;
  } else if (newest) {
    try {
      const QString plaintext = co_await _reader.decryptRowCached(*newest);
      preview = previewOfPlaintext(newest->senderId, plaintext);
    } catch (const std::exception&) {
      logCaughtDebug(lumexChatsLog(), "decrypt a chat preview", std::current_exception());
      // The row still takes this message's time and id, so the chat keeps its place in the list
      // although the text cannot be shown.
      preview = hiddenPreview;
    }
    if (!alive) co_return false;
    updatedAt = newest->createdAtMillis;
    source = newest->id;
  }
  LocalChatRecord updated = *record;
  updated.lastMessagePreview = preview;
  updated.updatedAtMillis = updatedAt;
  // A step that read the chat after this one has written its row already.
  if (!_s.claimPreviewWrite(chatId, turn)) co_return false;
  // The source id tells previewForNotification which message the stored preview belongs to. A call
  // or an empty chat has none, and a stale id would present a call's text as that message's.
  if (source) {
    _s.meta.previewSourceMsgId.insert(chatId, *source);
  } else {
    _s.meta.previewSourceMsgId.remove(chatId);
  }
  co_await _localDb.upsertChat(updated);
  if (!alive) co_return false;
  _s.persistMeta();
  // The row is written even when nothing changed; the result only tells the caller whether it did.
  co_return updated != *record;
}

// Refuses texts that would tell the user nothing: empty ones, the app's own placeholders and raw
// payloads. Any text starting with a brace counts as a payload, so a message typed that way is
// refused too and the caller falls back.
bool ChatPreviews::_isUselessNotificationPreview(const std::optional<QString>& text) {
  if (!text) return true;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return true;
  if (trimmed == QStringLiteral("Синхронизация…") || trimmed == QStringLiteral("Сообщение") ||
      trimmed == QStringLiteral("Новое сообщение")) {
    return true;
  }
  return trimmed.startsWith(u'{') || text->contains(QLatin1String("\"ciphertext\"")) ||
         text->startsWith(QLatin1String("{\"alg\":"));
}

QCoro::Task<std::optional<QString>> ChatPreviews::_usableChatPreview(QString chatId) {
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  std::optional<QString> preview;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId && chat.lastMessagePreview) preview = chat.lastMessagePreview->trimmed();
  }
  if (_isUselessNotificationPreview(preview)) co_return std::nullopt;
  co_return preview;
}

QCoro::Task<std::optional<QString>> ChatPreviews::_previewFromStoredMessage(QString chatId,
                                                                            QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!row || row->ciphertext.isEmpty() || row->isDeletedForMe || row->isDeletedForAll)
    co_return std::nullopt;
  // Decrypted without the cache, so a preview for a notification neither fills the cache nor
  // starts search indexing. An unreadable row throws, and previewForNotification catches it.
  const QString plaintext = co_await _reader.decryptRow(*row);
  if (!alive) co_return std::nullopt;
  if (row->senderId == ChatsSharedState::systemSenderId) {
    const QString text = clipPreview(withoutSystemMarker(plaintext));
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
  }
  const std::optional<QString> text = previewOfPlaintext(row->senderId, plaintext).trimmed();
  if (_isUselessNotificationPreview(text)) co_return std::nullopt;
  co_return text;
}

// Tries the cheapest source first: the stored chat preview if it was built from this very message,
// then the message itself, then the chat preview whatever it was built from. An empty message id
// goes straight to the last. The result is empty when no source gives a usable text.
QCoro::Task<std::optional<QString>> ChatPreviews::previewForNotification(QString chatId, QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  std::optional<QString> chatPreview;
  try {
    co_await _directory.ensureMetaLoaded();
    if (!alive) co_return std::nullopt;
    chatPreview = co_await _usableChatPreview(chatId);
    if (!alive) co_return std::nullopt;
    if (!messageId.isEmpty() && chatPreview &&
        _s.meta.previewSourceMsgId.valueOr(chatId, QString()) == messageId) {
      co_return chatPreview;
    }
    if (!messageId.isEmpty()) {
      try {
        const std::optional<QString> fromMessage = co_await _previewFromStoredMessage(chatId, messageId);
        if (fromMessage) co_return fromMessage;
      } catch (const std::exception&) {
        // An unreadable message falls back to the chat's preview.
        logCaughtDebug(lumexChatsLog(), "preview a stored message", std::current_exception());
      }
    }
  } catch (const std::exception&) {
    // The notification shows its own fallback text.
    logCaughtDebug(lumexChatsLog(), "build a notification preview", std::current_exception());
  }
  co_return chatPreview;
}

// Records the call in the metadata and, separately, in the chat's row. The two can differ: a call
// at 4000 in a chat last updated at 5000 is remembered but leaves the row alone, and it shows up
// when a later rebuild finds no message newer than 4000. A chat that is not stored gets neither.
QCoro::Task<> ChatPreviews::applyCallPreview(QDateTime callTime, QString chatId, QString previewText) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return;
  const quint64 turn = _s.takePreviewTurn();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive) co_return;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id != chatId) continue;
    const qint64 callMillis = callTime.toMSecsSinceEpoch();
    // Remembered with the chat's state, so a later rebuild of the preview
    // from its messages (a catch-up, a restart, an account switch) keeps it.
    const qint64 knownAt = _s.meta.callPreviewAt.valueOr(chatId, 0);
    // An older call never replaces a newer one. The same call may come again with another text,
    // and then the new text wins.
    if (callMillis > knownAt ||
        (callMillis == knownAt && _s.meta.callPreviewText.valueOr(chatId, QString()) != previewText)) {
      _s.meta.callPreviewAt.insert(chatId, callMillis);
      _s.meta.callPreviewText.insert(chatId, previewText);
      _s.persistMeta();
    }
    if (callMillis < chat.updatedAtMillis) co_return;
    if (chat.updatedAtMillis == callMillis && chat.lastMessagePreview == previewText) co_return;
    LocalChatRecord updated = chat;
    updated.lastMessagePreview = previewText;
    updated.updatedAtMillis = callMillis;
    // Shares its turns with refreshChatLastMessagePreview, so a refresh that read the chat later
    // is not overwritten by this older view of the row.
    if (!_s.claimPreviewWrite(chatId, turn)) co_return;
    co_await _localDb.upsertChat(updated);
    if (!alive) co_return;
    // The preview is a call's now, so it must not be matched to a message any more.
    _s.meta.previewSourceMsgId.remove(chatId);
    _s.notifyChatListChanged();
    co_return;
  }
}

}  // namespace lumex
