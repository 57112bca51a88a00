#pragma once
// Where the reader is in a thread's list: following the latest message
// (stuck to the bottom) or held at one message (brought 18 % down and
// followed while rows around it change), the oldest unread message the
// thread opens at, the marked message a search hit opened, and the jumps
// between them. Jumps wait for the list's frames until the rows are built;
// a later jump supersedes an earlier one. Every step that waited goes on
// only while the thread is still open.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <functional>
#include <optional>

#include "platform/lifetime.h"

namespace lumex {

class ChatThreadViewModel;

class ChatThreadReadingPosition : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The reading position belongs to a chat thread")
  // The view follows the latest message.
  Q_PROPERTY(bool stickToBottom READ stickToBottom NOTIFY stickToBottomChanged FINAL)
  // The message a search hit opened the thread at, "" for none.
  Q_PROPERTY(QString markedMessageId READ markedMessageId NOTIFY markedMessageIdChanged FINAL)

 public:
  static constexpr double nearLatestPixels = 120;
  static constexpr int unreadFocusMaxPages = 40;
  static constexpr int latestJumpFrames = 3;
  // Jumps to the latest message go on past those three while the end still
  // moves (rows laid out with their real heights), up to this many frames.
  static constexpr int latestSettleFrames = 24;
  static constexpr int attachWaitFrames = 5;
  static constexpr int targetBuildFrames = 24;
  static constexpr double targetAlignment = 0.18;

  explicit ChatThreadReadingPosition(ChatThreadViewModel& thread);

  bool stickToBottom() const { return _stickToBottom; }
  QString markedMessageId() const { return _markedMessageId; }
  std::optional<QString> unreadFocusMessageId() const { return _unreadFocusMessageId; }
  std::optional<QString> scrollTargetMessageId() const { return _scrollTargetMessageId; }
  int scrollGeneration() const { return _scrollGeneration; }
  // New messages may move the view: the opening is over and no unread
  // focus waits to be shown.
  bool follows() const;

  Q_INVOKABLE void jumpToLatest() { scrollToLatest(); }
  Q_INVOKABLE void scrollToMessage(const QString& messageId);

  // Opening: the oldest unread message to open at, or the search hit the
  // thread was opened for (it takes the unread focus's place and is marked).
  void setUnreadFocus(const QString& messageId) { _unreadFocusMessageId = messageId; }
  void openAtFocus(const QString& messageId);
  // Pages back until the unread focus is held, then shows it, or the latest
  // message when it never comes. The focus is used up either way.
  QCoro::Task<> showUnreadFocus();
  // The opening goes to the latest message instead of the unread focus.
  void dropUnreadFocus();
  // Pages back until the message is held, then shows and marks it.
  QCoro::Task<> showFocusMessage(QString messageId);

  // The list moved under the reader's hand to `offset` of `extent`.
  void userScrolled(double offset, double extent);
  // Held rows changed in place (decrypted): the view stays on its target,
  // or at the latest message when it was there.
  void keepInPlace();
  void scrollToLatest();
  bool isNearLatest() const;
  // Runs `callback` after the list's next frame (a frame's time without a list).
  void afterNextFrame(std::function<void()> callback);

  // The thread closed: nothing that waited goes on.
  void end() { _lifetime.end(); }

 signals:
  void stickToBottomChanged();
  void markedMessageIdChanged();

 private:
  void _latestTry(int attempt, int generation);
  void _targetTry(int attempt, const QString& messageId);
  void _setMarked(const QString& messageId);
  void _setStickToBottom(bool value);

  ChatThreadViewModel& _thread;
  std::optional<QString> _unreadFocusMessageId;
  QString _markedMessageId;
  int _scrollGeneration = 0;
  // The maximum extent the last jump to the latest message left.
  double _latestExtent = -1;
  std::optional<QString> _scrollTargetMessageId;
  bool _stickToBottom = true;
  Lifetime _lifetime;
};

}  // namespace lumex
