/*
 * Turns contacts, bots, the search text and the picked members into list rows, and starts the chat
 * the user asks for. Changes of state go through _rebuild(), which makes the rows together with
 * two maps from row key to contact or bot; taps come back as keys and are looked up in those maps.
 * The four ways to a chat (contact, bot, group, channel) meet in _waitAndOpen(), which holds the
 * busy flag and opens the chat or shows the failure. The intent has to be set before start(),
 * which picks the flow by it. Coroutines that use members after a wait check a lifetime guard
 * first, since the screen can go while they are suspended.
 */
#include "ui/conversations/new_chat_view_model.h"

#include <QTimer>
#include <algorithm>

#include "core/errors/state_error.h"
#include "core/phone/phone_number.h"
#include "core/ui/chat_error_messages.h"
#include "core/ui/user_facing_error.h"
#include "features/chats/data/chats_log.h"
#include "platform/log.h"
#include "ui/conversations/new_chat_source.h"
#include "ui/conversations/own_route.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

namespace lumex {

namespace {

// Until the registry installs its source: nobody to list, nothing to open.
class StandInNewChatSource : public NewChatSource {
 public:
  QList<ContactEntry> contacts() const override { return {}; }
  QCoro::Task<bool> ensureContactsPermission() override { co_return true; }
  QCoro::Task<> syncPhoneBookContacts(bool) override { co_return; }
  QCoro::Task<QList<Json>> listBots() override { co_return QList<Json>(); }
  QCoro::Task<std::optional<QString>> addContact(QString, QString) override {
    // The refusal is answered as text, not thrown, because saveNewContact() awaits addContact()
    // outside any try block and shows what it returns.
    std::optional<QString> refusal = offline().message();
    co_return refusal;
  }
  QCoro::Task<bool> checkContactRegistered(QString) override { co_return false; }
  QCoro::Task<QString> openOrCreateDirectChat(QString, QString) override { throw offline(); }
  QCoro::Task<QString> openOrCreateDirectChatByUserId(QString, QString) override { throw offline(); }
  QCoro::Task<QString> createGroupChat(QString, bool, QStringList, QString) override { throw offline(); }
  QCoro::Task<QString> createChannelChat(QString, QString) override { throw offline(); }

