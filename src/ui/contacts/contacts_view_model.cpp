/*
 * Turns the account's saved contacts into searchable rows and runs the coroutines behind the
 * screen's buttons. Everything goes through the one `ContactsSource` bound in `_use`, and after a
 * change `_rebuild` reads that source again instead of patching single rows. Coroutines that wait
 * take a lifetime guard first and test it before they touch members again, since the view model
 * may have been destroyed meanwhile. Results and refusals reach the user through the `snack`
 * signal, while chats and profiles open through `AppRouter`.
 */
#include "ui/contacts/contacts_view_model.h"

#include <algorithm>

#include "core/errors/state_error.h"
#include "core/ui/chat_error_messages.h"
#include "platform/log.h"
#include "ui/contacts/contact_search.h"
#include "ui/contacts/contacts_log.h"
#include "ui/contacts/contacts_source.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

namespace lumex {

namespace {

// Until the registry installs the account's source: no contacts, and
// nothing to change them with.
class SignedOutContactsSource : public ContactsSource {
 public:
  static inline const QString signInText = QStringLiteral("Войдите в аккаунт, чтобы добавлять контакты");

  QList<ContactEntry> contacts() const override { return {}; }
  std::optional<QString> contactBookSourceName() const override { return std::nullopt; }
  QCoro::Task<int> syncContacts(bool) override { co_return 0; }
  QCoro::Task<std::optional<QString>> addContact(QString, QString) override {
    std::optional<QString> refusal = signInText;
    co_return refusal;
  }
  QCoro::Task<> removeContact(QString) override { co_return; }
  QCoro::Task<bool> inviteContact(QString) override { co_return false; }
  QCoro::Task<bool> isLoggedIn() override { co_return false; }
  QCoro::Task<bool> checkContactRegistered(QString) override { co_return false; }
  QCoro::Task<QString> openDirectChat(QString, QString) override {
    // The override above answers false, so this ends in the `StateError` and not in an empty chat
    // id that a caller could take for a real chat.
    const bool signedIn = co_await isLoggedIn();
    if (!signedIn) throw StateError(signInText);
    co_return QString();
  }
  QCoro::Task<> startCall(QString, QString) override {
    const bool signedIn = co_await isLoggedIn();
    if (!signedIn) throw StateError(signInText);
  }
};

ContactsSource& installedSource(const QObject* object) {
  static auto* standIn = new SignedOutContactsSource();  // lives for the process
  ContactsSource* installed = ScreenContext::port(object, &ScreenContext::contacts);
  return installed ? *installed : *standIn;
}

const QString notInAppChatText = QStringLiteral("Этот контакт ещё не в Lumex. Нажмите «Позвать».");
const QString notInAppCallText = QStringLiteral("Звонок возможен только контактам в Lumex");

// At most one field is set: `failure` after a refusal or an error, `chatId` after a chat was
// opened. Both stay empty when a call was started.
struct OpenOutcome {
  std::optional<QString> failure;
  std::optional<QString> chatId;
};

// Opens the chat with `contact` (or calls it), checking with the server
// first when the contact is not known to be in the app.
QCoro::Task<OpenOutcome> openContact(ContactsSource& source, ContactEntry contact, bool chat) {
  // This is a free function with its own copy of the contact, so it can run on after the view
  // model is gone. It still uses `source` by reference, which therefore has to outlive it.
  OpenOutcome outcome;
  try {
    bool inApp = contact.isInApp;
    if (!inApp) {
      // Without a login the server is not asked, and the contact is refused as not being in the
      // app.
      const bool loggedIn = co_await source.isLoggedIn();
      if (loggedIn) inApp = co_await source.checkContactRegistered(contact.phone);
    }
    if (!inApp) {
      outcome.failure = chat ? notInAppChatText : notInAppCallText;
    } else if (chat) {
      outcome.chatId = co_await source.openDirectChat(contact.name, contact.phone);
    } else {
      co_await source.startCall(contact.name, contact.phone);
    }
  } catch (const std::exception& error) {
    // Standard exceptions from the check, the chat and the call all end here, so `_open` gets a
    // text to show and always reaches the code that clears `_opening`.
    outcome.failure = directChatErrorMessage(error);
  }
  co_return outcome;
}

}  // namespace

// Leaves `_source` null until `classBegin` runs. The list and the actions dereference it untested,
// so code that creates the object outside QML should use the other constructor or call
// `classBegin` first.
ContactsViewModel::ContactsViewModel(QObject* parent) : QObject(parent) {}

ContactsViewModel::ContactsViewModel(ContactsSource& source, QObject* parent) : QObject(parent) {
  _use(source);
}

void ContactsViewModel::classBegin() { _use(installedSource(this)); }

void ContactsViewModel::_use(ContactsSource& source) {
  // Not owned: the source has to outlive this view model.
  _source = &source;
  _rebuild();
  // A first visit without any saved contact looks for them at once, quietly.
  if (_source->contacts().isEmpty()) syncContacts(false, false);
}

// Ends the lifetime before the members are destroyed, so coroutines that resume later see a dead
// guard and leave.
ContactsViewModel::~ContactsViewModel() { _lifetime.end(); }

QString ContactsViewModel::bannerText() const {
  const std::optional<QString> sourceName = _source->contactBookSourceName();
  if (sourceName) return QStringLiteral("Список с первого устройства: ") + *sourceName;
  return QStringLiteral(
      "На ПК нет телефонной книги. Если телефон с этим номером уже входил в Lumex — нажмите обновить. Иначе "
      "добавьте контакт вручную.");
}

void ContactsViewModel::setQuery(const QString& text) {
  if (text == _query) return;
  _query = text;
  emit queryChanged();
  _rebuild();
}

void ContactsViewModel::_rebuild() {
  const QList<ContactEntry> all = _source->contacts();
  int inApp = 0;
  QList<ContactEntry> shown;
  for (const ContactEntry& contact : all) {
    // Counted before the search filter, so `inAppCount` covers the whole saved list and does not
    // change as the user types.
    if (contact.isInApp) ++inApp;
    if (contactMatchesQuery(contact, _query)) shown.append(contact);
  }
  // People in the app first, then by name in plain code-unit order.
  std::stable_sort(shown.begin(), shown.end(), [](const ContactEntry& a, const ContactEntry& b) {
    // Anna outside the app, Vera in it and Boris in it come out as Boris, Vera, Anna. Equal names
    // keep their stored order because the sort is stable.
    if (a.isInApp != b.isInApp) return a.isInApp;
    return a.name < b.name;
  });
  _inAppCount = inApp;
  _rows.setRows(std::move(shown));
  // Emitted after the count and the rows are both in place, so handlers never read one new and the
  // other old. `bannerText` has no signal of its own and is refreshed by this one too.
  emit contactsChanged();
}

// Compares the strings exactly, without normalizing, so callers must pass the phone as it is
// stored. With duplicates the first one wins. The result is a copy and stays valid when the
// source's list changes.
std::optional<ContactEntry> ContactsViewModel::_find(const QString& phone) const {
  for (const ContactEntry& contact : _source->contacts()) {
    if (contact.phone == phone) return contact;
  }
  return std::nullopt;
}

void ContactsViewModel::_setSyncing(bool syncing) {
  if (syncing == _syncing) return;
  _syncing = syncing;
  emit syncingChanged();
}

// ---- Sync ----

QCoro::Task<> ContactsViewModel::syncContacts(bool force, bool withMessage) {
  // One sync at a time: a second request is dropped, not queued, even when it is forced or wants a
  // message.
  if (_syncing) co_return;
  const auto alive = _lifetime.guard();
  ContactsSource& source = *_source;
  _setSyncing(true);
  bool failed = false;
  try {
    co_await source.syncContacts(force);
  } catch (const std::exception&) {
    // A failed sync shows nothing; the list stays as it was.
    logCaught(lumexUiContactsLog(), "sync contacts", std::current_exception());
    failed = true;
  }
  if (!alive) co_return;
  _rebuild();
  if (withMessage && !failed) {
    // The message gives the size of the whole saved list, whatever the search hides. The number
    // returned by `syncContacts` counts only added or changed contacts and is not used.
    const QList<ContactEntry> contacts = source.contacts();
    const std::optional<QString> sourceName = source.contactBookSourceName();
    const QString count = QString::number(contacts.size());
    if (contacts.isEmpty()) {
      emit snack(QStringLiteral(
          "Нет книги с другого устройства. Добавьте контакт вручную или напишите человеку в чат."));
    } else if (!sourceName) {
      emit snack(QStringLiteral("Контакты: ") + count);
    } else {
      emit snack(QStringLiteral("Контакты с устройства «") + *sourceName + QStringLiteral("»: ") + count);
    }
  }
  // Lowered last, so a refresh requested directly from a handler of the signals above is still
  // dropped.
  _setSyncing(false);
}

// ---- Adding ----

QCoro::Task<> ContactsViewModel::askNewContact() {
  // A pending `_addAnswer` means the add popup is already open, so a second press does not replace
  // the question.
  if (_addAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit addChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_addAnswer, notify, alive);
  if (!alive || !answer) co_return;
  const QVariantMap typed = answer->toMap();
  // An answer that holds no map also turns into an empty one here and ends like a dismissed popup.
  if (typed.isEmpty()) co_return;
  const QString name = typed.value(QStringLiteral("name")).toString();
  const QString phone = typed.value(QStringLiteral("phone")).toString();
  co_await saveNewContact(name, phone);
}

QCoro::Task<> ContactsViewModel::saveNewContact(QString name, QString phone) {
  const auto alive = _lifetime.guard();
  ContactsSource& source = *_source;
  const std::optional<QString> refusal = co_await source.addContact(name, phone);
  if (!alive) co_return;
  if (refusal) {
    _rebuild();
    emit snack(*refusal);
    co_return;
  }
  // Shows the new contact at once, before the slower server check. The rebuild at the end then
  // picks up the mark that the check may have changed.
  _rebuild();
  try {
    const bool loggedIn = co_await source.isLoggedIn();
    if (!alive) co_return;
    if (loggedIn) co_await source.checkContactRegistered(phone);
  } catch (const std::exception&) {
    // The contact stays as added, with the mark the known numbers gave it.
    logCaught(lumexUiContactsLog(), "check a new contact", std::current_exception());
  }
  if (!alive) co_return;
  _rebuild();
}

// ---- Rows and their actions ----

void ContactsViewModel::rowAction(const QString& phone) {
  const std::optional<ContactEntry> contact = _find(phone);
  if (!contact) return;
  if (contact->isInApp) {
    // The task is dropped on purpose: QCoro tasks start at once and run to their end without being
    // awaited.
    openChat(phone);
  } else {
    invite(phone);
  }
}

void ContactsViewModel::tapRow(const QString& phone) {
  const std::optional<ContactEntry> contact = _find(phone);
  if (contact && contact->isInApp) openProfile(phone);
}

void ContactsViewModel::openProfile(const QString& phone) {
  const std::optional<ContactEntry> contact = _find(phone);
  if (!contact) return;
  UserProfileArgs args;
  args.displayName = contact->name;
  args.userId = contact->userId;
  args.phone = contact->phone;
  args.avatarUrl = contact->avatarUrl;
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/user-profile"), QVariant::fromValue(args));
}

QCoro::Task<> ContactsViewModel::showActions(QString phone) {
  // The sheet and the add popup exclude each other here: while either waits for an answer, a long
  // press does nothing.
  if (_sheetAnswer || _addAnswer) co_return;
  const std::optional<ContactEntry> contact = _find(phone);
  if (!contact) co_return;
  const auto alive = _lifetime.guard();
  // Set before the question is asked, so `sheetInApp` and `sheetInvited` describe this contact
  // when the sheet appears. Being a copy, it does not follow later changes to the list.
  _sheetContact = *contact;
  const std::function<void()> notify = [this] { emit sheetChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_sheetAnswer, notify, alive);
  if (!alive || !answer) co_return;
  // The sheet has to answer with exactly one of the words compared below; any other text closes it
  // without an action.
  const QString action = answer->toString();
  // Each action guards itself.
  if (action == QLatin1String("chat")) {
    co_await openChat(phone);
    co_return;
  }
  if (action == QLatin1String("call")) {
    co_await startCall(phone);
    co_return;
  }
  if (action == QLatin1String("profile")) {
    openProfile(phone);
    co_return;
  }
  if (action == QLatin1String("invite")) {
    co_await invite(phone);
    co_return;
  }
  if (action == QLatin1String("remove")) co_await remove(phone);
}

QCoro::Task<> ContactsViewModel::invite(QString phone) {
  const std::optional<ContactEntry> contact = _find(phone);
  if (!contact || contact->isInApp) co_return;
  const auto alive = _lifetime.guard();
  const bool invited = co_await _source->inviteContact(phone);
  // When nothing was marked as invited, the rows stay as they are and no message appears.
  if (!alive || !invited) co_return;
  _rebuild();
  emit snack(QStringLiteral("Приглашение отправлено: ") + phone);
}

QCoro::Task<> ContactsViewModel::remove(QString phone) {
  const auto alive = _lifetime.guard();
  co_await _source->removeContact(phone);
  if (!alive) co_return;
  _rebuild();
}

// The phone is passed by value down to `_open`, so the coroutine owns its string across the waits,
// even if the row it came from is gone.
QCoro::Task<> ContactsViewModel::openChat(QString phone) { return _open(std::move(phone), Opening::chat); }

QCoro::Task<> ContactsViewModel::startCall(QString phone) { return _open(std::move(phone), Opening::call); }

QCoro::Task<> ContactsViewModel::_open(QString phone, Opening what) {
  // Chat and call share this flag, so tapping call while a chat is still being opened is ignored,
  // and the other way round.
  if (_opening) co_return;
  const std::optional<ContactEntry> found = _find(phone);
  if (!found) co_return;
  // The name is needed again after the wait, when the stored entry may have been renamed or
  // removed.
  const ContactEntry contact = *found;
  const auto alive = _lifetime.guard();
  _opening = true;
  // The chat or call goes ahead even when this screen closes meanwhile.
  const OpenOutcome outcome = co_await openContact(*_source, contact, what == Opening::chat);
  if (!alive) co_return;
  const std::optional<QString> failure = outcome.failure;
  const std::optional<QString> chatId = outcome.chatId;
  _opening = false;
  // A check may have changed the contact's mark.
  _rebuild();
  if (failure) {
    emit snack(*failure);
  } else if (chatId) {
    OpenChat::open(AppRouter::of(this), *chatId, contact.name);
  }
}

}  // namespace lumex
