/*
 * Holds the typed title and the avatar until create() turns them into a result, answers the
 * waiting screen and closes its own page; picking an image runs beside this as a coroutine that
 * changes the avatar only when a cropped file comes back.
 */
#include "ui/conversations/chat_setup_form.h"

#include "features/chats/media/square_image_crop.h"
#include "ui/conversations/own_route.h"
#include "ui/kit/ui_notifier.h"

namespace lumex {

ChatSetupForm::ChatSetupForm(QString defaultAvatar, QString emptyTitleText, QObject* parent)
    : QObject(parent), _avatar(std::move(defaultAvatar)), _emptyTitleText(std::move(emptyTitleText)) {}

ChatSetupForm::~ChatSetupForm() { _lifetime.end(); }

void ChatSetupForm::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit titleChanged();
}

void ChatSetupForm::setResult(PopupResult* result) {
  if (result == _result) return;
  _result = result;
  emit resultChanged();
}

std::optional<GroupSetupResult> ChatSetupForm::confirm() const {
  const QString title = _title.trimmed();
  if (title.isEmpty()) {
    UiNotifier::showSnackBarFor(this, _emptyTitleText);
    return std::nullopt;
  }
  return GroupSetupResult{title, _avatar, onlyAdminsCanAddResult()};
}

void ChatSetupForm::create() {
  if (_done) return;
  const std::optional<GroupSetupResult> chosen = confirm();
  // A blank title leaves _done false, so the button works again once a title is typed.
  if (!chosen) return;
  _done = true;
  // The QPointer reads null once the receiver is destroyed; the page then closes without an
  // answer.
  if (_result) _result->answer(chosen->toMap());
  popOwnRoute(this);
}

void ChatSetupForm::useImageFile(const QUrl& file) {
  const QString path = file.isLocalFile()        ? file.toLocalFile()
                       : file.scheme().isEmpty() ? file.path()
                                                 : QString();
  if (path.isEmpty()) return;
  chooseAvatar(path);
}

QCoro::Task<> ChatSetupForm::chooseAvatar(QString path) {
  const auto alive = _lifetime.guard();
  const QString picked = path;
  const std::optional<QString> cropped = co_await SquareImageCrop::crop(picked);
  if (!alive || !cropped || cropped->isEmpty()) co_return;
  _avatar = QStringLiteral("img:") + *cropped;
  emit avatarChanged();
}

}  // namespace lumex