 private:
  static StateError offline() { return StateError(QStringLiteral("Нет соединения с сервером")); }
};

NewChatSource& installedNewChatSource(const QObject* object) {
  static auto* standIn = new StandInNewChatSource();  // lives for the process
  NewChatSource* installed = ScreenContext::port(object, &ScreenContext::newChat);
  return installed ? *installed : *standIn;
}

// Lower case, as the search compares.
QString folded(const QString& text) { return text.toLower(); }

// A plain function, because _waitAndOpen() takes a function pointer and so could not accept a
// lambda with captures.
QString groupFailure(const std::exception& error) {
  return userFacingError(error, NewChatViewModel::groupFailedText);
}

QString channelFailure(const std::exception& error) {
  return userFacingError(error, NewChatViewModel::channelFailedText);
}

}  // namespace

// ---- NewChatBot ----

NewChatBot NewChatBot::fromServer(const Json& record) {
  NewChatBot bot;
  if (const Json* id = member(record, "id")) {
    // Text is kept as it is and a whole number is written in decimal, so 42 and "42" both give
    // "42". Another kind of value leaves the id empty, and startBotChat() will not open such a
    // bot.
    if (id->is_string()) {
      bot.id = stringValue(*id);
    } else if (const std::optional<qint64> number = integerValue(*id)) {
      bot.id = QString::number(*number);
    }
  }
  if (const Json* name = member(record, "displayName")) bot.displayName = stringValue(*name);
  if (const Json* name = member(record, "username")) bot.username = stringValue(*name);
  return bot;
}

QString NewChatBot::title(const QString& fallback) const {
  if (!displayName.isEmpty()) return displayName;
  if (!username.isEmpty()) return username;
  return fallback;
}

// ---- NewChatViewModel ----

NewChatViewModel::NewChatViewModel(QObject* parent)
    : NewChatViewModel(installedNewChatSource(nullptr), parent) {}

// QML calls this after construction and before it sets properties. The constructor had no object
// to look the port up by, so the source is chosen again here, ahead of the first _rebuild() that
// setIntent() may cause.
void NewChatViewModel::classBegin() { _source = &installedNewChatSource(this); }

NewChatViewModel::NewChatViewModel(NewChatSource& source, QObject* parent)
    : QObject(parent), _source(&source) {
  // The row model only reports requests. The keys that startChat() and toggle() receive are valid
  // for the maps of the latest _rebuild().
  connect(&_rows, &NewChatListModel::startRequested, this, &NewChatViewModel::startChat);
  connect(&_rows, &NewChatListModel::toggleRequested, this, &NewChatViewModel::toggle);
  connect(&_rows, &NewChatListModel::addContactRequested, this, &NewChatViewModel::addContact);
}

NewChatViewModel::~NewChatViewModel() {
  // Ended first, so that a coroutine resumed by the dismissal below finds its guard dead and
  // leaves the half-destroyed object alone.
  _lifetime.end();
  // An open question ends with none; it lives until its answer has gone out.
  if (_addContactAnswer) {
    _addContactAnswer->dismiss();
    _addContactAnswer.release()->deleteLater();
  }
}

void NewChatViewModel::setIntent(const QString& intent) {
  static const QStringList known = {"direct", "group", "channel"};
  // An unknown text becomes "direct", so exactly one of isDirect(), isGroup() and isChannel()
  // holds at a time.
  const QString next = known.contains(intent) ? intent : QStringLiteral("direct");
  // Once start() has launched the flow for one intent, a later change is dropped; otherwise the
  // rows would belong to one flow and the running coroutine to another.
  if (_started || next == _intent) return;
  _intent = next;
  emit intentChanged();
  _rebuild();
}

void NewChatViewModel::start() {
  if (_started) return;
  _started = true;
  // This path skips loadContacts(), so _loading keeps its initial true and body() answers Loading
  // beneath the set-up page.
  if (isChannel()) {
    // After the first frame: the set-up page lies on top of this one.
    const auto alive = _lifetime.guard();
    QTimer::singleShot(0, this, [this, alive] {
      if (alive) openChannelSetup();
    });
    return;
  }
  loadContacts();
}

// ---- Derived lists ----

QList<ContactEntry> NewChatViewModel::inAppContacts() const {
  // Without permission even contacts already stored are hidden. The flag starts as true, so stored
  // contacts can show while the permission request is still running.
  if (!_permission) return {};
  const QString query = folded(_searchText.trimmed());
  QList<ContactEntry> out;
  for (const ContactEntry& contact : _source->contacts()) {
    if (!contact.isInApp) continue;
    // Names are compared without regard to case. The phone is searched as stored, with neither
    // side normalized, so "912" finds a phone that holds these digits in a row.
    if (!query.isEmpty() && !folded(contact.name).contains(query) && !contact.phone.contains(query)) continue;
    out.append(contact);
  }
  // Plain code-unit order of the names.
  std::stable_sort(out.begin(), out.end(),
                   [](const ContactEntry& a, const ContactEntry& b) { return a.name < b.name; });
  return out;
}

QList<NewChatBot> NewChatViewModel::filteredBots() const {
  const QString query = folded(_searchText.trimmed());
  if (query.isEmpty()) return _bots;
  QList<NewChatBot> out;
  for (const NewChatBot& bot : _bots) {
    const QString username = folded(bot.username);
    // The "@" form lets a username be typed as the row displays it: for "Helper" both "help" and
    // "@help" match. A lone "@" matches each bot, even one without a username.
    if (folded(bot.displayName).contains(query) || username.contains(query) ||
        (QLatin1Char('@') + username).contains(query))
      out.append(bot);
  }
  return out;
}

// Reads the source and not the shown rows, so members picked before a search stay picked while the
// search hides them. Entries that share a normalized phone are all returned, and a picked phone
// the source no longer holds is left out; the result can thus differ in size from _selection.
QList<ContactEntry> NewChatViewModel::selected() const {
  QList<ContactEntry> out;
  for (const ContactEntry& contact : _source->contacts()) {
    if (contact.isInApp && _selection.contains(normalizePhone(contact.phone))) out.append(contact);
  }
  return out;
}

int NewChatViewModel::body() const {
  if (_loading) return Loading;
  // A direct chat never shows the permission state, since bots can be listed without access to the
  // contacts.
  if (!_permission && !isDirect()) return Permission;
  return _rows.rowCount() == 0 ? Empty : List;
}

QString NewChatViewModel::emptyText() const {
  if (_searchText.isEmpty()) return nobodyText;
  return QStringLiteral("Никого не найдено по запросу «") + _searchText + QStringLiteral("»");
}

bool NewChatViewModel::offersAddContact() const {
  if (isChannel() || _loading) return false;
  if (!_permission && !isDirect()) return false;
  // Only contacts count here: bots that match the search do not withdraw the offer. In a direct
  // chat without permission the contact list is empty, so the offer stands.
  return inAppContacts().isEmpty();
}

QString NewChatViewModel::selectionText() const {
  if (!isGroup() || _selection.isEmpty()) return {};
  // Counts distinct normalized phones, including those the search currently hides.
  return QStringLiteral("Выбрано: ") + QString::number(_selection.size());
}

QString NewChatViewModel::continueText() const {
  return _selection.isEmpty() ? QStringLiteral("Выберите участника") : QStringLiteral("Создать группу");
}

// The NUL between phone and name keeps pairs apart that would otherwise join to the same text,
// such as "12" with "3" and "1" with "23". Repeats of a pair get a number: the first has no
// suffix, the second ends in 1.
QString NewChatViewModel::_contactKey(const ContactEntry& contact, int occurrence) {
  QString key = QStringLiteral("contact:") + contact.phone + QChar(0) + contact.name;
  if (occurrence > 0) key += QChar(0) + QString::number(occurrence);
  return key;
}

// Has to run after a change to anything the rows depend on: contacts, bots, search, selection,
// permission, loading or intent. The closing stateChanged also makes QML read body, emptyText and
// the other derived properties again.
void NewChatViewModel::_rebuild() {
  QList<NewChatRow> next;
  QHash<QString, ContactEntry> contactRows;
  QHash<QString, NewChatBot> botRows;
  const QList<ContactEntry> contacts = inAppContacts();
  if (isDirect()) {
    const QList<NewChatBot> bots = filteredBots();
    if (!bots.isEmpty())
      next.append(NewChatRow{
          QStringLiteral("header:bots"), NewChatListModel::Header, QStringLiteral("Боты"), {}, {}, false});
    QHash<QString, int> seenBots;
    for (const NewChatBot& bot : bots) {
      // The post-increment yields 0 for the first bot with an id, then 1, 2 and so on. Two records
      // with id "7" get "bot:7" and "bot:7" with a NUL and 1; bots without a usable id share the
      // base "bot:" and are told apart the same way.
      const int occurrence = seenBots[bot.id]++;
      QString key = QStringLiteral("bot:") + bot.id;
      if (occurrence > 0) key += QChar(0) + QString::number(occurrence);
      const QString subtitle =
          bot.username.isEmpty() ? QStringLiteral("бот") : QLatin1Char('@') + bot.username;
      next.append(NewChatRow{key, NewChatListModel::Bot, bot.title(QString()), subtitle, {}, false});
      botRows.insert(key, bot);
    }
    if (!contacts.isEmpty())
      next.append(NewChatRow{QStringLiteral("header:contacts"),
                             NewChatListModel::Header,
                             QStringLiteral("Контакты"),
                             {},
                             {},
                             false});
  }
  if (!isChannel()) {
    QHash<QString, int> seenContacts;
    for (const ContactEntry& contact : contacts) {
      const QString base = _contactKey(contact, 0);
      // Equal phone and name pairs are numbered in list order. The sort in inAppContacts() is
      // stable, so they keep their keys as long as the source keeps its order.
      const QString key = _contactKey(contact, seenContacts[base]++);
      // The mark follows the normalized phone and not the row key, so two rows with the same
      // number in different spelling are checked and unchecked together.
      const bool checked = isGroup() && _selection.contains(normalizePhone(contact.phone));
      next.append(NewChatRow{key, NewChatListModel::Contact, contact.name, contact.phone, contact.name,
                             checked, isGroup()});
      contactRows.insert(key, contact);
    }
  }
  // The maps are replaced before the rows, so a request raised while the model updates already
  // finds its key.
  _contactRows = std::move(contactRows);
  _botRows = std::move(botRows);
  _rows.setRows(std::move(next));
  _rows.setOffersAddContact(offersAddContact());
  emit stateChanged();
}

// ---- Actions ----

void NewChatViewModel::setSearchText(const QString& text) {
  if (text == _searchText) return;
  _searchText = text;
  _rebuild();
}

// Repeats the whole load, with the permission request and, for a direct chat, the bots; retry()
// goes straight to a forced sync of the phone book.
void NewChatViewModel::refresh() {
  if (_loading) return;
  loadContacts();
}

void NewChatViewModel::retry() { refreshContacts(true); }

void NewChatViewModel::toggle(const QString& key) {
  const auto it = _contactRows.constFind(key);
  // A key from an earlier set of rows finds nothing and is ignored. The iterator points into
  // _contactRows, which _rebuild() replaces, so it must not be used after that call.
  if (it == _contactRows.cend() || !isGroup()) return;
  const QString phone = normalizePhone(it->phone);
  if (_selection.contains(phone)) {
    _selection.remove(phone);
  } else {
    _selection.insert(phone);
  }
  _rebuild();
}

void NewChatViewModel::startChat(const QString& key) {
  if (const auto contact = _contactRows.constFind(key); contact != _contactRows.cend()) {
    // The contact is copied into the coroutine, because a rebuild during its wait destroys the map
    // entry.
    if (isDirect()) startDirectChat(*contact);
    return;
  }
  if (const auto bot = _botRows.constFind(key); bot != _botRows.cend()) startBotChat(*bot);
}

void NewChatViewModel::continueToSetup() { continueGroup(); }

void NewChatViewModel::_setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  // Being busy changes no row, so the model gets the flag directly and no rebuild is needed.
  _rows.setBusy(busy);
  emit stateChanged();
}

