#pragma once
// The chat list's view state: where rows come from and when they reload
// (the device snapshot, the quick listing, the enrichment in the background,
// the debounced preview reload), the archive overview, the stories strip, the
// search field with its debounced message search, and the row actions. The
// QML view only draws `rows` and calls the actions.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_search_hit.h"
#include "features/chats/domain/chat_summary.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "ui/chatlist/chat_list_model.h"
#include "ui/chatlist/story_strip_list_model.h"
#include "ui/kit/popup_result.h"
#include "ui/shell/story_source.h"

namespace lumex {

class AccountSession;
class ChatListSource;

class ChatListViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString selectedChatId READ selectedChatId WRITE setSelectedChatId NOTIFY selectedChatIdChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // Why the first listing failed; empty while rows are shown or loading.
  Q_PROPERTY(QString loadError READ loadError NOTIFY loadingChanged)
  Q_PROPERTY(QString query READ query NOTIFY queryChanged)
  Q_PROPERTY(bool searchingMessages READ searchingMessages NOTIFY searchingMessagesChanged)
  Q_PROPERTY(int archivedCount READ archivedCount NOTIFY archiveChanged)
  Q_PROPERTY(int archivedUnreadCount READ archivedUnreadCount NOTIFY archiveChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(lumex::ChatListModel* rows READ rows CONSTANT)
  Q_PROPERTY(lumex::StoryStripListModel* storyStrip READ storyStrip CONSTANT)
  Q_PROPERTY(bool sheetAsked READ sheetAsked NOTIFY sheetChanged)
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY sheetChanged)
  Q_PROPERTY(bool sheetPinned READ sheetPinned NOTIFY sheetChanged)
  Q_PROPERTY(bool sheetMuted READ sheetMuted NOTIFY sheetChanged)
  Q_PROPERTY(bool deleteAsked READ deleteAsked NOTIFY deleteChanged)
  Q_PROPERTY(lumex::PopupResult* deleteAnswer READ deleteAnswer NOTIFY deleteChanged)
  Q_PROPERTY(QString deleteText READ deleteText NOTIFY deleteChanged)

 public:
  static constexpr std::chrono::milliseconds previewReloadDelay{80};
  static constexpr std::chrono::milliseconds searchDelay{350};

  // The services of the shell (from classBegin on) and the system clock.
  explicit ChatListViewModel(QObject* parent = nullptr);
  ChatListViewModel(ChatListSource& source, StorySource& stories, AccountSession& account, Clock& clock,
                    QObject* parent = nullptr);
  ~ChatListViewModel() override;

  void classBegin() override;
  void componentComplete() override {}

  QString selectedChatId() const { return _selectedChatId; }
  void setSelectedChatId(const QString& chatId);
  bool loading() const { return _loading; }
  QString loadError() const { return _loadError; }
  QString query() const { return _query; }
  bool searchingMessages() const { return _searchingMessages; }
  int archivedCount() const { return _archivedCount; }
  int archivedUnreadCount() const { return int(_archivedUnreadCount); }
  bool refreshing() const { return _refreshRuns > 0; }
  ChatListModel* rows() { return &_rows; }
  StoryStripListModel* storyStrip() { return &_storyStrip; }
  bool sheetAsked() const { return _sheetAnswer != nullptr; }
  PopupResult* sheetAnswer() const { return _sheetAnswer.get(); }
  bool sheetPinned() const { return _sheetChat.isPinned; }
  bool sheetMuted() const { return _sheetChat.isMuted; }
  bool deleteAsked() const { return _deleteAnswer != nullptr; }
  PopupResult* deleteAnswer() const { return _deleteAnswer.get(); }
  QString deleteText() const;

  // The view state as the rows are built from it.
  const QList<ChatSummary>& chats() const { return _chats; }
  const QList<ChatSearchHit>& messageHits() const { return _messageHits; }
  const QList<StoryBucket>& storyBuckets() const { return _storyBuckets; }
  int loadGeneration() const { return _loadGeneration; }

