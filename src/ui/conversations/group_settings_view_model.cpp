/*
 * Keeps a chat's editable settings in memory and turns the user's actions into calls on a
 * GroupSettingsSource. The source must be bound first, by a constructor or classBegin; then start
 * reads the policy and load reads the own phone and the members. Title, avatar and policy edits
 * wait for saveSettings, while removing, adding and leaving each act as soon as their popup is
 * answered. A coroutine here takes a lifetime guard before it first waits and tests it before
 * touching members again, since the screen may be destroyed meanwhile. Change notices lead to
 * _followServer, which reloads the members and refreshes values the user has not edited.
 */
#include "ui/conversations/group_settings_view_model.h"

#include <QUrl>

#include "core/phone/phone_number.h"
#include "core/ui/user_facing_error.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/media/square_image_crop.h"
#include "platform/log.h"
#include "ui/conversations/group_settings_source.h"
#include "ui/conversations/standalone_group_settings_source.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

namespace lumex {

namespace {

GroupSettingsSource& installedGroupSettingsSource(const QObject* object) {
  static auto* standIn = new StandaloneGroupSettingsSource();  // lives for the process
  GroupSettingsSource* installed = ScreenContext::port(object, &ScreenContext::groupSettings);
  return installed ? *installed : *standIn;
}

void showError(const QObject* screen, const std::exception& error, const QString& fallback) {
  UiNotifier::showSnackBarFor(screen, userFacingError(error, fallback));
}

}  // namespace

GroupSettingsViewModel::GroupSettingsViewModel(QObject* parent) : QObject(parent) {}

GroupSettingsViewModel::GroupSettingsViewModel(GroupSettingsSource& source, QObject* parent)
    : QObject(parent) {
  _use(source);
}

// QML calls this before it assigns the bound properties, and componentComplete after them. The
// constructor without a source leaves _source null, so it must be set here before start uses it.
void GroupSettingsViewModel::classBegin() { _use(installedGroupSettingsSource(this)); }

void GroupSettingsViewModel::_use(GroupSettingsSource& source) {
  _source = &source;
  // What the server says of the chat follows here while the screen is open.
  if (GroupChangeNotices* notices = _source->changeNotices()) {
    // With this as the context object, Qt drops the connection when the view model is destroyed.
    // Each call of _use adds a connection, so a second call with the same source would handle its
    // notices twice.
    connect(notices, &GroupChangeNotices::chatChanged, this, [this](const QString& chatId) {
      // Notices before start are ignored, because start reads the state itself. With chat "a"
      // open, a notice for "b" does nothing, while "a" or an empty id reloads.
      if (_started && (chatId.isEmpty() || chatId == _chatId)) _followServer();
    });
  }
}

GroupSettingsViewModel::~GroupSettingsViewModel() {
  // This must come before the dismissals: a coroutine they resume then finds its guard ended and
  // leaves the members alone.
  _lifetime.end();
  // The waits for open popups end here, without effect.
  if (_confirmAnswer) _confirmAnswer->dismiss();
  if (_pickerAnswer) _pickerAnswer->dismiss();
  if (_addAnswer) _addAnswer->dismiss();
}

// ---- Properties ----

void GroupSettingsViewModel::setChatId(const QString& chatId) {
  // The id is fixed once started, since the policy and members shown were read for it; a later
  // change is ignored without a signal.
  if (chatId == _chatId || _started) return;
  _chatId = chatId;
  emit inputsChanged();
}

// Leaves _shownTitle alone: a difference between the two is what marks the title as edited by the
// user.
void GroupSettingsViewModel::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit inputsChanged();
}

void GroupSettingsViewModel::setIsChannel(bool isChannel) {
  if (isChannel == _isChannel) return;
  _isChannel = isChannel;
  emit inputsChanged();
}

void GroupSettingsViewModel::setAvatar(const QString& avatar) {
  if (avatar == _avatar) return;
  _avatar = avatar;
  emit avatarChanged();
}

