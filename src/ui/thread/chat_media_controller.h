#pragma once
// The media inside an open chat's bubbles: one audio player for the whole
// thread (voice notes and audio files, play and pause, position, length and
// speed), photo albums and single files opened in the media viewer, videos
// and video notes in the video player, and the album thumbnails the bubbles
// show. A peer's message may only name attachments on the server: a path on
// this computer in a peer's message is treated as no attachment at all.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

#include "features/calls/data/voice_playback_helper.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/media/media_copy.h"
#include "platform/lifetime.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

class ChatAttachmentSource;
class ChatAudioPlayer;

class ChatMediaController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(lumex::ChatThreadViewModel* thread READ thread WRITE setThread NOTIFY threadChanged FINAL)
  // The message loaded in the player, by its kind; at most one is set.
  Q_PROPERTY(QString playingVoiceId READ playingVoiceId NOTIFY playbackChanged FINAL)
  Q_PROPERTY(QString playingAudioId READ playingAudioId NOTIFY playbackChanged FINAL)
  Q_PROPERTY(bool playing READ playing NOTIFY playbackChanged FINAL)
  Q_PROPERTY(double positionMs READ positionMs NOTIFY playbackChanged FINAL)
  Q_PROPERTY(double durationMs READ durationMs NOTIFY playbackChanged FINAL)
  // 1.0 or 2.0, kept for the life of the thread.
  Q_PROPERTY(double speed READ speed NOTIFY playbackChanged FINAL)
  // An attachment is being fetched for opening: the thread waits.
  Q_PROPERTY(bool opening READ opening NOTIFY openingChanged FINAL)
  // The message whose attachment is being fetched, or "".
  Q_PROPERTY(QString openingId READ openingId NOTIFY openingChanged FINAL)

 public:
  static inline const QString audioUnavailableText = QStringLiteral("Аудиофайл недоступен");
  static inline const QString voiceMissingText = QStringLiteral("Голосовое не найдено на устройстве");
  static inline const QString audioMissingText = QStringLiteral("Аудиофайл не найден на устройстве");
  static inline const QString attachmentMissingText = QStringLiteral("Вложение недоступно");
  static inline const QString loadFailedText = QStringLiteral("Не удалось загрузить файл");
  static inline const QString albumFailedText = QStringLiteral("Не удалось загрузить фото");
  static inline const QString playFailedText = QStringLiteral("Не удалось воспроизвести файл");
  // Album thumbnails shown in a bubble.
  static constexpr int maxThumbnails = 4;

  explicit ChatMediaController(QObject* parent = nullptr);
  ChatMediaController(ChatAttachmentSource& source, QObject* parent = nullptr);
  ~ChatMediaController() override;

  // Made by QML: the attachments port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override {}

  ChatThreadViewModel* thread() const { return _thread; }
  void setThread(ChatThreadViewModel* thread);
  QString playingVoiceId() const { return _playingVoiceId; }
  QString playingAudioId() const { return _playingAudioId; }
  bool playing() const { return _playing; }
  qint64 positionMs() const { return _positionMs; }
  qint64 durationMs() const { return _durationMs; }
  double speed() const { return _speed; }
  bool opening() const { return _opening; }
  QString openingId() const { return _openingId; }
  VoicePlaybackHelper& voicePlayback() { return _voicePlayback; }
  ChatAudioPlayer& player() { return *_player; }

  // A bubble's buttons.
  Q_INVOKABLE void toggleVoice(const QString& messageId);
  Q_INVOKABLE void toggleAudio(const QString& messageId);
  Q_INVOKABLE void openAlbum(const QString& messageId);
  Q_INVOKABLE void openVideo(const QString& messageId);
  Q_INVOKABLE void openAttached(const QString& messageId);
  // The message sheet's speed entry: 1.0 and 2.0 in turn.
  Q_INVOKABLE void toggleSpeed();
  // The row's length and position in milliseconds and its clock text
  // ("00:07 / 02:00" while loaded, else the length alone).
  Q_INVOKABLE double rowLengthMs(const QString& messageId, bool voice, int voiceSeconds) const;
  Q_INVOKABLE QString rowClock(const QString& messageId, bool voice, int voiceSeconds) const;
  Q_INVOKABLE double rowProgress(const QString& messageId, bool voice, int voiceSeconds) const;
  // An audio file's row asks for the file's own length once it shows:
  // `audioLengthKnown` names the message when the length has been read.
  Q_INVOKABLE void probeAudioLength(const QString& messageId);
  // An audio file's length read from the file, or none (not yet, or unreadable).
  std::optional<qint64> audioLengthMs(const QString& messageId) const;
  // Image URLs of an album's first photos that are on this computer. When
  // all of them are here already the answer is whole at once; otherwise the
  // others are asked for and `thumbnailsReady` names the album once they
  // arrive (missing ones left out).
  Q_INVOKABLE QStringList thumbnailUrls(const QString& messageId);
  // Whether a media body names something after its marker.
  Q_INVOKABLE bool hasReference(const QString& body) const;
  // Pauses the player and ends the playback session (recording starts).
  Q_INVOKABLE void pausePlayback();
  // Ends the session and stops the player: the thread closes.
  Q_INVOKABLE void close();

  // The steps, awaitable by tests.
  QCoro::Task<> toggleVoicePlayback(QString messageId);
  QCoro::Task<> toggleAudioPlayback(QString messageId);
  QCoro::Task<> playAudioFile(bool voice, QString messageId, QString reference,
                              std::optional<qint64> fallbackDurationMs);
  QCoro::Task<> openAlbumOf(QString messageId);
  QCoro::Task<> openVideoOf(QString messageId);
  QCoro::Task<> openAttachedMedia(QString messageId);
  QCoro::Task<> pauseForRecording();

  // The attachment reference of a message other than an album: a voice
  // note's own, else what follows the first "]" of its text, trimmed.
  static std::optional<QString> mediaReference(const ChatMessage& message);
  // A voice note's length in seconds: at least 1.
  static qint64 voiceDurationSeconds(std::optional<qint64> stored);
  // Whether a message may use this reference: a server reference always, a
  // local path only in the user's own message.
  bool referenceAllowed(const ChatMessage& message, const QString& reference) const;
  // "00:07" from 7 000 ms.
  static QString clock(qint64 ms);

 signals:
  void threadChanged();
  void playbackChanged();
  void openingChanged();
  // The album's thumbnails asked for by `thumbnailUrls` arrived.
  void thumbnailsReady(const QString& messageId);
  void audioLengthKnown(const QString& messageId);
  void snack(const QString& text);
  // A screen opened over the thread (the viewer or the video player).
  void screenOpened(const QString& route);

 private:
  // The message's media reference when it may use it, else none.
  std::optional<QString> _usableReference(const ChatMessage& message) const;
  std::optional<ChatMessage> _held(const QString& messageId) const;
  // A copy as a file (players, the desktop's opener) or, for pictures, in
  // memory; none when it cannot be had.
  enum class CopyForm { file, picture };
  QCoro::Task<std::optional<MediaCopy>> _resolve(QString reference, std::optional<QString> fileName,
                                                 CopyForm form = CopyForm::file);
  QCoro::Task<> _resolveThumbnails(QString messageId, QStringList references);
  QCoro::Task<> _probeAudioLength(QString messageId, QString reference);
  void _noteAudioLength(const QString& messageId, qint64 lengthMs);
  // Each screen holds its copies until it closes.
  QCoro::Task<> _showViewer(QString title, QList<MediaCopy> copies, QStringList names);
  QCoro::Task<> _showVideoPlayer(MediaCopy copy, QString title, bool circular);
  void _setOpening(bool opening, const QString& messageId = QString());
  void _unload();
  void _onCompleted();
  void _onFailed();

  ChatAttachmentSource* _source;
  QPointer<ChatThreadViewModel> _thread;
  ChatAudioPlayer* _player;
  VoicePlaybackHelper _voicePlayback;
  QString _playingVoiceId;
  QString _playingAudioId;
  bool _playing = false;
  qint64 _positionMs = 0;
  qint64 _durationMs = 0;
  double _speed = 1.0;
  bool _opening = false;
  QString _openingId;
  // Album message id -> the copies of its first photos (in order, missing
  // ones left out), once asked; in memory, held while the thread is open.
  QHash<QString, QList<MediaCopy>> _thumbnails;
  // The file loaded in the player, held while it is loaded.
  MediaCopy _loaded;
  QSet<QString> _thumbnailsAsked;
  // Audio file message id -> its length in milliseconds, once read (from
  // the file, or reported by the player).
  QHash<QString, qint64> _audioLengths;
  QSet<QString> _audioLengthsAsked;
  Lifetime _lifetime;
};

}  // namespace lumex
