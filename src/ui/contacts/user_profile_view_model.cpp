/*
 * Fills in a user's profile step by step and runs its message, call and verification actions. The
 * setters store what the screen was given, then `componentComplete` starts `load`, which finds the
 * user by phone when there is no id and fetches the record and the presence. Signals from the
 * source update the same fields later, but only for the user in `_userId`. Coroutines test a
 * lifetime guard after waiting, and failed messages or calls end as a `snack` text.
 */
#include "ui/contacts/user_profile_view_model.h"

#include "core/errors/state_error.h"
#include "core/time/date_texts.h"
#include "core/ui/chat_error_messages.h"
#include "features/chats/media/avatar_display_url.h"
#include "platform/log.h"
#include "ui/contacts/contacts_log.h"
#include "ui/contacts/user_profile_source.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

namespace lumex {

namespace {

// Rethrows the stored error because `directChatErrorMessage` needs the exception object itself. A
// null pointer falls through to the text for a generic failure.
QString failureText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return directChatErrorMessage(failure);
  }
  return directChatErrorMessage(std::runtime_error("failed"));
}

}  // namespace

UserProfileViewModel::UserProfileViewModel(QObject* parent)
    : UserProfileViewModel(nullptr, Clock::system(), parent) {}

UserProfileViewModel::UserProfileViewModel(UserProfileSource* source, const Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock) {
  _use(source);
}

void UserProfileViewModel::classBegin() {
  // A source given to the constructor is kept, which also avoids connecting its signals a second
  // time.
  if (!_source) _use(ScreenContext::port(this, &ScreenContext::userProfile));
}

void UserProfileViewModel::_use(UserProfileSource* source) {
  // With no source the object still works: `load` just ends the loading state, and messages or
  // calls that need the server report a failure.
  if (!source) return;
  _source = source;
  connect(_source, &UserProfileSource::peerPresenceChanged, this, &UserProfileViewModel::_onPresence);
  connect(_source, &UserProfileSource::peerProfileChanged, this, &UserProfileViewModel::_onProfile);
}

UserProfileViewModel::~UserProfileViewModel() { _lifetime.end(); }

void UserProfileViewModel::setDisplayName(const QString& name) {
  if (name == _displayName) return;
  _displayName = name;
  emit profileChanged();
}

void UserProfileViewModel::setUserId(const QString& userId) {
  // `_argUserId` holds the id as given, while `load` may put a found one into `_userId`. Both are
  // compared so that the same argument can reset the shown id: with "" given and "u7" found,
  // setting "" again clears "u7".
  if (userId == _argUserId && userId == _userId) return;
  _argUserId = userId;
  _userId = userId;
  emit profileChanged();
}

void UserProfileViewModel::setPhone(const QString& phone) {
  // Both are compared for the same reason as in `setUserId`: `load` may have replaced `_phone`
  // with the server's number.
  if (phone == _argPhone && phone == _phone) return;
  _argPhone = phone;
  _phone = phone;
  emit profileChanged();
}

void UserProfileViewModel::setAvatarUrl(const QString& avatarUrl) {
  if (avatarUrl == _avatarUrl) return;
  _avatarUrl = avatarUrl;
  emit profileChanged();
}

void UserProfileViewModel::setChatId(const QString& chatId) {
  if (chatId == _chatId) return;
  _chatId = chatId;
  emit profileChanged();
}

// QML has assigned the initial properties by now, so `load` sees the id and the phone together.
void UserProfileViewModel::componentComplete() { load(); }

QString UserProfileViewModel::presenceLabel() const {
  // Being online wins over the label, since `load` can store a last-seen time for a user who is
  // online.
  if (_isOnline) return QStringLiteral("в сети");
  if (_lastSeenLabel) return QStringLiteral("был(а) ") + *_lastSeenLabel;
  return QStringLiteral("не в сети");
}

QCoro::Task<> UserProfileViewModel::load() {
  const auto alive = _lifetime.guard();
  UserProfileSource* source = _source;
  if (source) {
    // Started, not awaited: the call button finds the connection ready.
    source->ensureSignalingForCalls();
    // Works on copies, so properties set during a wait do not switch this load to another user
    // halfway.
    QString user = _argUserId;
    const QString argPhone = _argPhone;
    if (user.isEmpty() && !argPhone.isEmpty()) {
      try {
        const Json found = co_await source->fetchUserByPhone(argPhone);
        if (!alive) co_return;
        // An answer without an id skips both later fetches, but its name and phone are still
        // shown.
        user = optionalText(found, "id").value_or(QString());
        if (const auto name = optionalText(found, "displayName")) _displayName = *name;
        if (const auto phone = optionalText(found, "phone")) _phone = *phone;
        emit profileChanged();
      } catch (const std::exception&) {
        // Kept as the arguments gave it.
        logCaught(lumexUiContactsLog(), "look up a user by number", std::current_exception());
      }
      // Repeated after the `catch`, because a failed request never reaches the check inside the
      // `try`.
      if (!alive) co_return;
    }
    if (!user.isEmpty()) {
      // For a user found by phone, this is the point from which `_onPresence` and `_onProfile`
      // accept events.
      _userId = user;
      emit profileChanged();
      try {
        const Json record = co_await source->fetchUserById(user);
        if (!alive) co_return;
        if (const auto name = optionalText(record, "displayName")) _displayName = *name;
        if (const auto phone = optionalText(record, "phone")) _phone = *phone;
        const QString avatar = optionalText(record, "avatarUrl").value_or(QString());
        // An empty address keeps the current photo, and one that cannot be resolved is used as the
        // server sent it.
        if (!avatar.isEmpty()) _avatarUrl = resolveAvatarDisplayUrl(avatar, user).value_or(avatar);
        emit profileChanged();
      } catch (const std::exception&) {
        // The profile shows what the arguments gave.
        logCaught(lumexUiContactsLog(), "fetch a user's profile", std::current_exception());
      }
      if (!alive) co_return;
      try {
        const Json presence = co_await source->fetchUserPresence(user);
        if (!alive) co_return;
        _isOnline = isTrue(presence, "isOnline");
        if (const auto seen = parseUtcIso(optionalText(presence, "lastSeenAt")))
          _lastSeenLabel = formatLastSeenAt(*seen, _clock);
        emit presenceChanged();
      } catch (const std::exception&) {
        // Shown without a last-seen line.
        logCaught(lumexUiContactsLog(), "fetch a user's presence", std::current_exception());
      }
      if (!alive) co_return;
    }
  }
  // Reached after failed requests too, so the loading state does not outlast them.
  _loading = false;
  emit loadingChanged();
}

