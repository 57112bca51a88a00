/*
 * Turns the paths and names given to the viewer into rows and keeps track of which image row is
 * shown enlarged. Either setter rebuilds the whole list through rowFor(). Opening, paging and
 * closing the image view all end in _showImage(), the one place that changes the viewed state and
 * announces it. Opening a document and saving are coroutines that may outlast the object, so they
 * take a guard from _lifetime before they wait.
 */
#include "ui/media/media_viewer_view_model.h"

#include <QFileInfo>

#include "base/text/foreign_text.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/media_image_decoder.h"
#include "features/chats/media/memory_media.h"
#include "ui/media/media_image_provider.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex {

MediaViewerViewModel::MediaViewerViewModel(QObject* parent) : QObject(parent), _saveCopy(missingText, this) {
  connect(&_saveCopy, &SaveCopyFlow::snack, this, &MediaViewerViewModel::snack);
}

// Ends the lifetime before any member is destroyed, so a coroutine that resumes later finds its
// guard false and leaves the object alone.
MediaViewerViewModel::~MediaViewerViewModel() { _lifetime.end(); }

bool MediaViewerViewModel::isImageFilePath(const QString& path) {
  return ChatMediaLimits::isImageFilePath(path);
}

bool MediaViewerViewModel::readableImage(const QString& path) {
  // Reads the first bytes of a file only; the picture itself is decoded by
  // the view, off the UI thread.
  return MediaImageDecoder::readable(path);
}

MediaViewerRow MediaViewerViewModel::rowFor(int index, const QString& path, const QString& givenName) {
  MediaViewerRow row;
  row.key = QString::number(index);
  row.path = path;
  // Another person's name for the file: its bidi controls could show
  // "…gpj.exe" as "…exe.jpg".
  row.name = ForeignText::withoutBidiControls(givenName).trimmed();
  // A blank name falls back to the path's last component, and a path ending in a slash, which has
  // none, to the path itself.
  if (row.name.isEmpty()) row.name = QFileInfo(path).fileName();
  if (row.name.isEmpty()) row.name = path;
  // The kind comes from the path, never from the given name. What is neither video nor image keeps
  // the row's default, document.
  if (ChatMediaLimits::isVideoFilePath(path))
    row.kind = MediaViewerRow::Kind::video;
  else if (isImageFilePath(path))
    row.kind = MediaViewerRow::Kind::image;
  row.exists = MemoryMedia::existsAnywhere(path);
  // The header is read only for an image that exists; the other rows stay unreadable without
  // touching the file.
  row.readable = row.exists && row.kind == MediaViewerRow::Kind::image && readableImage(path);
  return row;
}

void MediaViewerViewModel::setPaths(const QStringList& paths) {
  if (paths == _paths) return;
  _paths = paths;
  _rebuild();
}

void MediaViewerViewModel::setNames(const QStringList& names) {
  if (names == _names) return;
  _names = names;
  _rebuild();
}

void MediaViewerViewModel::_rebuild() {
  QList<MediaViewerRow> rows;
  rows.reserve(_paths.size());
  // value() gives an empty string past the end of _names, so a shorter list of names is fine and
  // rowFor() picks the fallback.
  for (int i = 0; i < _paths.size(); ++i) rows.append(rowFor(i, _paths[i], _names.value(i)));
  _rows.setRows(std::move(rows));
  // The view is tied to an index: with row 2 shown, a new list of two rows closes it.
  if (!_validRow(_viewedRow)) _showImage(-1);
  emit filesChanged();
}

QUrl MediaViewerViewModel::viewedSource() const {
  return _validRow(_viewedRow) ? MediaImageProvider::sourceFor(_rows.rows()[_viewedRow].path) : QUrl();
}

QString MediaViewerViewModel::viewedName() const {
  return _validRow(_viewedRow) ? _rows.rows()[_viewedRow].name : QString();
}