  // The search field's text on every change ("" when cleared).
  Q_INVOKABLE void setQuery(const QString& text);
  // The pull-down gesture: a load with the full pull; `refreshing` holds
  // until it ends.
  Q_INVOKABLE void refresh();
  // "Повторить" after a failed first listing.
  Q_INVOKABLE void retryLoad();
  Q_INVOKABLE void openChat(const QString& chatId);
  // A tap on the row at `row` of `rows` when it is a message hit.
  Q_INVOKABLE void openHit(int row);
  Q_INVOKABLE void openArchive();
  // "direct", "group" or "channel" from the new-conversation menu.
  Q_INVOKABLE void openNewChat(const QString& value);
  Q_INVOKABLE void longPress(const QString& chatId);
  Q_INVOKABLE void openOwnStories();
  Q_INVOKABLE void openStoryBucket(int index);

  // The keyboard on the list. Rows that open something (a chat, the archive,
  // a message hit) take the current-row mark; titles and texts are skipped.
  // Where the mark goes when the list takes the focus: `current` if it may
  // hold it, else the selected chat, else the first chat, else the first
  // such row; -1 when there is none.
  Q_INVOKABLE int focusRow(int current) const;
  // The next row from `from` that may hold the mark, `step` 1 down or -1 up;
  // `from` itself at the end of the list.
  Q_INVOKABLE int stepRow(int from, int step) const;
  // Enter on the row at `row`: opens what a tap opens.
  Q_INVOKABLE void activateRow(int row);
  // Opens the chat after (`step` 1) or before (-1) the selected one in the
  // list's order; with none selected, the first or the last chat.
  Q_INVOKABLE void openAdjacentChat(int step);

  // What the actions run; tests await them.
  QCoro::Task<> loadChats(bool fullRemoteSync = false);
  QCoro::Task<> loadStories();
  QCoro::Task<> onChatLongPress(QString chatId);
  QCoro::Task<> showStoryBucket(int index);

 signals:
  void selectedChatIdChanged();
  void loadingChanged();
  void queryChanged();
  void searchingMessagesChanged();
  void archiveChanged();
  void refreshingChanged();
  void sheetChanged();
  void deleteChanged();

 private:
  // Starts listing over the services, once.
  void _use(ChatListSource* source, StorySource* stories, AccountSession* account);
  QCoro::Task<> _refreshRun();
  QCoro::Task<> _enrichChatsInBackground();
  QCoro::Task<> _refreshArchiveOverview();
  QCoro::Task<> _showStoredStories();
  void _setStoryBuckets(QList<StoryBucket> buckets);
  void _schedulePreviewReload();
  QCoro::Task<> _reloadChatPreviews();
  QCoro::Task<> _runMessageSearch(QString trimmedQuery);
  QCoro::Task<> _openChatAndReload(QString chatId, QString title, QString messageId = QString());
  QCoro::Task<> _pushAndReload(QString route, QVariant args);
  QCoro::Task<> _applyChatAction(QString action, ChatSummary chat);

  void _setChats(QList<ChatSummary> chats);
  void _setLoaded();
  void _setLoadError(const QString& text);
  void _setSearching(bool searching);
  void _rebuild();
  QList<ChatListRow> _sectionRows(const QList<ChatSummary>& visible) const;
  QList<ChatListRow> _searchRows(const QList<ChatSummary>& visible, const QString& trimmed) const;
  ChatListRow _chatRow(const ChatSummary& chat, QDate today, bool selectable) const;
  ChatListRow _archiveRow() const;

  ChatListSource* _source = nullptr;
  StorySource* _stories = nullptr;
  AccountSession* _account = nullptr;
  Clock& _clock;

  QString _selectedChatId;
  QList<ChatSummary> _chats;
  int _archivedCount = 0;
  qint64 _archivedUnreadCount = 0;
  QList<StoryBucket> _storyBuckets;
  QList<ChatSearchHit> _messageHits;
  bool _loading = true;
  QString _loadError;
  bool _searchingMessages = false;
  QString _query;
  int _loadGeneration = 0;
  // Preview reloads by the order they began, and the latest one shown.
  quint64 _previewReloads = 0;
  quint64 _previewReloadShown = 0;
  std::unique_ptr<TimerHandle> _searchDebounce;
  std::unique_ptr<TimerHandle> _previewReloadDebounce;
  std::unique_ptr<TimerHandle> _afterFirstFrame;
  // Fires when the first story in the strip expires.
  std::unique_ptr<TimerHandle> _storyExpiry;
  int _refreshRuns = 0;

  ChatSummary _sheetChat;
  std::unique_ptr<PopupResult> _sheetAnswer;
  std::unique_ptr<PopupResult> _deleteAnswer;

  ChatListModel _rows;
  StoryStripListModel _storyStrip;
  // Work that waited checks this: the screen may have closed meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
