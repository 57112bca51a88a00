#pragma once
// The story composer: a text, a photo or a video from a file, shown for a
// chosen period. A video is published as clips of at most 60 s each; the
// screen closes once everything went out. "Опубликовать" works only when
// there is something to publish and nothing is being published.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "features/stories/story_models.h"
#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class AppRouter;
class CameraTake;
class CaptureDevices;
class StoriesSource;

class StoryComposerViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // The user id to publish under when no active user id can be read.
  Q_PROPERTY(QString myUserId MEMBER _myUserId NOTIFY changed)
  // "text", "image" or "video".
  Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  // 0 "Сутки", 1 "2 дня", 2 "3 дня", 3 "Неделя".
  Q_PROPERTY(int durationIndex READ durationIndex WRITE setDurationIndex NOTIFY changed)
  Q_PROPERTY(QStringList durationLabels READ durationLabels CONSTANT)
  Q_PROPERTY(QString mediaPath READ mediaPath NOTIFY changed)
  Q_PROPERTY(QString mediaUrl READ mediaUrl NOTIFY changed)
  Q_PROPERTY(QString mediaName READ mediaName NOTIFY changed)
  Q_PROPERTY(bool canPublish READ canPublish NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The open file question ("image" or "video"), for the file dialog.
  Q_PROPERTY(lumex::PopupResult* fileAnswer READ fileAnswer NOTIFY fileAskedChanged)
  Q_PROPERTY(QString filePurpose READ filePurpose NOTIFY fileAskedChanged)
  // The camera while a photo or a video is taken, and its question: true
  // takes the photo or ends the video, which then becomes the media.
  Q_PROPERTY(QObject* camera READ camera NOTIFY cameraAskedChanged)
  Q_PROPERTY(lumex::PopupResult* cameraAnswer READ cameraAnswer NOTIFY cameraAskedChanged)

 public:
  static inline const QString noCameraText = QStringLiteral("Камера не найдена");
  static inline const QString photoCaptureFailedText = QStringLiteral("Не удалось снять фото");
  static inline const QString videoCaptureFailedText = QStringLiteral("Не удалось снять видео");
  static inline const QString videoUnreadableText = QStringLiteral("Не удалось открыть видео");
  static inline const QString videoTooLongText = QStringLiteral("Видео длиннее 3 минут");
  static inline const QString publishFailedText = QStringLiteral("Не удалось опубликовать сторис");
  static constexpr int maxVideoSeconds = 180;
  static constexpr int clipSeconds = 60;

  explicit StoryComposerViewModel(QObject* parent = nullptr);
  // Over `source` and the capture devices installed for `parent`'s engine.
  StoryComposerViewModel(StoriesSource* source, QObject* parent = nullptr);
  StoryComposerViewModel(StoriesSource* source, CaptureDevices& devices, QObject* parent = nullptr);
  ~StoryComposerViewModel() override;

  // Made by QML: the stories port of its engine.
  void classBegin() override;
  void componentComplete() override {}

  // Pushes the composer as a page and finishes once it has been closed.
  static QCoro::Task<> showAndWait(AppRouter& router, QString myUserId);
  // The clips (start, length) of a video `seconds` long (at least one).
  static QList<std::pair<int, int>> clipPlan(int seconds);

  QString kind() const { return storyContentTypeName(_kind); }
  void setKind(const QString& kind);
  QString text() const { return _text; }
  void setText(const QString& text);
  int durationIndex() const { return int(_duration); }
  void setDurationIndex(int index);
  QStringList durationLabels() const;
  QString mediaPath() const { return _mediaPath; }
  QString mediaUrl() const;
  QString mediaName() const;
  bool canPublish() const;
  bool busy() const { return _busy; }
  PopupResult* fileAnswer() const { return _fileAnswer.get(); }
  QString filePurpose() const { return _filePurpose; }
  int videoSeconds() const { return _videoSeconds; }
  QObject* camera() const;
  PopupResult* cameraAnswer() const { return _cameraAnswer.get(); }

  Q_INVOKABLE void pickFromGallery() { pickFile(); }
  Q_INVOKABLE void takeWithCamera() { captureWithCamera(); }
  Q_INVOKABLE void publish() { publishStory(); }

  QCoro::Task<> pickFile();
  // Takes a picked file as the photo or video (the file dialog's answer).
  QCoro::Task<> takeFile(QString path);
  QCoro::Task<> publishStory();
  // The camera's photo or video (at most 3 minutes) becomes the media.
  QCoro::Task<> captureWithCamera();

 signals:
  void changed();
  void fileAskedChanged();
  void cameraAskedChanged();
  // Everything was published: the screen closes.
  void finished();
  void snack(const QString& text);

 private:
  void _clearMedia();

  StoriesSource* _source;
  CaptureDevices* _devices;
  QString _myUserId = QStringLiteral("me");
  StoryContentType _kind = StoryContentType::text;
  StatusVisibilityDuration _duration = StatusVisibilityDuration::oneDay;
  QString _text;
  QString _mediaPath;
  // The picked video's length in whole seconds, 0 when unknown.
  int _videoSeconds = 0;
  bool _busy = false;
  QString _filePurpose;
  std::unique_ptr<PopupResult> _fileAnswer;
  std::unique_ptr<PopupResult> _cameraAnswer;
  QPointer<CameraTake> _camera;
  Lifetime _lifetime;
};

}  // namespace lumex
