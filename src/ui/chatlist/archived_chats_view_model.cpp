/*
 * Lists the archived chats as rows and lets one be opened or taken back out of the archive. The
 * source arrives through _use, which starts the first load and repeats it on every chatSynced.
 * Opening a chat and unarchiving one also end in load, so rows come from a fresh listing and are
 * not patched in place. The coroutines take a guard from _lifetime and check it after a wait,
 * since the screen may be gone by then.
 */
#include "ui/chatlist/archived_chats_view_model.h"

#include "ui/chatlist/chat_list_source.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

namespace lumex {

ArchivedChatsViewModel::ArchivedChatsViewModel(QObject* parent) : QObject(parent), _clock(Clock::system()) {}

ArchivedChatsViewModel::ArchivedChatsViewModel(ChatListSource& source, Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock) {
  _use(&source);
}

void ArchivedChatsViewModel::classBegin() { _use(ScreenContext::port(this, &ScreenContext::chatList)); }

void ArchivedChatsViewModel::_use(ChatListSource* source) {
  if (!source || _source) return;
  _source = source;
  load();
  connect(_source, &ChatListSource::chatSynced, this, [this] { load(); });
}

// Ending the lifetime turns the guards false, so a coroutine that resumes later leaves before it
// touches a member.
ArchivedChatsViewModel::~ArchivedChatsViewModel() { _lifetime.end(); }

QCoro::Task<> ArchivedChatsViewModel::load() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  const QList<ChatSummary> chats = co_await _source->listArchivedChats();
  if (!alive) co_return;
  const QDate today = _clock.nowUtc().toLocalTime().date();
  QList<ChatListRow> rows;
  rows.reserve(chats.size());
  for (const ChatSummary& chat : chats) {
    rows.append(ChatListModel::chatRow(chat, today, _source->peerUserIdForChat(chat.id), false));
  }
  _rows.setRows(std::move(rows));
  // Only the first load signals; later reloads swap the rows without a return to the loading
  // state.
  if (_loading) {
    _loading = false;
    emit loadingChanged();
  }
}

const ChatListRow* ArchivedChatsViewModel::_row(const QString& chatId) const {
  for (const ChatListRow& row : _rows.rows()) {
    if (row.chat.id == chatId) return &row;
  }
  return nullptr;
}

void ArchivedChatsViewModel::openChat(const QString& chatId) {
  if (const ChatListRow* row = _row(chatId)) _openChat(row->chat.id, row->chat.title);
}

// Id and title are taken by value: the row openChat found lives in _rows, and load replaces those.
QCoro::Task<> ArchivedChatsViewModel::_openChat(QString chatId, QString title) {
  const auto alive = _lifetime.guard();
  // Returns to the home shell, which closes this screen.
  OpenChat::open(AppRouter::of(this), chatId, title);
  if (!alive) co_return;
  co_await load();
}

void ArchivedChatsViewModel::longPress(const QString& chatId) { onChatLongPress(chatId); }

QCoro::Task<> ArchivedChatsViewModel::onChatLongPress(QString chatId) {
  // One sheet at a time; a chat that is no longer among the rows is ignored too.
  if (_sheetAnswer || !_row(chatId) || !_source) co_return;
  const auto alive = _lifetime.guard();
  ChatListSource& source = *_source;
  const QString id = chatId;
  const std::function<void()> notify = [this] { emit sheetChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, notify, alive);
  if (!alive) co_return;
  // Dismissing the sheet changes and reloads nothing.
  if (!answer || answer->toString() != QLatin1String("unarchive")) co_return;
  co_await source.toggleArchived(id);
  if (!alive) co_return;
  co_await load();
}

}  // namespace lumex
