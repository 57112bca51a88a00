#pragma once
// The full-screen story viewer over a list of author buckets: one story at a
// time with its progress, moving on by itself (text 5 s, photo 6 s, video
// without a file 8 s, a playable video by its clip), by a tap or the arrow
// keys, pausing while held, and closing after the last story, by a
// downward fling or the close button. Other authors' stories are marked
// viewed as they are shown, without holding the story back; the author
// sees who viewed an own story; any story can be forwarded into a chat.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <memory>

#include "features/chats/media/media_copy.h"
#include "features/stories/story_models.h"
#include "platform/lifetime.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/popup_result.h"
#include "ui/stories/story_sheet_list_model.h"

class QAudioOutput;
class QMediaPlayer;

namespace lumex {

class AppRouter;
class StoriesSource;

class StoryViewerViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // Set before the screen completes: the opening `showAndWait` registered
  // (its buckets, start and viewing user).
  Q_PROPERTY(int request READ request WRITE setRequest NOTIFY storyChanged)
  Q_PROPERTY(int initialBucketIndex MEMBER _initialBucket NOTIFY storyChanged)
  Q_PROPERTY(int initialStoryIndex MEMBER _initialStory NOTIFY storyChanged)
  Q_PROPERTY(QString myUserId MEMBER _myUserId NOTIFY storyChanged)
  Q_PROPERTY(QString myDisplayName MEMBER _myDisplayName NOTIFY storyChanged)
  // The item that draws a video story's frames.
  Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
  // The chat picker the forward asks.
  Q_PROPERTY(lumex::PickChatViewModel* picker READ picker WRITE setPicker NOTIFY pickerChanged)

