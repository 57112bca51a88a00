#pragma once
// The one way to open a chat: on the desktop a chat is never a route of its
// own; it becomes the selection that the home shell shows on the right.

#include <QObject>
#include <QQmlEngine>
#include <optional>

#include "ui/shell/route_args.h"

namespace lumex {

class AccountSession;
class AppRouter;

class OpenChat : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariant desktopSelection READ desktopSelectionValue NOTIFY desktopSelectionChanged)
  Q_PROPERTY(QString selectedChatId READ selectedChatId NOTIFY desktopSelectionChanged)

 public:
  static OpenChat& instance();
  static OpenChat* create(QQmlEngine*, QJSEngine*);

  const std::optional<ChatThreadArgs>& desktopSelection() const { return _selection; }
  QVariant desktopSelectionValue() const;
  QString selectedChatId() const { return _selection ? _selection->chatId : QString(); }

  // Selects the chat and returns `navigator`'s window to the home shell (with
  // none, only the selection changes). `replace` is accepted for callers that
  // come from a screen the chat replaces; the pop removes that screen anyway.
  static void open(AppRouter* navigator, const QString& chatId, const QString& title, bool replace = false);
  // Opens the chat at one of its messages, which the thread marks.
  static void openAtMessage(AppRouter* navigator, const QString& chatId, const QString& title,
                            const QString& messageId);
  static void openWithNavigator(AppRouter& navigator, const QString& chatId, bool focusComposer,
                                const QString& title);
  Q_INVOKABLE static void clearDesktopSelection();
  // A chat of one account is never shown after another becomes active.
  void watchAccount(AccountSession& account);

 signals:
  // Also when the same chat is selected again.
  void desktopSelectionChanged();

 private:
  explicit OpenChat(QObject* parent = nullptr);
  std::optional<ChatThreadArgs> _selection;
  QMetaObject::Connection _accountWatch;
};

}  // namespace lumex
