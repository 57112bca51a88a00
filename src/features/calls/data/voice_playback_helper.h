#pragma once
// The sound side of playing a message in an open chat: before a voice note
// or an audio file plays, the audio session is set up for speech or for
// music; afterwards it is handed back, and a voice note's wish for the
// proximity lock is withdrawn. One helper per open chat thread. Nothing here
// fails towards the caller: a session the system refuses leaves playback as
// it is.

#include <qcoro/qcorotask.h>

#include <QList>

namespace lumex {

// What the audio is for while it plays.
enum class AudioSessionUse { speech, music };

// The machine's audio session. The desktop has none to configure; the
// default records what was asked, so the order of requests can be checked.
class AudioSession {
 public:
  enum class Step { configureSpeech, configureMusic, activate, deactivate, speakerOn };
  virtual ~AudioSession() = default;
  virtual void configure(AudioSessionUse use);
  virtual void activate();
  virtual void deactivate();
  // The loudspeaker for a voice note (a phone held away from the ear).
  virtual void speakerOn();
  const QList<Step>& steps() const { return _steps; }

  // The process-wide session.
  static AudioSession& system();

 private:
  QList<Step> _steps;
};

// Requests for the screen lock that turns the display off while the device
// is held to the ear, kept in order: one for a call, one for voice playback.
// The desktop has no proximity sensor: the requests are stored and counted.
class CallProximityLock {
 public:
  static QCoro::Task<> setCallEnabled(bool enabled);
  static QCoro::Task<> setVoiceEnabled(bool enabled);
  static bool callEnabled();
  static bool voiceEnabled();
  // How many requests have been applied since the process started.
  static int appliedRequests();
};

class VoicePlaybackHelper {
 public:
  explicit VoicePlaybackHelper(AudioSession& session = AudioSession::system());

  // Ends the previous session, then prepares one for a voice note (`voice`)
  // or any other audio file.
  QCoro::Task<> begin(bool voice);
  // Ends the session `begin` prepared; the audio session is handed back in
  // every case.
  QCoro::Task<> end();
  bool voiceActive() const { return _voiceActive; }

 private:
  AudioSession& _session;
  bool _voiceActive = false;
};

}  // namespace lumex
