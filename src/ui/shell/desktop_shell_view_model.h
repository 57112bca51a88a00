#pragma once
// The desktop home shell's decisions: the selected chat for the right pane,
// the rail's actions, the account button and sign-out.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/shell/route_args.h"

namespace lumex {

class DesktopShellViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  // The chat pane is keyed by this: it changes only for another chat.
  Q_PROPERTY(QString selectedChatId READ selectedChatId NOTIFY selectedChatIdChanged)
  Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectionChanged)
  Q_PROPERTY(bool selectedFocusComposer READ selectedFocusComposer NOTIFY selectionChanged)
  Q_PROPERTY(QString selectedFocusMessageId READ selectedFocusMessageId NOTIFY selectionChanged)
  Q_PROPERTY(QString accountName READ accountName NOTIFY accountChanged)
  Q_PROPERTY(QString accountTooltip READ accountTooltip NOTIFY accountChanged)
  Q_PROPERTY(QString accountAvatar READ accountAvatar NOTIFY accountChanged)
  Q_PROPERTY(bool signOutAsked READ signOutAsked NOTIFY signOutAskedChanged)
  Q_PROPERTY(lumex::PopupResult* signOutAnswer READ signOutAnswer NOTIFY signOutAskedChanged)

 public:
  explicit DesktopShellViewModel(QObject* parent = nullptr);
  ~DesktopShellViewModel() override;

  // Made by QML: follows the account of its engine.
  void classBegin() override;
  void componentComplete() override {}

  bool hasSelection() const { return _selection.has_value(); }
  QString selectedChatId() const { return _selection ? _selection->chatId : QString(); }
  QString selectedTitle() const { return _selection ? _selection->title : QString(); }
  bool selectedFocusComposer() const { return _selection && _selection->focusComposer; }
  QString selectedFocusMessageId() const { return _selection ? _selection->focusMessageId : QString(); }
  QString accountName() const;
  QString accountTooltip() const;
  QString accountAvatar() const;
  bool signOutAsked() const { return _signOutAnswer != nullptr; }
  PopupResult* signOutAnswer() const { return _signOutAnswer.get(); }

  // Escape: clears the selection when there is one; answers whether it did.
  Q_INVOKABLE bool escape();
  // intent: 0 direct, 1 group, 2 channel.
  Q_INVOKABLE void newChat(int intent);
  Q_INVOKABLE void openRoute(const QString& name);
  Q_INVOKABLE void openAccountSwitcher();
  // Asks "Выйти?"; QML shows the dialog while signOutAsked holds.
  Q_INVOKABLE void signOut();

 signals:
  void selectionChanged();
  void selectedChatIdChanged();
  void accountChanged();
  void signOutAskedChanged();
  void accountSwitcherRequested();

 private:
  QCoro::Task<> _logout();
  void _copySelection();

  std::optional<ChatThreadArgs> _selection;
  std::unique_ptr<PopupResult> _signOutAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
