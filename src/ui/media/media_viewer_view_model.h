#pragma once
// The media viewer: the local files a chat hands over (one document or
// image, or the photos of an album), each shown as a card that opens or
// saves it. An image opens in a zoomable view that pages through the list's
// images; a video goes to the video player; a document to the desktop's
// application. Every action checks the file again before it acts, and work
// that waited goes on only while the screen is still open.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/kit/save_copy_flow.h"
#include "ui/media/media_viewer_list_model.h"

namespace lumex {

class MediaViewerViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList paths READ paths WRITE setPaths NOTIFY filesChanged)
  // The n-th name belongs to the n-th path; a missing or blank one gives the
  // path's last component.
  Q_PROPERTY(QStringList names READ names WRITE setNames NOTIFY filesChanged)
  Q_PROPERTY(lumex::MediaViewerListModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY filesChanged)
  // The image view: the row shown, or -1 while it is closed.
  Q_PROPERTY(int viewedRow READ viewedRow NOTIFY viewedChanged)
  Q_PROPERTY(QUrl viewedSource READ viewedSource NOTIFY viewedChanged)
  Q_PROPERTY(QString viewedName READ viewedName NOTIFY viewedChanged)
  // The shown image's file has gone since the list was built.
  Q_PROPERTY(bool viewedMissing READ viewedMissing NOTIFY viewedChanged)
  // The shown file is no picture the app can decode.
  Q_PROPERTY(bool viewedUnreadable READ viewedUnreadable NOTIFY viewedChanged)
  // "2 из 3" among the list's images; empty for a single image.
  Q_PROPERTY(QString viewedPosition READ viewedPosition NOTIFY viewedChanged)
  Q_PROPERTY(bool hasPreviousImage READ hasPreviousImage NOTIFY viewedChanged)
  Q_PROPERTY(bool hasNextImage READ hasNextImage NOTIFY viewedChanged)
  // "Сохранить как": its save dialog.
  Q_PROPERTY(lumex::SaveCopyFlow* saveCopy READ saveCopy CONSTANT)

 public:
  static inline const QString emptyText = QStringLiteral("Нет файлов");
  static inline const QString missingText = QStringLiteral("Файл не найден на устройстве");
  static inline const QString savedText = SaveCopyFlow::savedText;
  static inline const QString saveFailedText = SaveCopyFlow::failedText;
  static inline const QString imageFailedText = QStringLiteral("Не удалось показать изображение");

  explicit MediaViewerViewModel(QObject* parent = nullptr);
  ~MediaViewerViewModel() override;

  QStringList paths() const { return _paths; }
  void setPaths(const QStringList& paths);
  QStringList names() const { return _names; }
  void setNames(const QStringList& names);
  MediaViewerListModel* rows() { return &_rows; }
  bool empty() const { return _paths.isEmpty(); }

  int viewedRow() const { return _viewedRow; }
  QUrl viewedSource() const;
  QString viewedName() const;
  bool viewedMissing() const { return _viewedMissing; }
  bool viewedUnreadable() const { return _viewedUnreadable; }
  QString viewedPosition() const;
  bool hasPreviousImage() const { return _imageStep(-1) >= 0; }
  bool hasNextImage() const { return _imageStep(1) >= 0; }

  SaveCopyFlow* saveCopy() { return &_saveCopy; }

  // A card's tap and its "Открыть" button.
  Q_INVOKABLE void open(int row) { openRow(row); }
  // A card's "Сохранить как" button.
  Q_INVOKABLE void saveAs(int row) { saveRow(row); }
  // The image view's paging (buttons and arrow keys) and closing.
  // Paging stops at the first and the last image.
  Q_INVOKABLE void showPreviousImage() { _pageImages(-1); }
  Q_INVOKABLE void showNextImage() { _pageImages(1); }
  Q_INVOKABLE void closeImage() { _showImage(-1); }

  // The steps, awaitable by tests.
  QCoro::Task<> openRow(int row);
  QCoro::Task<> saveRow(int row);

  // What the list shows for one path.
  static MediaViewerRow rowFor(int index, const QString& path, const QString& givenName);
  // Images by their name: .jpg, .jpeg, .png, .webp or .gif in any case.
  static bool isImageFilePath(const QString& path);
  // Whether the file's first bytes name an image format the app decodes.
  static bool readableImage(const QString& path);

 signals:
  void filesChanged();
  void viewedChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);

 private:
  void _rebuild();
  bool _validRow(int row) const { return row >= 0 && row < _rows.rows().size(); }
  // The next image row from the shown one in direction `step`, or -1.
  int _imageStep(int step) const;
  void _showImage(int row);
  void _pageImages(int step);

  QStringList _paths;
  QStringList _names;
  MediaViewerListModel _rows;
  int _viewedRow = -1;
  bool _viewedMissing = false;
  bool _viewedUnreadable = false;
  SaveCopyFlow _saveCopy;
  // Work that waited checks this: the screen may have closed meanwhile.
  Lifetime _lifetime;
};

}  // namespace lumex