  Q_PROPERTY(int bucketIndex READ bucketIndex NOTIFY storyChanged)
  Q_PROPERTY(int storyIndex READ storyIndex NOTIFY storyChanged)
  Q_PROPERTY(int storyCount READ storyCount NOTIFY storyChanged)
  // "2/5"
  Q_PROPERTY(QString positionText READ positionText NOTIFY storyChanged)
  Q_PROPERTY(QString authorName READ authorName NOTIFY storyChanged)
  Q_PROPERTY(QString authorAvatar READ authorAvatar NOTIFY storyChanged)
  Q_PROPERTY(QString authorUserId READ authorUserId NOTIFY storyChanged)
  // "text", "image" or "video".
  Q_PROPERTY(QString kind READ kind NOTIFY storyChanged)
  Q_PROPERTY(QString text READ text NOTIFY storyChanged)
  Q_PROPERTY(bool isOwnStory READ isOwnStory NOTIFY storyChanged)
  // A file URL of the photo when one is there, else empty.
  Q_PROPERTY(QString imageSource READ imageSource NOTIFY mediaChanged)
  // A video story's file is playing (or paused) in the body.
  Q_PROPERTY(bool videoShown READ videoShown NOTIFY mediaChanged)
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool paused READ paused NOTIFY stateChanged)
  // Who viewed the current own story, for the sheet.
  Q_PROPERTY(lumex::StorySheetListModel* viewers READ viewers CONSTANT)
  Q_PROPERTY(lumex::PopupResult* viewersAnswer READ viewersAnswer NOTIFY viewersAskedChanged)

 public:
  static inline const QString forwardedText = QStringLiteral("Сторис переслана");
  static inline const QString forwardFailedText = QStringLiteral("Не удалось переслать сторис");
  static inline const QString viewersFailedText = QStringLiteral("Не удалось загрузить просмотры");
  static constexpr int tickMs = 50;
  static constexpr double flingVelocity = 500;

  // Over the installed source.
  explicit StoryViewerViewModel(QObject* parent = nullptr);
  StoryViewerViewModel(StoriesSource* source, QObject* parent = nullptr);
  ~StoryViewerViewModel() override;

  // Pushes the viewer as a page of `router` and finishes when it has been
  // closed.
  static QCoro::Task<> showAndWait(AppRouter& router, QList<StoryBucket> buckets, int initialBucket,
                                   QString myUserId, QString myDisplayName);

  // Made by QML: the stories port of its engine.
  void classBegin() override;
  void componentComplete() override { start(); }
  // Shows the first story (once).
  void start();

  int request() const { return _request; }
  // Takes the buckets and viewing user of an opening.
  void setRequest(int request);
  void setBuckets(QList<StoryBucket> buckets);
  QObject* videoOutput() const { return _videoOutput; }
  void setVideoOutput(QObject* output);
  PickChatViewModel* picker() const { return _picker; }
  void setPicker(PickChatViewModel* picker);

  int bucketIndex() const { return _bucketIndex; }
  int storyIndex() const { return _storyIndex; }
  int storyCount() const;
  QString positionText() const;
  QString authorName() const;
  QString authorAvatar() const;
  QString authorUserId() const;
  QString kind() const;
  QString text() const;
  bool isOwnStory() const;
  QString imageSource() const;
  bool videoShown() const { return _videoShown; }
  double progress() const { return _progress; }
  bool loading() const { return _loading; }
  bool paused() const { return _paused; }
  bool closing() const { return _closing; }
  StorySheetListModel* viewers() { return &_viewers; }
  PopupResult* viewersAnswer() const { return _viewersAnswer.get(); }
  const StoryItem* currentStory() const;

  // A tap, Space or the right arrow.
  Q_INVOKABLE void next();
  // The left arrow: the story before, or the last story of the author before.
  Q_INVOKABLE void previous();
  // Held: the progress stops and a video pauses; released: both go on.
  Q_INVOKABLE void hold();
  Q_INVOKABLE void release();
  // A vertical drag ended at this velocity (logical pixels per second,
  // downwards positive).
  Q_INVOKABLE void fling(double velocity);
  Q_INVOKABLE void close();
  Q_INVOKABLE void openAuthorProfile();
  Q_INVOKABLE void showViewers() { loadViewers(); }
  Q_INVOKABLE void forward() { forwardCurrent(); }

  QCoro::Task<> loadViewers();
  QCoro::Task<> forwardCurrent();
  // One 50 ms step of the story's time (the timer's; tests call it).
  void tick();
  bool timerRunning() const { return _ticker.isActive(); }
  // Tests step the time themselves and keep the real timer from firing.
  void setTickInterval(int ms) { _ticker.setInterval(ms); }
  QMediaPlayer* player() const { return _player; }

 signals:
  void storyChanged();
  void mediaChanged();
  void progressChanged();
  void stateChanged();
  void videoOutputChanged();
  void pickerChanged();
  void viewersAskedChanged();
  // The screen closes: after the last story, a fling or the close button.
  void finished();
  void snack(const QString& text);

 private:
  void _begin();
  QCoro::Task<> _activate();
  QCoro::Task<> _markViewed(StoryItem story);
  void _startTimer(int ms);
  void _applyPause();
  void _startVideo(const QString& path, const StoryItem& story);
  void _onVideoPosition(qint64 position);
  void _releasePlayer();
  void _setLoading(bool loading);
  void _setProgress(double progress);
  void _moveTo(int bucket, int story);

  StoriesSource* _source;
  int _request = 0;
  QList<StoryBucket> _buckets;
  int _initialBucket = 0;
  int _initialStory = 0;
  QString _myUserId;
  QString _myDisplayName;
  QPointer<QObject> _videoOutput;
  QPointer<PickChatViewModel> _picker;

  int _bucketIndex = 0;
  int _storyIndex = 0;
  QTimer _ticker;
  int _ticks = 0;
  double _progress = 0;
  bool _paused = false;
  // What pauses it: the user holding the story, the forward's chat picker.
  bool _held = false;
  bool _picking = false;
  bool _loading = false;
  bool _closing = false;
  bool _started = false;
  bool _completed = false;
  QString _mediaPath;
  // The shown story's file, held while it is shown.
  MediaCopy _media;
  bool _videoShown = false;
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _audio = nullptr;
  qint64 _clipStartMs = 0;
  qint64 _clipEndMs = -1;
  quint64 _generation = 0;
  StorySheetListModel _viewers;
  std::unique_ptr<PopupResult> _viewersAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