void UserProfileViewModel::_onPresence(const PeerPresenceEvent& event) {
  // Typing events arrive through the same signal and are left out, so they do not change the
  // online state or the last-seen time.
  if (_userId.isEmpty() || event.userId != _userId || event.isTypingEvent) return;
  _isOnline = event.isOnline;
  if (_isOnline) {
    _lastSeenLabel.reset();
  } else {
    const std::optional<QDateTime> seen = parseUtcIso(event.lastSeenAt);
    // An unreadable time clears the old label, so `presenceLabel` says only that the user is
    // offline and shows no outdated time.
    _lastSeenLabel = seen ? std::optional<QString>(formatLastSeenAt(*seen, _clock)) : std::nullopt;
  }
  emit presenceChanged();
}

void UserProfileViewModel::_onProfile(const PeerProfileEvent& event) {
  if (_userId.isEmpty() || event.userId != _userId) return;
  bool changed = false;
  if (!event.displayName.isEmpty() && event.displayName != _displayName) {
    _displayName = event.displayName;
    changed = true;
  }
  if (!event.avatarUrl.isEmpty()) {
    const QString avatar = resolveAvatarDisplayUrl(event.avatarUrl, _userId).value_or(event.avatarUrl);
    // Compared after resolving, because `load` stores the resolved form too; an event that repeats
    // the same photo then emits nothing.
    if (avatar != _avatarUrl) {
      _avatarUrl = avatar;
      changed = true;
    }
  }
  if (changed) emit profileChanged();
}

QCoro::Task<> UserProfileViewModel::writeMessage() {
  const QString title = _displayName;
  // A known chat opens straight away, with no request to the server and no need for a phone.
  if (!_chatId.isEmpty()) {
    OpenChat::open(AppRouter::of(this), _chatId, title);
    co_return;
  }
  if (_phone.isEmpty()) {
    emit snack(noPhoneText);
    co_return;
  }
  // A second tap while the chat is being opened adds nothing.
  if (_opening) co_return;
  const auto alive = _lifetime.guard();
  UserProfileSource* source = _source;
  const QString phone = _phone;
  _opening = true;
  QString chatId;
  // The error is kept and reported after the lifetime check, so nothing is emitted from a
  // destroyed object.
  std::exception_ptr failure;
  try {
    // Thrown inside the `try`, so a missing source is reported the same way as a server failure.
    if (!source) throw StateError(QStringLiteral("no_source"));
    chatId = co_await source->openOrCreateDirectChat(title, phone);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  _opening = false;
  if (failure) {
    emit snack(failureText(failure));
    co_return;
  }
  // Returns to the home shell, which closes this screen.
  OpenChat::open(AppRouter::of(this), chatId, title);
}

QCoro::Task<> UserProfileViewModel::call() {
  if (_calling) co_return;
  // Raised before the first wait, so a second tap is turned away at once. While the screen lives,
  // each path below runs on to the `_setCalling(false)` at the end.
  _setCalling(true);
  const auto alive = _lifetime.guard();
  UserProfileSource* source = _source;
  const QString chatId = _chatId;
  const QString name = _displayName;
  const QString phone = _phone;
  std::exception_ptr failure;
  try {
    if (!source) throw StateError(QStringLiteral("no_source"));
    // A known chat takes precedence over the phone; `false` is the `video` argument, so both
    // branches start a voice call.
    if (!chatId.isEmpty()) {
      co_await source->startCallForChat(chatId, name, false);
      if (!alive) co_return;
    } else if (!phone.isEmpty()) {
      co_await source->startCallForContact(name, phone);
      if (!alive) co_return;
    } else {
      emit snack(noPhoneText);
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure) emit snack(failureText(failure));
  _setCalling(false);
}

void UserProfileViewModel::_setCalling(bool calling) {
  if (calling == _calling) return;
  _calling = calling;
  emit callingChanged();
}

void UserProfileViewModel::openVerification() {
  // On a profile opened by phone alone, this does nothing until `load` has found the id.
  if (_userId.isEmpty()) return;
  VerifyContactArgs args;
  args.chatId = _chatId;
  args.peerName = _displayName;
  args.peerUserId = _userId;
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/verify-contact"), QVariant::fromValue(args));
}

}  // namespace lumex