QCoro::Task<> NewChatViewModel::loadContacts() {
  const auto alive = _lifetime.guard();
  const bool hadContacts = !_source->contacts().isEmpty();
  // The spinner is only for a load with nothing stored; otherwise the stored contacts stay visible
  // while the sync runs.
  _loading = !hadContacts;
  _rebuild();
  const bool permission = co_await _source->ensureContactsPermission();
  if (!alive) co_return;
  _permission = permission;
  // With nothing stored, _loading stays true until refreshContacts() ends. Clearing it here would
  // show the empty state before the sync had a chance to find anybody.
  if (hadContacts) _loading = false;
  _rebuild();
  // Not awaited: QCoro tasks start at the call and run on when the returned task is dropped. The
  // sync and the bots therefore proceed side by side, and each rebuilds the rows when it is done.
  refreshContacts(false);
  if (isDirect()) loadBots();
}

QCoro::Task<> NewChatViewModel::refreshContacts(bool force) {
  const auto alive = _lifetime.guard();
  try {
    co_await _source->syncPhoneBookContacts(force);
  } catch (const std::exception&) {
    // The contacts already stored still show; the spinner must not stay.
    logCaught(lumexChatsLog(), "sync the phone book", std::current_exception());
  }
  // Placed after the try block so that it covers both a finished and a failed sync before members
  // are touched.
  if (!alive) co_return;
  _loading = false;
  _rebuild();
}

