#pragma once
// The contacts screen's view state: the search text, the running sync and
// chat or call opening, and the popups it asks. The list itself belongs to
// the account: every redraw reads the saved contacts anew, keeps those that
// match the search, people in the app first, then by name.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "features/settings/domain/contact_entry.h"
#include "platform/lifetime.h"
#include "ui/contacts/contact_list_model.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class ContactsSource;

class ContactsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lumex::ContactListModel* rows READ rows CONSTANT)
  Q_PROPERTY(QString query READ query NOTIFY queryChanged)
  Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY contactsChanged)
  Q_PROPERTY(int inAppCount READ inAppCount NOTIFY contactsChanged)
  Q_PROPERTY(bool addAsked READ addAsked NOTIFY addChanged)
  Q_PROPERTY(lumex::PopupResult* addAnswer READ addAnswer NOTIFY addChanged)
  Q_PROPERTY(bool sheetAsked READ sheetAsked NOTIFY sheetChanged)
  Q_PROPERTY(lumex::PopupResult* sheetAnswer READ sheetAnswer NOTIFY sheetChanged)
  Q_PROPERTY(bool sheetInApp READ sheetInApp NOTIFY sheetChanged)
  Q_PROPERTY(bool sheetInvited READ sheetInvited NOTIFY sheetChanged)

 public:
  // Over the installed source.
  explicit ContactsViewModel(QObject* parent = nullptr);
  explicit ContactsViewModel(ContactsSource& source, QObject* parent = nullptr);
  ~ContactsViewModel() override;

  // Made by QML: the contacts port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override {}

  ContactListModel* rows() { return &_rows; }
  QString query() const { return _query; }
  bool syncing() const { return _syncing; }
  QString bannerText() const;
  int inAppCount() const { return _inAppCount; }
  bool addAsked() const { return _addAnswer != nullptr; }
  PopupResult* addAnswer() const { return _addAnswer.get(); }
  bool sheetAsked() const { return _sheetAnswer != nullptr; }
  PopupResult* sheetAnswer() const { return _sheetAnswer.get(); }
  bool sheetInApp() const { return _sheetContact.isInApp; }
  bool sheetInvited() const { return _sheetContact.inviteSentBySms; }

  // The search field's text on every change.
  Q_INVOKABLE void setQuery(const QString& text);
  // The title bar's refresh: not forced, with a result message.
  Q_INVOKABLE void refresh() { syncContacts(false, true); }
  // The banner's "Обновить": forced, with a result message.
  Q_INVOKABLE void refreshForced() { syncContacts(true, true); }
  // The floating button.
  Q_INVOKABLE void addContact() { askNewContact(); }
  // The row's own button: opens the chat, or invites.
  Q_INVOKABLE void rowAction(const QString& phone);
  // A tap on a row: the profile, for people in the app only.
  Q_INVOKABLE void tapRow(const QString& phone);
  Q_INVOKABLE void longPress(const QString& phone) { showActions(phone); }

  // What the actions run; tests await them.
  QCoro::Task<> syncContacts(bool force, bool withMessage);
  QCoro::Task<> askNewContact();
  QCoro::Task<> saveNewContact(QString name, QString phone);
  QCoro::Task<> showActions(QString phone);
  QCoro::Task<> invite(QString phone);
  QCoro::Task<> remove(QString phone);
  QCoro::Task<> openChat(QString phone);
  QCoro::Task<> startCall(QString phone);
  void openProfile(const QString& phone);

 signals:
  void queryChanged();
  void syncingChanged();
  void contactsChanged();
  void addChanged();
  void sheetChanged();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  // Lists the contacts of `source`, looking for them once when there are none.
  void _use(ContactsSource& source);
  enum class Opening { chat, call };
  QCoro::Task<> _open(QString phone, Opening what);
  std::optional<ContactEntry> _find(const QString& phone) const;
  void _setSyncing(bool syncing);
  // Reads the contacts anew and redraws the list.
  void _rebuild();

  ContactsSource* _source = nullptr;
  QString _query;
  bool _syncing = false;
  bool _opening = false;
  int _inAppCount = 0;
  ContactListModel _rows;
  std::unique_ptr<PopupResult> _addAnswer;
  std::unique_ptr<PopupResult> _sheetAnswer;
  ContactEntry _sheetContact;
  // Work that waited checks this: the screen may have closed meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
