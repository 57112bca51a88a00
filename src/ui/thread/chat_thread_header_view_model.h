#pragma once
// What the chat thread's header does: the tap on the avatar and title (the
// peer's profile, or the group's or channel's settings), the in-chat search
// dialog, the voice and video call buttons and the "Ещё" menu (verify the
// contact, group or channel settings, clear the chat on this device). Works
// on the thread it belongs to; every step that waited goes on only while
// that thread is still open.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/shell/route_args.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

// One entry of the "Ещё" menu.
struct HeaderMenuEntry {
  Q_GADGET
  QML_VALUE_TYPE(headerMenuEntry)
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(QString subtitle MEMBER subtitle CONSTANT)
  Q_PROPERTY(QString icon MEMBER icon CONSTANT)
  Q_PROPERTY(QString value MEMBER value CONSTANT)

 public:
  QString text;
  // A second line, or "" for none.
  QString subtitle;
  // An icon name of the kit's table.
  QString icon;
  // "verify", "group_settings" or "clear".
  QString value;

  friend bool operator==(const HeaderMenuEntry&, const HeaderMenuEntry&) = default;
};

class ChatThreadHeaderViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lumex::ChatThreadViewModel* thread READ thread WRITE setThread NOTIFY threadChanged FINAL)
  // Set while the clear confirmation or the search dialog waits for its
  // answer; QML opens the dialog when it appears.
  Q_PROPERTY(lumex::PopupResult* clearAnswer READ clearAnswer NOTIFY clearAskedChanged FINAL)
  Q_PROPERTY(lumex::PopupResult* searchAnswer READ searchAnswer NOTIFY searchAskedChanged FINAL)
  // The text the search dialog's field starts with.
  Q_PROPERTY(QString searchStartText READ searchStartText NOTIFY searchAskedChanged FINAL)

 public:
  static const QString callsOnlyInDirectChats;
  static const QString verifyOnlyInDirectChats;
  static const QString historyCleared;

  explicit ChatThreadHeaderViewModel(QObject* parent = nullptr);
  ~ChatThreadHeaderViewModel() override;

  ChatThreadViewModel* thread() const { return _thread; }
  void setThread(ChatThreadViewModel* thread);
  PopupResult* clearAnswer() const { return _clearAnswer.get(); }
  PopupResult* searchAnswer() const { return _searchAnswer.get(); }
  QString searchStartText() const { return _searchStartText; }

  // The menu's entries in their order: verification for chats with one
  // person, the group's or channel's settings for those, clearing always.
  static QList<HeaderMenuEntry> menuFor(bool groupLike, bool channel, bool bot);
  // For QML, asked each time the menu opens: the entry of that value the
  // chat offers now, or an empty one.
  Q_INVOKABLE lumex::HeaderMenuEntry menuEntry(const QString& value) const;

  // The controls.
  Q_INVOKABLE void titleTapped();
  Q_INVOKABLE void searchTapped();
  Q_INVOKABLE void callTapped(bool video);
  Q_INVOKABLE void menuChosen(const QString& value);

  // The actions, awaitable by tests.
  QCoro::Task<> openPeerProfile();
  void openGroupSettings();
  void openVerifyContact();
  QCoro::Task<> clearChatHistory();
  QCoro::Task<> showChatSearchDialog();
  QCoro::Task<> startCall(bool video);

  // The argument records the actions push.
  GroupSettingsArgs groupSettingsArgs() const;
  UserProfileArgs userProfileArgs() const;
  // None when the chat has no known peer.
  std::optional<VerifyContactArgs> verifyContactArgs() const;

 signals:
  void threadChanged();
  void clearAskedChanged();
  void searchAskedChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);

 private:
  bool _shown() const { return _thread && _thread->isOpen(); }

  QPointer<ChatThreadViewModel> _thread;
  std::unique_ptr<PopupResult> _clearAnswer;
  std::unique_ptr<PopupResult> _searchAnswer;
  QString _searchStartText;
  Lifetime _lifetime;
};

}  // namespace lumex