QCoro::Task<> NewChatViewModel::loadBots() {
  const auto alive = _lifetime.guard();
  QList<Json> records;
  try {
    records = co_await _source->listBots();
  } catch (const std::exception&) {
    // The list stays as it was.
    logCaught(lumexChatsLog(), "list bots", std::current_exception());
    co_return;
  }
  if (!alive) co_return;
  QList<NewChatBot> bots;
  for (const Json& record : records) {
    // The limit counts accepted bots, not records. If the first 10 of 600 records are not objects,
    // the list takes the 11th to the 510th.
    if (bots.size() >= maxBots) break;
    if (record.is_object()) bots.append(NewChatBot::fromServer(record));
  }
  _bots = std::move(bots);
  _rebuild();
}

QCoro::Task<> NewChatViewModel::startDirectChat(ContactEntry contact) {
  // Nothing suspends between this check and _setBusy(true) in _waitAndOpen(), so a second tap
  // handled by the event loop already finds the flag set.
  if (_busy) co_return;
  const QString name = contact.name;
  QCoro::Task<QString> opening = _source->openOrCreateDirectChat(name, contact.phone);
  co_await _waitAndOpen(std::move(opening), name, &directChatErrorMessage);
}

QCoro::Task<> NewChatViewModel::startBotChat(NewChatBot bot) {
  // The title also names the opened chat, so a bot with neither name gets a general word here,
  // while its list row passes an empty fallback.
  const QString title = bot.title(QStringLiteral("Бот"));
  if (_busy || bot.id.isEmpty()) co_return;
  QCoro::Task<QString> opening = _source->openOrCreateDirectChatByUserId(title, bot.id);
  co_await _waitAndOpen(std::move(opening), title, &directChatErrorMessage);
}

