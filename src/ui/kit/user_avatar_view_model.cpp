/*
 * Decides what a round avatar shows and resolves the cases that need the active account first. A
 * change of photo or user id goes through _rebuild, which picks the image source at once or starts
 * _resolveReference for an attachment reference. The name, kind, radius and font size touch only
 * the placeholder and the values computed on demand, so their setters just notify. A generation
 * number and the lifetime guard keep a late answer from overwriting a newer choice or reaching a
 * destroyed object.
 */
#include "ui/kit/user_avatar_view_model.h"

#include "features/chats/media/attachment_ref.h"
#include "platform/log.h"
#include "ui/kit/avatar_image_provider.h"
#include "ui/kit/avatar_source.h"
#include "ui/kit/kit_log.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/user_avatar.h"

namespace lumex {

namespace {

// QML's undefined and null both become "none", while an empty text stays a given value; the colour
// seed depends on that difference.
std::optional<QString> optionalText(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString();
}

}  // namespace

UserAvatarViewModel::UserAvatarViewModel(QObject* parent) : QObject(parent) {}

// A _resolveReference still waiting then finds its guard false and leaves the members alone.
UserAvatarViewModel::~UserAvatarViewModel() { _lifetime.end(); }

std::optional<QString> UserAvatarViewModel::_optUserId() const { return optionalText(_userId); }
std::optional<QString> UserAvatarViewModel::_optName() const { return optionalText(_name); }

void UserAvatarViewModel::setPhoto(const QString& photo) {
  if (photo == _photo) return;
  _photo = photo;
  _rebuild();
}

void UserAvatarViewModel::setUserId(const QVariant& userId) {
  // Compared as optional texts, so undefined and null count as equal but absent and "" do not.
  if (optionalText(userId) == _optUserId()) return;
  _userId = userId;
  _rebuild();
}

void UserAvatarViewModel::setName(const QVariant& name) {
  if (optionalText(name) == _optName()) return;
  _name = name;
  emit inputsChanged();
}

void UserAvatarViewModel::setKind(int kind) {
  if (kind == _kind) return;
  _kind = kind;
  emit inputsChanged();
}

void UserAvatarViewModel::setRadius(double radius) {
  if (radius == _radius) return;
  _radius = radius;
  emit inputsChanged();
}

void UserAvatarViewModel::setFontSize(const QVariant& fontSize) {
  _fontSize = fontSize;
  emit inputsChanged();
}

void UserAvatarViewModel::_rebuild() {
  // Makes every pending _resolveReference stale: one started as 1 finds 2 here and returns without
  // a change.
  ++_generation;
  _failed = false;
  _imageSource.clear();
  AvatarSource& source = *ScreenContext::port(this, &ScreenContext::avatars);
  const AvatarChoice choice = UserAvatar::choose(_photo, _optUserId(), source.apiBaseUrl());
  switch (choice.mode) {
    case AvatarChoice::Mode::localImage:
      _imageSource = AvatarImageProvider::fileSource(choice.source);
      break;
    case AvatarChoice::Mode::network:
      _imageSource = AvatarImageProvider::networkSource(choice.source, choice.needsAuth);
      break;
    case AvatarChoice::Mode::reference:
      // The source stays empty until the answer comes, so the placeholder shows meanwhile.
      fireAndForget(lumexUiKitLog(), "resolve an avatar",
                    _resolveReference(_photo, _optUserId(), _generation));
      break;
    case AvatarChoice::Mode::placeholder:
      break;
  }
  emit inputsChanged();
  emit shownChanged();
}

QCoro::Task<> UserAvatarViewModel::_resolveReference(QString photo, std::optional<QString> userId,
                                                     quint64 generation) {
  const auto alive = _lifetime.guard();
  AvatarSource& source = *ScreenContext::port(this, &ScreenContext::avatars);
  std::optional<QString> owner = userId;
  // Only a file reference without a usable owner waits for the account; everything else goes on
  // without suspending.
  if ((!owner || owner->isEmpty()) && AttachmentRef::looksLikeFileRef(photo)) {
    try {
      owner = co_await source.readActiveUserId();
    } catch (const std::exception&) {
      // Shown as a reference without an owner: the placeholder.
      logCaught(lumexUiKitLog(), "read the active account for an avatar", std::current_exception());
      owner.reset();
    }
  }
  // The guard is tested first, because _generation may be read only while the object exists.
  if (!alive || generation != _generation) co_return;
  const auto url = UserAvatar::referenceUrl(photo, owner, source.apiBaseUrl());
  if (url) {
    _imageSource =
        AvatarImageProvider::networkSource(*url, UserAvatar::needsAuthHeader(*url, source.apiBaseUrl()));
  } else {
    _failed = true;
  }
  emit shownChanged();
}

// Holds until the next photo or user id change, when _rebuild clears it.
void UserAvatarViewModel::markFailed() {
  if (_failed) return;
  _failed = true;
  emit shownChanged();
}

QString UserAvatarViewModel::initials() const { return UserAvatar::initials(_optName(), _photo); }

QColor UserAvatarViewModel::placeholderColor() const {
  // fromRgba also takes the alpha byte, so the colour value must carry it.
  return QColor::fromRgba(
      UserAvatar::placeholderColor(UserAvatar::colorSeed(_optUserId(), _optName(), _photo)));
}

double UserAvatarViewModel::initialsSize() const {
  if (_fontSize.isValid() && !_fontSize.isNull()) return _fontSize.toDouble();
  // With the default radius 20, two or more graphemes give 10.4 and a single one 15.6. Graphemes
  // are counted so that a multi-code-unit emoji is one sign.
  return UserAvatar::graphemeCount(initials()) >= 2 ? 0.52 * _radius : 0.78 * _radius;
}

double UserAvatarViewModel::letterSpacing() const {
  return UserAvatar::graphemeCount(initials()) >= 2 ? -0.4 : 0.0;
}

QString UserAvatarViewModel::iconName() const {
  // Out-of-range numbers from QML are pulled to the nearest kind before the cast: -1 becomes
  // person, 7 becomes channel.
  switch (UserAvatar::resolvedKind(AvatarKind(std::clamp(_kind, 0, 2)), _photo)) {
    case AvatarKind::group:
      return QStringLiteral("group");
    case AvatarKind::channel:
      return QStringLiteral("campaign");
    case AvatarKind::person:
      break;
  }
  return QStringLiteral("person");
}

bool UserAvatarViewModel::canPreview() const { return UserAvatar::canPreview(_photo, _optName()); }

}  // namespace lumex