void GroupSettingsViewModel::setOnlyAdminsCanAdd(bool only) {
  if (only == _onlyAdminsCanAdd) return;
  _onlyAdminsCanAdd = only;
  emit onlyAdminsCanAddChanged();
}

QString GroupSettingsViewModel::screenTitle() const {
  return _isChannel ? QStringLiteral("Настройки канала") : QStringLiteral("Настройки группы");
}

QString GroupSettingsViewModel::titleLabel() const {
  return _isChannel ? QStringLiteral("Название канала") : QStringLiteral("Название группы");
}

QString GroupSettingsViewModel::leaveText() const {
  return _isChannel ? QStringLiteral("Выйти из канала") : QStringLiteral("Выйти из группы");
}

QString GroupSettingsViewModel::kindWord() const {
  return _isChannel ? QStringLiteral("канала") : QStringLiteral("группы");
}

// ---- Loading ----

void GroupSettingsViewModel::start() {
  if (_started) return;
  _started = true;
  // The title given by QML serves as the first baseline for telling edits from server values.
  _shownTitle = _title;
  _onlyAdminsCanAdd = _source->groupOnlyAdminsCanAdd(_chatId);
  _shownOnlyAdmins = _onlyAdminsCanAdd;
  // Written past the setter and signalled even when the value is the same; a policy assigned
  // before start is replaced by the stored one.
  emit onlyAdminsCanAddChanged();
  load();
}

QCoro::Task<> GroupSettingsViewModel::load() {
  const auto alive = _lifetime.guard();
  GroupSettingsSource& source = *_source;
  // The own phone first, so the own row never offers its removal.
  std::optional<QString> phone;
  try {
    phone = co_await source.readLastPhone();
  } catch (const std::exception&) {
    // Without it every row counts as another member's.
    logCaught(lumexChatsLog(), "read the own number", std::current_exception());
  }
  if (!alive) co_return;
  // A blank number counts as none. The stored text is as typed, so it is normalised once here for
  // the comparison in _showRows.
  if (phone && !phone->trimmed().isEmpty()) {
    _ownPhone = normalizePhone(*phone);
  } else {
    _ownPhone.reset();
  }
  co_await _loadParticipants();
}

QCoro::Task<> GroupSettingsViewModel::_followServer() {
  const auto alive = _lifetime.guard();
  // A value the user is editing stays theirs; one they left alone follows.
  const bool policyUntouched = _onlyAdminsCanAdd == _shownOnlyAdmins;
  _shownOnlyAdmins = _source->groupOnlyAdminsCanAdd(_chatId);
  if (policyUntouched) setOnlyAdminsCanAdd(_shownOnlyAdmins);
  // A failed member read is caught inside, so the title is still checked afterwards.
  co_await _loadParticipants();
  if (!alive) co_return;
  std::optional<QString> stored;
  try {
    stored = co_await _source->storedChatTitle(_chatId);
  } catch (const std::exception&) {
    // The title stays as shown.
    logCaught(lumexChatsLog(), "read a group's stored title", std::current_exception());
  }
  if (!alive || !stored || stored->isEmpty()) co_return;
  // Compared after the waits, so typing during them counts as an edit. With "A" shown and "C"
  // stored, a field still at "A" becomes "C", while one edited to "B" stays and only the baseline
  // moves to "C".
  const bool titleUntouched = _title == _shownTitle;
  _shownTitle = *stored;
  if (titleUntouched) setTitle(*stored);
}

QCoro::Task<> GroupSettingsViewModel::_loadParticipants() {
  const auto alive = _lifetime.guard();
  GroupSettingsSource& source = *_source;
  const QString chatId = _chatId;
  QStringList phones;
  try {
    phones = co_await source.listGroupParticipants(chatId);
  } catch (const std::exception&) {
    // The members stay as last shown.
    logCaught(lumexChatsLog(), "list a group's members", std::current_exception());
    co_return;
  }
  if (!alive) co_return;
  _participants = phones;
  _showRows();
}

