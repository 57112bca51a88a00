/*
 * Carries one photo album from its first pick to its sending. send() drives it: it collects
 * photos, waits on the sheet's answer, then schedules or sends what was kept. While the sheet is
 * open, its buttons change the same path list. The owner's lifetime guard is checked after each
 * await before members are touched again, and the owner's busy flag keeps the direct send apart
 * from its other work.
 */
#include "ui/thread/chat_attachment_album.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <functional>
#include <optional>

#include "platform/log.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_schedule_controller.h"
#include "ui/thread/thread_log.h"

namespace lumex {

ChatAttachmentAlbum::ChatAttachmentAlbum(ChatAttachmentsViewModel& owner) : _owner(owner) {}

ChatAttachmentAlbum::~ChatAttachmentAlbum() {
  // An open sheet ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  if (!_answer) return;
  _answer->dismiss();
  // release() comes first, so the unique_ptr does not delete the object a second time.
  _answer.release()->deleteLater();
}

void ChatAttachmentAlbum::addMore() { fireAndForget(lumexUiThreadLog(), "add album photos", addPhotos()); }

QCoro::Task<> ChatAttachmentAlbum::send() {
  // _collecting covers the time when the first file dialog is open and there is no sheet yet.
  if (_owner._busy || _owner._fileAnswer || _answer || _collecting) co_return;
  const auto alive = _owner._lifetime.guard();
  _paths.clear();
  emit photosChanged();
  // Must be set before the pick, because addPhotos returns at once without it.
  _collecting = true;
  co_await addPhotos();
  if (!alive) co_return;
  std::optional<QVariant> answer;
  if (!_paths.isEmpty()) {
    ChatAttachmentAlbum* self = this;
    const std::function<void()> notify = [self] { emit self->answerChanged(); };
    answer = co_await PopupResult::ask(_answer, notify, alive);
    if (!alive) co_return;
  }
  // Cleared as soon as the sheet is answered, so a pick still waiting in addPhotos adds nothing to
  // the finished album.
  _collecting = false;
  const QStringList kept = _paths;
  _paths.clear();
  emit photosChanged();
  // Busy is checked again because other work may have begun while the sheet was open.
  if (!answer || answer->toString() != QLatin1String("send") || kept.isEmpty() || _owner._busy) co_return;
  QPointer<ChatScheduleController> schedule = _owner._schedule;
  if (schedule) {
    ScheduleOptions options;
    options.localPaths = kept;
    const bool scheduled = co_await schedule->enqueueScheduled(ScheduledPayloadKind::photoAlbum, options);
    // True means the album was scheduled; false goes on to send it now.
    if (!alive || scheduled) co_return;
  }
  _owner._setBusy(true);
  bool failed = false;
  try {
    co_await _owner._source->sendPhotoAlbum(_owner._chatId, kept);
    if (!alive) co_return;
    co_await _owner._reloadThread();
  } catch (const std::exception&) {
    logCaught(lumexUiThreadLog(), "send a photo album", std::current_exception());
    failed = true;
  }
  // The catch only notes the failure, because the owner may be gone by then and must not be
  // signalled before this check.
  if (!alive) co_return;
  _owner._setBusy(false);
  if (failed) emit _owner.snack(ChatAttachmentsViewModel::photosFailedText);
}

QCoro::Task<> ChatAttachmentAlbum::addPhotos() {
  if (_owner._fileAnswer || !_collecting) co_return;
  const auto alive = _owner._lifetime.guard();
  if (_paths.size() >= maxPhotos) {
    emit _owner.snack(ChatAttachmentsViewModel::albumFullText);
    co_return;
  }
  const QStringList picked = co_await _owner._pickFiles(QStringLiteral("photos"));
  if (!alive) co_return;
  for (const QString& path : picked) {
    // The album's sheet may have closed meanwhile: nothing is kept then.
    if (!alive || !_collecting) co_return;
    // With nine photos held and three valid ones picked, the first is added, and the second brings
    // the message and ends the pick.
    if (_paths.size() >= maxPhotos) {
      emit _owner.snack(ChatAttachmentsViewModel::albumFullText);
      co_return;
    }
    const std::optional<QString> problem = co_await _owner._source->validateFile(path);
    if (!alive || !_collecting) co_return;
    if (problem) {
      emit _owner.snack(*problem);
      // A refused file is skipped and the rest of the pick goes on.
      continue;
    }
    _paths.append(path);
    emit photosChanged();
  }
}

void ChatAttachmentAlbum::removePhoto(int index) {
  if (index < 0 || index >= _paths.size()) return;
  _paths.removeAt(index);
  emit photosChanged();
}

// Built anew on each read, so a view following photosChanged opens all the album's files again.
QVariantList ChatAttachmentAlbum::photos() const {
  QVariantList photos;
  for (const QString& path : _paths) {
    // A file that reads as no picture shows a mark instead (its header only
    // is read here).
    const bool picture = QImageReader(path).canRead();
    photos.append(QVariant::fromValue(
        AlbumPhotoEntry{picture ? QUrl::fromLocalFile(path) : QUrl(), QFileInfo(path).fileName()}));
  }
  return photos;
}

}  // namespace lumex