// Owns the task in its own frame for the length of the wait. A false answer means either that the
// chat opened or that the screen has gone, so a caller that goes on to use members has to check
// its own guard.
QCoro::Task<bool> NewChatViewModel::_waitAndOpen(QCoro::Task<QString> opening, QString title,
                                                 QString (*failureText)(const std::exception&)) {
  const auto alive = _lifetime.guard();
  const QString name = title;
  _setBusy(true);
  std::optional<QString> failure;
  try {
    const QString chatId = co_await std::move(opening);
    if (!alive) co_return false;
    OpenChat::open(AppRouter::of(this), chatId, name, true);
  } catch (const std::exception& error) {
    // The text is made while the exception is still alive; showing it waits until the guard has
    // been checked.
    failure = failureText(error);
  }
  // A failed wait jumps over the check inside the try block, so the guard is read again before the
  // screen is used.
  if (!alive) co_return false;
  if (failure) UiNotifier::showSnackBarFor(this, *failure);
  _setBusy(false);
  co_return failure.has_value();
}

QCoro::Task<std::optional<GroupSetupResult>> NewChatViewModel::_askSetup(QString route, QString screen,
                                                                         QVariantMap properties) {
  AppRouter* navigator = AppRouter::of(this);
  // No router gives the same answer as going back, so callers need no separate case.
  if (!navigator) co_return std::nullopt;
  const auto alive = _lifetime.guard();
  // Owned here until the page has closed; the page only answers it (its
  // property of this type becomes null should this screen go first).
  auto answer = std::make_unique<PopupResult>();
  // Shared with the lambda, because the answer object is deleted later and its connection can
  // outlive this coroutine's frame; a reference to a local would then dangle.
  auto result = std::make_shared<std::optional<GroupSetupResult>>();
  connect(answer.get(), &PopupResult::settledWith, answer.get(),
          [result](const QVariant& value, bool answered) {
            // A page closed without an answer leaves the result empty, which callers read as going
            // back.
            if (answered) *result = GroupSetupResult::fromVariant(value);
          });
  QVariantMap withAnswer = properties;
  withAnswer.insert(QStringLiteral("result"), QVariant::fromValue(answer.get()));
  AppRouter& router = *navigator;
  const int routeId = router.pushScreen(route, screen, withAnswer);
  // Kept apart from _busy: no request is running yet, but a second set-up page must not be pushed
  // over this one.
  _asking = true;
  co_await router.waitClosed(routeId);
  if (!alive) co_return std::nullopt;
  _asking = false;
  // The page may still read it while it slides out.
  answer.release()->deleteLater();
  std::optional<GroupSetupResult> out = *result;
  co_return out;
}

void NewChatViewModel::_closeOwnScreen() { popOwnRoute(this); }

QCoro::Task<> NewChatViewModel::continueGroup() {
  if (_busy || _asking) co_return;
  const auto alive = _lifetime.guard();
  // Taken once, before the page opens, so the members shown there and the phones sent to
  // createGroupChat() are the same people.
  const QList<ContactEntry> members = selected();
  if (members.isEmpty()) {
    UiNotifier::showSnackBarFor(this, pickMemberText);
    co_return;
  }
  QVariantList contacts;
  QStringList phones;
  for (const ContactEntry& contact : members) {
    contacts.append(
        QVariantMap{{QStringLiteral("name"), contact.name}, {QStringLiteral("phone"), contact.phone}});
    phones.append(contact.phone);
  }
  const QVariantMap properties{{QStringLiteral("contacts"), contacts}};
  const QString route = QStringLiteral("/group-setup");
  const QString screen = QStringLiteral("Lumex/Conversations/GroupSetupPage.qml");
  const std::optional<GroupSetupResult> setup = co_await _askSetup(route, screen, properties);
  // Going back changes nothing here: the member list and the selection remain for another try.
  if (!alive || !setup) co_return;

  const GroupSetupResult chosen = *setup;
  QCoro::Task<QString> creating =
      _source->createGroupChat(chosen.avatar, chosen.onlyAdminsCanAdd, phones, chosen.title);
  co_await _waitAndOpen(std::move(creating), chosen.title, &groupFailure);
}

