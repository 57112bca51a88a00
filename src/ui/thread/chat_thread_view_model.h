#pragma once
// The view state of one open chat thread: the held messages and how they
// load (the latest page merged with call entries, older pages held, own
// messages still being sent and readable copies kept over placeholders),
// paging from the store and then the server with the view kept in place,
// the server sync on open and on notices, and the merges of synced and
// decrypted messages. What the page shows around the list is a part of its
// own, reached through a property: `header` (the chat's kind and presence),
// `search` (the in-chat search), `pinned` (the pinned banner) and `reading`
// (where the list is scrolled: the latest message, one message brought
// 18 % down, the oldest unread on open). Every step that waited goes on
// only while the thread is still open. QML binds `chatId`, `title` and
// `listView` and draws `messages`; opening starts when the component
// completes, closing when it goes.

#include <qcoro/qcorotask.h>

#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QStringList>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>

#include "base/text/foreign_text.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/domain/chat_message.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "ui/composer/chat_composer_thread.h"
#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_header_state.h"
#include "ui/thread/chat_thread_pinned.h"
#include "ui/thread/chat_thread_reading_position.h"
#include "ui/thread/chat_thread_search.h"

namespace lumex {

class ChatThreadSource;
class ChatThreadViewport;
class ListViewViewport;

class ChatThreadViewModel : public QObject, public QQmlParserStatus, public ChatComposerThread {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged FINAL)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged FINAL)
  // The title as the header draws it: a name someone chose, so an override
  // in it must not reverse what follows.
  Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY titleChanged FINAL)
  Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY embeddedChanged FINAL)
  // A message to open the thread at (a search hit): shown and marked.
  Q_PROPERTY(
      QString focusMessageId READ focusMessageId WRITE setFocusMessageId NOTIFY focusMessageIdChanged FINAL)
  // The ListView that shows `messages`; the view-model scrolls it.
  Q_PROPERTY(QQuickItem* listView READ listView WRITE setListView NOTIFY listViewChanged FINAL)
  Q_PROPERTY(lumex::ChatMessageListModel* messages READ messages CONSTANT FINAL)
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged FINAL)
  Q_PROPERTY(bool initialOpenInProgress READ initialOpenInProgress NOTIFY initialOpenInProgressChanged FINAL)
  Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY loadingOlderChanged FINAL)
  Q_PROPERTY(bool hasMoreOlder READ hasMoreOlder NOTIFY hasMoreOlderChanged FINAL)
  Q_PROPERTY(int heldCount READ heldCount NOTIFY countsChanged FINAL)
  Q_PROPERTY(int displayedCount READ displayedCount NOTIFY countsChanged FINAL)
  // The parts of the page around the list.
  Q_PROPERTY(lumex::ChatThreadHeaderState* header READ header CONSTANT FINAL)
  Q_PROPERTY(lumex::ChatThreadSearch* search READ search CONSTANT FINAL)
  Q_PROPERTY(lumex::ChatThreadPinned* pinned READ pinned CONSTANT FINAL)
  Q_PROPERTY(lumex::ChatThreadReadingPosition* reading READ reading CONSTANT FINAL)
  // Composer state: the message being replied to or edited, "" for none.
  Q_PROPERTY(QString replyToMessageId READ replyToMessageId NOTIFY replyEditChanged FINAL)
  Q_PROPERTY(QString editingMessageId READ editingMessageId NOTIFY replyEditChanged FINAL)

 public:
  static constexpr int pageSize = 50;
  static constexpr double pagingTopPixels = 160;
  static constexpr std::chrono::milliseconds syncDebounce{350};

  // Over the shell's chat thread source and the system clock.
  explicit ChatThreadViewModel(QObject* parent = nullptr);
  ChatThreadViewModel(ChatThreadSource& source, Clock& clock, QObject* parent = nullptr);
  ~ChatThreadViewModel() override;

  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  QString title() const { return _title; }
  QString shownTitle() const { return ForeignText::contained(_title); }
  void setTitle(const QString& title);
  QString focusMessageId() const { return _focusMessageId; }
  void setFocusMessageId(const QString& messageId);
  bool embedded() const { return _embedded; }
  void setEmbedded(bool embedded);
  QQuickItem* listView() const { return _listView; }
  void setListView(QQuickItem* view);
  // Tests drive a viewport of their own; not owned, nullptr for none.
  void setViewport(ChatThreadViewport* viewport);
  // The list's viewport, or nullptr while there is none.
  ChatThreadViewport* viewport() const { return _viewport; }

  ChatMessageListModel* messages() { return &_model; }
  bool isOpen() const { return _opened && !_closed; }
  bool initialOpenInProgress() const { return _initialOpenInProgress; }
  bool loadingOlder() const { return _loadingOlder; }
  bool hasMoreOlder() const { return _hasMoreOlder; }
  int heldCount() const { return int(_messages.size()); }
  int displayedCount() const { return int(_model.rows().size()); }
  ChatThreadHeaderState* header() { return &_header; }
  ChatThreadSearch* search() { return &_search; }
  ChatThreadPinned* pinned() { return &_pinned; }
  ChatThreadReadingPosition* reading() { return &_reading; }
  QString replyToMessageId() const { return _replyTo ? _replyTo->id : QString(); }
  QString editingMessageId() const { return _editing ? _editing->id : QString(); }

  // The view state as other code reads it.
  const QList<ChatMessage>& heldMessages() const { return _messages; }
  QList<ChatMessage> displayedMessages() const { return _search.filter(_messages); }
  bool holds(const QString& messageId) const { return _held(messageId).has_value(); }
  const std::optional<ChatMessage>& replyTo() const { return _replyTo; }
  const std::optional<ChatMessage>& editing() const { return _editing; }

  // QQmlParserStatus: opening starts once QML has set the properties.
  // Made by QML: the thread port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override { open(); }

  // Opening and closing; each runs once.
  Q_INVOKABLE void open();
  Q_INVOKABLE void close();

  // The list's scroll position moved (the viewport calls it).
  Q_INVOKABLE void onScrolled();
  Q_INVOKABLE void startReply(const QString& messageId);
  Q_INVOKABLE void startEdit(const QString& messageId);
  Q_INVOKABLE void clearReplyAndEdit() override;

  // A message shown at once on send, then its stored form; the view follows.
  void appendOrUpdateMessage(const ChatMessage& message) override;
  void removeMessageFromList(const QString& messageId);
  // A held message changed in place (an optimistic reaction); the view
  // does not move. A message not held is ignored.
  void replaceHeldMessage(const ChatMessage& message);
  // The chat's history was cleared on this device: nothing is held any more.
  void clearHeldMessages();
  // What this thread reads; the header's actions go through it too.
  ChatThreadSource& source() const { return *_source; }
  // After a vote, an edit, a reaction or a delete for everybody.
  QCoro::Task<> reloadMessagesByIds(QStringList messageIds) override;
  // The composer's view of the reply and edit state.
  std::optional<ChatMessage> composerReplyTo() const override { return _replyTo; }
  std::optional<ChatMessage> composerEditing() const override { return _editing; }

  // The steps, awaitable by tests.
  QCoro::Task<> loadMessages();
  QCoro::Task<> loadOlderMessages();
  QCoro::Task<> syncAndLoadMessages(bool forInitialOpen = false, bool force = false,
                                    bool skipLocalLoad = false);
  // Ends once the opening sequence (not its frame waits) is done.
  bool bootstrapRunning() const { return *_bootstrapRuns > 0; }

  // The day separator's text and whether a message opens a new day.
  static bool shouldShowDaySeparator(const ChatMessage& message, const ChatMessage* previous);
  static QDateTime shownTime(const ChatMessage& message);

 signals:
  void chatIdChanged();
  void titleChanged();
  void focusMessageIdChanged();
  void embeddedChanged();
  void listViewChanged();
  void openChanged();
  void initialOpenInProgressChanged();
  void loadingOlderChanged();
  void hasMoreOlderChanged();
  void countsChanged();
  void replyEditChanged();
  // The chat may have been blocked, unblocked or had its posting rights
  // changed: the composer reads them again.
  void postingStateChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);

 private:
  // Opening, loading, paging (the steps of the opening and the pages).
  QCoro::Task<> _bootstrapOpenWithUnreadFocus();
  QList<ChatMessage> _preferAlreadyDecrypted(QList<ChatMessage> list) const;
  void _updateHasMoreOlder();
  QCoro::Task<> _probeStoreForOlder();
  // Creation time of the oldest held message that is not a call entry.
  std::optional<QDateTime> _oldestPagedTime() const;
  QCoro::Task<> _prependOlderMessages(QStringList ids);

  // Live updates and scrolling.
  void _subscribe();
  QCoro::Task<> _applySyncedMessages(QStringList ids, bool follow);
  void _applyDecryptedMessages(const QList<ChatMessage>& batch);
  QCoro::Task<> _finishInitialOpenFocus(bool unreadFocusApplies);
  void _scheduleSyncAndLoad();

  // State changes.
  void _setMessages(QList<ChatMessage> messages);
  void _rebuildRows();
  // Older messages, none newer than the first held one, put in front of
  // the held ones: only their rows are made, and the row that was first
  // learns whether a day now starts at it. False, with nothing changed,
  // where the rows must all be made again instead (a search shows some
  // rows, the zone or the day changed, a row's edit window closed).
  bool _putInFront(const QList<ChatMessage>& older);
  // A message's row after a message of `previousDay` (none: the first
  // row), which then becomes this message's day.
  ChatThreadRow _rowFor(const ChatMessage& message, const QString& own, qint64 now,
                        std::optional<QDate>& previousDay);
  // Drops the kept local stamps when there are too many or the zone's
  // offset changed; true in the latter case.
  bool _dropLocalStampsIfStale(qsizetype shown);
  // A message's local day and "HH:mm" and its creation in milliseconds.
  // Working them out from a local time is slow and a page put in front
  // rebuilds every row, so they are kept by message while its times and
  // the zone's offset stay.
  struct LocalStamp {
    QDateTime shownAt;
    QDateTime createdAt;
    qint64 createdMillis = 0;
    QDate day;
    QString time;
  };
  const LocalStamp& _localStamp(const ChatMessage& message);
  void _setInitialOpenInProgress(bool value);
  void _setLoadingOlder(bool value);
  void _setHasMoreOlder(bool value);
  std::optional<ChatMessage> _held(const QString& messageId) const;
  // Where each held message stands in `_messages`, made again after it changes.
  const QHash<QString, qsizetype>& _heldIndex() const;
  static void _sortByCreation(QList<ChatMessage>& messages);
  QCoro::Task<> _followStoredTitle();

  ChatThreadSource* _source;
  Clock& _clock;
  QString _chatId;
  QString _title = QStringLiteral("Чат");
  bool _embedded = false;
  QPointer<QQuickItem> _listView;
  std::unique_ptr<ListViewViewport> _ownedViewport;
  ChatThreadViewport* _viewport = nullptr;

  bool _opened = false;
  bool _closed = false;
  bool _accountLeft = false;
  QList<ChatMessage> _messages;
  mutable std::optional<QHash<QString, qsizetype>> _heldAt;
  QHash<QString, LocalStamp> _localStamps;
  int _localStampsOffset = 0;
  // What the rows' time-dependent parts were worked out for: the local day
  // (the day labels) and the time; and the first time a shown row's edit
  // window closes.
  QDate _rowsDay;
  qint64 _rowsMillis = 0;
  qint64 _rowsEditClosesAt = std::numeric_limits<qint64>::max();
  bool _hasMoreOlder = false;
  bool _loadingOlder = false;
  QString _focusMessageId;
  bool _initialOpenInProgress = true;
  std::optional<ChatMessage> _replyTo;
  std::optional<ChatMessage> _editing;
  std::shared_ptr<int> _bootstrapRuns = std::make_shared<int>(0);
  std::unique_ptr<TimerHandle> _syncDebounce;
  QList<QMetaObject::Connection> _subscriptions;

  ChatMessageListModel _model;
  ChatThreadHeaderState _header{*this, _clock};
  ChatThreadSearch _search{*this};
  ChatThreadPinned _pinned{*this};
  ChatThreadReadingPosition _reading{*this};
  // Work that waited checks it: the thread may have closed meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
