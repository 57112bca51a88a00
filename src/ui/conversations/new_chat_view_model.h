#pragma once
// The new-chat screen's view state: the contacts who use the app (and, for
// a direct chat, the server's bots), the search over them, the members
// picked for a group, and the opening or creation of the chat, which then
// opens through OpenChat. Groups and channels are named on the set-up
// screens, pushed as pages that answer a GroupSetupResult.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QVariantList>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/settings/domain/contact_entry.h"
#include "platform/lifetime.h"
#include "ui/conversations/group_setup_result.h"
#include "ui/conversations/new_chat_list_model.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class NewChatSource;

// A bot as the list shows it, read from the server's record.
struct NewChatBot {
  // "id" when it is a text or a whole number, else empty.
  QString id;
  QString displayName;
  QString username;

  static NewChatBot fromServer(const Json& record);
  // "displayName", else "username", else `fallback`.
  QString title(const QString& fallback) const;
};

class NewChatViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // "direct", "group" or "channel"; set once, before start().
  Q_PROPERTY(QString intent READ intent WRITE setIntent NOTIFY intentChanged)
  Q_PROPERTY(bool isGroup READ isGroup NOTIFY intentChanged)
  Q_PROPERTY(bool isChannel READ isChannel NOTIFY intentChanged)
  Q_PROPERTY(QString screenTitle READ screenTitle NOTIFY intentChanged)
  Q_PROPERTY(QString hintText READ hintText NOTIFY intentChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(QString searchText READ searchText NOTIFY stateChanged)
  Q_PROPERTY(int body READ body NOTIFY stateChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
  Q_PROPERTY(QString selectionText READ selectionText NOTIFY stateChanged)
  Q_PROPERTY(QString continueText READ continueText NOTIFY stateChanged)
  Q_PROPERTY(lumex::NewChatListModel* rows READ rows CONSTANT)
  // No contact is shown: the screen offers to add one by number.
  Q_PROPERTY(bool offersAddContact READ offersAddContact NOTIFY stateChanged)
  // The new contact's dialog, answered {name, phone}, with what it starts
  // with: the search text as the number when it reads as one, else as the name.
  Q_PROPERTY(lumex::PopupResult* addContactAnswer READ addContactAnswer NOTIFY addContactChanged)
  Q_PROPERTY(QString addContactName READ addContactName NOTIFY addContactChanged)
  Q_PROPERTY(QString addContactPhone READ addContactPhone NOTIFY addContactChanged)

 public:
  // What fills the space under the search field.
  enum Body { Loading, Permission, Empty, List };
  Q_ENUM(Body)

  static inline const QString directTitle = QStringLiteral("Новый чат");
  static inline const QString groupTitle = QStringLiteral("Новая группа");
  static inline const QString directHint =
      QStringLiteral("Выберите контакт или бота и нажмите «Начать диалог».");
  static inline const QString groupHint =
      QStringLiteral("Выберите участников с Lumex (минимум 1 — вместе с вами будет 2 человека).");
  static inline const QString permissionText =
      QStringLiteral("Разрешите доступ к контактам в настройках телефона, чтобы видеть, кто уже в Lumex.");
  static inline const QString nobodyText = QStringLiteral(
      "Пока никого из контактов нет в Lumex.\nДобавьте номер в Контактах вручную или напишите человеку, "
      "который уже в приложении.");
  static inline const QString pickMemberText =
      QStringLiteral("Выберите хотя бы одного участника с приложением");
  static inline const QString groupFailedText =
      QStringLiteral("Не удалось создать группу. Попробуйте ещё раз.");
  static inline const QString channelFailedText =
      QStringLiteral("Не удалось создать канал. Попробуйте ещё раз.");
  // The server answers alike for a number nobody registered and for one
  // whose owner shows it only to people in their own contacts: neither is
  // called absent from the app.
  static inline const QString addedNotFoundText = QStringLiteral(
      "Контакт сохранён. Lumex пока не показывает этот номер: его ещё нет в приложении или владелец скрыл "
      "номер");
  // More bots than this are not listed (the server's list is outside input).
  static constexpr int maxBots = 500;

  // Over the installed source (a stand-in without contacts until the
  // registry installs one).
  explicit NewChatViewModel(QObject* parent = nullptr);
  NewChatViewModel(NewChatSource& source, QObject* parent = nullptr);
  ~NewChatViewModel() override;

  // Made by QML: the new-chat port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override {}

  QString intent() const { return _intent; }
  void setIntent(const QString& intent);
  bool isDirect() const { return _intent == QLatin1String("direct"); }
  bool isGroup() const { return _intent == QLatin1String("group"); }
  bool isChannel() const { return _intent == QLatin1String("channel"); }
  QString screenTitle() const { return isGroup() ? groupTitle : directTitle; }
  QString hintText() const { return isGroup() ? groupHint : directHint; }
  bool loading() const { return _loading; }
  bool busy() const { return _busy; }
  bool permissionGranted() const { return _permission; }
  QString searchText() const { return _searchText; }
  int body() const;
  QString emptyText() const;
  QString selectionText() const;
  QString continueText() const;
  NewChatListModel* rows() { return &_rows; }
  const QSet<QString>& selection() const { return _selection; }
  bool offersAddContact() const;
  PopupResult* addContactAnswer() const { return _addContactAnswer.get(); }
  QString addContactName() const { return _addContactName; }
  QString addContactPhone() const { return _addContactPhone; }

  // The derived lists as the rows are built from them.
  QList<ContactEntry> inAppContacts() const;
  QList<NewChatBot> filteredBots() const;
  QList<ContactEntry> selected() const;

  // Runs once the page is complete: the channel set-up on the next turn of
  // the event loop, otherwise the contacts.
  Q_INVOKABLE void start();
  Q_INVOKABLE void setSearchText(const QString& text);
  // The title bar's refresh.
  Q_INVOKABLE void refresh();
  // "Повторить" and "Обновить список".
  Q_INVOKABLE void retry();
  // A contact row's check box, by the row's key.
  Q_INVOKABLE void toggle(const QString& key);
  // "Начать диалог" on a contact or bot row, by the row's key.
  Q_INVOKABLE void startChat(const QString& key);
  // The group's bottom button.
  Q_INVOKABLE void continueToSetup();
  // "Добавить контакт" of the empty and no-match states.
  Q_INVOKABLE void addContact() { askNewContact(); }

  // What the actions run; tests await them.
  QCoro::Task<> loadContacts();
  QCoro::Task<> refreshContacts(bool force = false);
  QCoro::Task<> loadBots();
  QCoro::Task<> startDirectChat(ContactEntry contact);
  QCoro::Task<> startBotChat(NewChatBot bot);
  QCoro::Task<> continueGroup();
  QCoro::Task<> openChannelSetup();
  QCoro::Task<> askNewContact();
  QCoro::Task<> saveNewContact(QString name, QString phone);

 signals:
  void intentChanged();
  void stateChanged();
  void addContactChanged();
  // A contact was added: the search field empties so the list shows it.
  void searchResetRequested();

 private:
  // Pushes a set-up page and answers what it returned, or none when the
  // user went back.
  QCoro::Task<std::optional<GroupSetupResult>> _askSetup(QString route, QString screen,
                                                         QVariantMap properties);
  // Busy while `opening` runs, then opens the chat it answered under
  // `title`, or shows `failureText` of its failure; true after a failure
  // while the screen is still shown.
  QCoro::Task<bool> _waitAndOpen(QCoro::Task<QString> opening, QString title,
                                 QString (*failureText)(const std::exception&));
  // Pops this screen's route when it is on top.
  void _closeOwnScreen();
  void _setBusy(bool busy);
  void _rebuild();
  static QString _contactKey(const ContactEntry& contact, int occurrence);

  NewChatSource* _source;
  QString _intent = QStringLiteral("direct");
  QString _searchText;
  bool _started = false;
  bool _loading = true;
  bool _busy = false;
  bool _permission = true;
  bool _asking = false;
  QList<NewChatBot> _bots;
  QSet<QString> _selection;
  // What each shown row stands for, by key.
  QHash<QString, ContactEntry> _contactRows;
  QHash<QString, NewChatBot> _botRows;
  NewChatListModel _rows;
  std::unique_ptr<PopupResult> _addContactAnswer;
  QString _addContactName;
  QString _addContactPhone;
  Lifetime _lifetime;
};

}  // namespace lumex