QCoro::Task<> NewChatViewModel::openChannelSetup() {
  if (_busy || _asking) co_return;
  const auto alive = _lifetime.guard();
  const QString route = QStringLiteral("/channel-setup");
  const QString screen = QStringLiteral("Lumex/Conversations/ChannelSetupPage.qml");
  const QVariantMap properties;
  const std::optional<GroupSetupResult> setup = co_await _askSetup(route, screen, properties);
  if (!alive) co_return;
  // Unlike the group flow, this one has no member list to return to, so going back from the set-up
  // closes this screen as well.
  if (!setup) {
    _closeOwnScreen();
    co_return;
  }

  const GroupSetupResult chosen = *setup;
  QCoro::Task<QString> creating = _source->createChannelChat(chosen.avatar, chosen.title);
  const bool failed = co_await _waitAndOpen(std::move(creating), chosen.title, &channelFailure);
  if (!alive) co_return;
  // The failure has already been shown by _waitAndOpen(). After a success the routes are left as
  // OpenChat made them.
  if (failed) _closeOwnScreen();
}

// ---- A contact added by number ----

namespace {

// Digits with the marks people write numbers with, and at least one digit.
bool readsAsPhone(const QString& text) {
  bool digit = false;
  for (const QChar c : text) {
    if (c.isDigit()) {
      digit = true;
    } else if (!QStringLiteral("+ ()-").contains(c)) {
      return false;
    }
  }
  // Empty text or marks alone, such as "+ -", hold no digit and so do not read as a phone; "+7
  // (900)" does, while "Anna 2" already fails at its first letter.
  return digit;
}

}  // namespace

QCoro::Task<> NewChatViewModel::askNewContact() {
  // The answer object doubles as the sign of an open dialog, so a second request does not replace
  // it.
  if (_addContactAnswer || _busy) co_return;
  const auto alive = _lifetime.guard();
  const QString typed = _searchText.trimmed();
  const bool phone = readsAsPhone(typed);
  // Both starting values are set before the question is asked, since addContactChanged announces
  // them together with the answer object.
  _addContactName = phone ? QString() : typed;
  _addContactPhone = phone ? typed : QStringLiteral("+7");
  const std::function<void()> notify = [this] { emit addContactChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_addContactAnswer, notify, alive);
  if (!alive || !answer) co_return;
  // A key missing from the answer reads as an empty text. It is not checked here; accepting or
  // refusing it is up to the source's addContact().
  const QVariantMap given = answer->toMap();
  const QString name = given.value(QStringLiteral("name")).toString();
  const QString number = given.value(QStringLiteral("phone")).toString();
  co_await saveNewContact(name, number);
}

QCoro::Task<> NewChatViewModel::saveNewContact(QString name, QString phone) {
  const auto alive = _lifetime.guard();
  NewChatSource& source = *_source;
  const std::optional<QString> refusal = co_await source.addContact(name, phone);
  if (!alive) co_return;
  if (refusal) {
    UiNotifier::showSnackBarFor(this, *refusal);
    co_return;
  }
  bool registered = false;
  try {
    registered = co_await source.checkContactRegistered(phone);
  } catch (const std::exception&) {
    // The contact stays as added, with the mark the known numbers gave it.
    logCaught(lumexChatsLog(), "check a new contact", std::current_exception());
  }
  if (!alive) co_return;
  const QString normal = normalizePhone(phone);
  bool inApp = registered;
  for (const ContactEntry& contact : _source->contacts()) {
    // Either sign is enough: the check by number or the mark on a stored entry with the same
    // normalized phone. If the check failed but one such entry is marked, inApp is still true.
    if (normalizePhone(contact.phone) == normal) inApp = inApp || contact.isInApp;
  }
  if (inApp) {
    // The list shows the new contact at once, whatever was searched.
    _searchText.clear();
    // The field empties itself on this signal. Should it report the empty text back,
    // setSearchText() finds it unchanged and does not rebuild again.
    emit searchResetRequested();
  } else {
    // inAppContacts() leaves out contacts not marked as in the app, so without this notice the
    // saved contact would seem to have vanished.
    UiNotifier::showSnackBarFor(this, addedNotFoundText);
  }
  _rebuild();
}

}  // namespace lumex