void GroupSettingsViewModel::_showRows() {
  const bool admin = _source->isGroupAdmin(_chatId);
  QList<GroupMemberRow> rows;
  rows.reserve(_participants.size());
  for (const QString& phone : _participants) {
    GroupMemberRow row;
    row.phone = phone;
    row.own = _ownPhone && normalizePhone(phone) == *_ownPhone;
    // The name is chosen in order: the contact's, then the server's, then the bare phone; the own
    // row overrides them all.
    const std::optional<ContactEntry> contact = _source->findContactByPhone(phone);
    // A member who is no contact shows by the name the server gives them.
    const QString named = contact ? contact->name : _source->memberName(_chatId, phone).value_or(phone);
    row.name = row.own ? QStringLiteral("Вы") : named;
    // Only people who use the app are members of a group.
    row.inApp = true;
    row.removable = admin && !row.own;
    rows.append(std::move(row));
  }
  _members.setRows(std::move(rows));
  // The members property is constant, so this signal is what makes QML read noMembers again; it
  // must follow setRows, which changes the row count.
  emit membersChanged();
}

// ---- Avatar ----

void GroupSettingsViewModel::pickAvatar() { pickAndCropAvatar(); }

QCoro::Task<> GroupSettingsViewModel::pickAndCropAvatar() {
  if (_pickerAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit pickerChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_pickerAnswer, notify, alive);
  if (!alive || !answer) co_return;
  const QUrl url(answer->toString());
  const QString path = url.isLocalFile() ? url.toLocalFile() : answer->toString();
  if (path.isEmpty()) co_return;
  const std::optional<QString> cropped = co_await SquareImageCrop::crop(path);
  if (!alive || !cropped) co_return;
  // Stored only by "Сохранить".
  setAvatar(QStringLiteral("img:") + *cropped);
}

// ---- Saving ----

void GroupSettingsViewModel::save() { saveSettings(); }

QCoro::Task<> GroupSettingsViewModel::saveSettings() {
  // Only this check trims: a title of spaces is refused before the source is called, while an
  // accepted one is sent as typed.
  if (_title.trimmed().isEmpty()) {
    UiNotifier::showSnackBarFor(this, _isChannel ? QStringLiteral("Введите название канала")
                                                 : QStringLiteral("Введите название группы"));
    co_return;
  }
  const auto alive = _lifetime.guard();
  GroupSettingsSource& source = *_source;
  const QString avatar = _avatar;
  const QString chatId = _chatId;
  const bool only = _onlyAdminsCanAdd;
  const QString title = _title;
  const QString fallback = QStringLiteral("Не удалось сохранить настройки");
  try {
    co_await source.updateGroupSettings(avatar, chatId, only, title);
  } catch (const std::exception& error) {
    // A refusal changes nothing; the screen stays with the user's changes.
    if (alive) showError(this, error, fallback);
    co_return;
  }
  if (!alive) co_return;
  if (AppRouter* router = AppRouter::of(this)) router->pop();
}

// ---- Confirmations ----

QCoro::Task<std::optional<bool>> GroupSettingsViewModel::_confirm(QString title, QString text,
                                                                  QString button) {
  // Removal and leaving share one dialog. A request made while it is open gets no answer, which
  // callers treat like a refusal.
  if (_confirmAnswer) co_return std::nullopt;
  const auto alive = _lifetime.guard();
  // The texts are set before the popup is asked for, because confirmChanged announces them
  // together with the answer object.
  _confirmTitle = title;
  _confirmText = text;
  _confirmButton = button;
  const std::function<void()> notify = [this] { emit confirmChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_confirmAnswer, notify, alive);
  if (!alive || !answer) co_return std::nullopt;
  const std::optional<bool> yes = answer->toBool();
  co_return yes;
}

// QML gets no task to wait on; the coroutine runs on after its Task is dropped, so removeMember
// has to report source errors itself.
void GroupSettingsViewModel::confirmRemove(const QString& phone) { removeMember(phone); }