// Counts images only: for image, document, image with row 2 shown, count and position both end at
// 2, giving "2 из 2".
QString MediaViewerViewModel::viewedPosition() const {
  if (!_validRow(_viewedRow)) return {};
  int count = 0;
  int position = 0;
  for (int i = 0; i < _rows.rows().size(); ++i) {
    if (_rows.rows()[i].kind != MediaViewerRow::Kind::image) continue;
    ++count;
    if (i == _viewedRow) position = count;
  }
  if (count < 2) return {};
  return QStringLiteral("%1 из %2").arg(position).arg(count);
}

// Walks from the shown row until an image or the end of the list. In image, video, image a step of
// 1 from row 0 gives 2. With the view closed there is nothing to step from, so hasPreviousImage()
// and hasNextImage() are false.
int MediaViewerViewModel::_imageStep(int step) const {
  if (!_validRow(_viewedRow)) return -1;
  for (int i = _viewedRow + step; _validRow(i); i += step) {
    if (_rows.rows()[i].kind == MediaViewerRow::Kind::image) return i;
  }
  return -1;
}

void MediaViewerViewModel::_pageImages(int step) {
  const int row = _imageStep(step);
  if (row >= 0) _showImage(row);
}

// Any invalid row means close. Closing a view that is already closed emits nothing.
void MediaViewerViewModel::_showImage(int row) {
  if (!_validRow(row)) {
    if (_viewedRow < 0) return;
    row = -1;
  }
  _viewedRow = row;
  // Looked at again each time: the file may have gone since the list was built.
  _viewedMissing = row >= 0 && !MemoryMedia::existsAnywhere(_rows.rows()[row].path);
  // Tested only when the file exists, so missing and unreadable are never both set.
  _viewedUnreadable = row >= 0 && !_viewedMissing && !readableImage(_rows.rows()[row].path);
  emit viewedChanged();
}

QCoro::Task<> MediaViewerViewModel::openRow(int row) {
  if (!_validRow(row)) co_return;
  // A copy, because the rows may be replaced while the coroutine waits below.
  const MediaViewerRow entry = _rows.rows()[row];
  const bool exists = MemoryMedia::existsAnywhere(entry.path);
  switch (entry.kind) {
    case MediaViewerRow::Kind::video:
      if (AppRouter* router = AppRouter::of(this); exists && !MemoryMedia::isMemoryPath(entry.path) && router)
        router->pushNamed(QStringLiteral("/video-player"),
                          QVariant::fromValue(VideoPlayerArgs{entry.path, entry.name, false}));
      co_return;
    case MediaViewerRow::Kind::image:
      // Shown even if the file is gone: _showImage() checks again and sets viewedMissing.
      _showImage(row);
      co_return;
    case MediaViewerRow::Kind::document:
      break;
  }
  // A picture held only in memory has no file that another application could open, so it is
  // reported like a missing one.
  if (!exists || MemoryMedia::isMemoryPath(entry.path)) {
    emit snack(missingText);
    co_return;
  }
  const auto alive = _lifetime.guard();
  const OpenFileOutcome outcome = co_await AttachmentActions::openLocalFile(entry.path);
  // The object may have been destroyed during the wait; the guard must be tested before the signal
  // is emitted.
  if (!alive) co_return;
  if (outcome.kind == OpenFileOutcome::Kind::error)
    emit snack(QStringLiteral("Не удалось открыть «") + entry.name + QStringLiteral("»"));
}

QCoro::Task<> MediaViewerViewModel::saveRow(int row) {
  // A further request is dropped while the save flow is still asking.
  if (!_validRow(row) || _saveCopy.asking()) co_return;
  const MediaViewerRow entry = _rows.rows()[row];
  const auto alive = _lifetime.guard();
  // There is no share sheet on the desktop: a document is saved as a copy
  // like an image or a video.
  co_await _saveCopy.save(entry.path, ForeignText::safeFileName(entry.name));
  if (!alive) co_return;
}

}  // namespace lumex