QCoro::Task<> GroupSettingsViewModel::removeMember(QString phone) {
  const auto alive = _lifetime.guard();
  const QString member = phone;
  // The phone stands in when no row matches. For a row named "Анна" in a group the text reads
  // "Анна будет исключён(а) из группы."
  QString name = member;
  for (const GroupMemberRow& row : _members.rows()) {
    if (row.phone == member) name = row.name;
  }
  const QString text = name + QStringLiteral(" будет исключён(а) из ") + kindWord() + QStringLiteral(".");
  const std::optional<bool> yes =
      co_await _confirm(QStringLiteral("Исключить участника?"), text, QStringLiteral("Исключить"));
  if (!alive || !yes || !*yes) co_return;
  GroupSettingsSource& source = *_source;
  const QString chatId = _chatId;
  try {
    co_await source.removeGroupParticipant(chatId, member);
  } catch (const std::exception& error) {
    if (alive) showError(this, error, QStringLiteral("Не удалось исключить участника"));
    co_return;
  }
  if (!alive) co_return;
  co_await _loadParticipants();
}

void GroupSettingsViewModel::confirmLeave() { leave(); }

QCoro::Task<> GroupSettingsViewModel::leave() {
  const auto alive = _lifetime.guard();
  const QString title = _isChannel ? QStringLiteral("Выйти из канала?") : QStringLiteral("Выйти из группы?");
  const QString text =
      QStringLiteral("Вы перестанете получать сообщения из ") + kindWord() + QStringLiteral(".");
  const std::optional<bool> yes = co_await _confirm(title, text, QStringLiteral("Выйти"));
  if (!alive || !yes || !*yes) co_return;
  GroupSettingsSource& source = *_source;
  // Also compared with the selected chat after the wait: if the user has opened another one by
  // then, that selection stays.
  const QString chatId = _chatId;
  const QString fallback = _isChannel ? QStringLiteral("Не удалось выйти из канала")
                                      : QStringLiteral("Не удалось выйти из группы");
  try {
    co_await source.leaveGroup(chatId);
  } catch (const std::exception& error) {
    if (alive) showError(this, error, fallback);
    co_return;
  }
  if (!alive) co_return;
  // Back to the home shell, without the chat that is gone.
  if (OpenChat::instance().selectedChatId() == chatId) OpenChat::clearDesktopSelection();
  if (AppRouter* router = AppRouter::of(this)) router->popUntil(QStringLiteral("/chats"));
}

// ---- Adding ----

void GroupSettingsViewModel::addFromContacts() { addMembers(); }

QCoro::Task<> GroupSettingsViewModel::addMembers() {
  if (_addAnswer) co_return;
  const auto alive = _lifetime.guard();
  // A part of this screen: its snack bars show in this screen's window.
  _addDialog = std::make_unique<AddFromContactsViewModel>(*_source, _participants, this);
  // The dialog is built before this can run, since addDialogChanged announces both the dialog and
  // its answer object.
  const std::function<void()> notify = [this] { emit addDialogChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_addAnswer, notify, alive);
  if (!alive) co_return;
  // QML may still read the dialog's model while it closes.
  _addDialog.release()->deleteLater();
  // The release has already emptied addDialog, so bindings read null now, while the object itself
  // lives until the event loop deletes it.
  emit addDialogChanged();
  const QStringList phones = answer ? answer->toStringList() : QStringList();
  // A dismissed dialog and an empty choice both end here, with nothing sent.
  if (phones.isEmpty()) co_return;
  GroupSettingsSource& source = *_source;
  const QString chatId = _chatId;
  try {
    co_await source.addGroupParticipants(chatId, phones);
  } catch (const std::exception& error) {
    if (alive) showError(this, error, QStringLiteral("Не удалось добавить участников"));
    co_return;
  }
  if (!alive) co_return;
  co_await _loadParticipants();
}

}  // namespace lumex
