#include "features/calls/data/call_ringtone.h"

#include <qcoro/qcorotimer.h>

#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <chrono>
#include <stdexcept>

#include "features/calls/calls_log.h"
#include "features/calls/data/voice_playback_helper.h"
#include "platform/log.h"

namespace lumex {

namespace {

struct RingState {
  int generation = 0;
  QPointer<QSoundEffect> player;
  QString assetUrl = QStringLiteral("qrc:/assets/sounds/ringback.wav");
};

RingState& ring() {
  static RingState state;
  return state;
}

// The system ringtone: a phone's own ringing this app only ever stops. A
// desktop has none.
QCoro::Task<> stopSystemRingtone() { co_return; }

// Where a phone routes the ringing (loudspeaker or earpiece); nothing here.
QCoro::Task<> applyRingingRoute(bool outgoing, bool speaker) {
  Q_UNUSED(outgoing);
  Q_UNUSED(speaker);
  co_return;
}

void discard(QSoundEffect* player) {
  if (!player) return;
  player->stop();
  if (ring().player == player) ring().player = nullptr;
  player->deleteLater();
}

// Waits until the sound is loaded (or failed to load), for at most 2 s. A
// short poll rather than the status signal: a stop may delete the player
// meanwhile, and a wait on a deleted object's signal would never end.
QCoro::Task<bool> load(QSoundEffect* player) {
  QPointer<QSoundEffect> guard(player);
  for (int turn = 0; turn < 100 && guard && guard->status() != QSoundEffect::Ready &&
                     guard->status() != QSoundEffect::Error;
       ++turn)
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  const bool ready = guard && guard->status() == QSoundEffect::Ready;
  co_return ready;
}

}  // namespace

QCoro::Task<> CallRingtone::startOutgoing(bool speaker) { co_await start(true, speaker); }

QCoro::Task<> CallRingtone::startIncoming() { co_await start(false, false); }

QCoro::Task<> CallRingtone::start(bool outgoing, bool speaker) {
  const int ticket = ++ring().generation;
  co_await stopPlayers();
  if (ring().generation != ticket) co_return;
  QPointer<QSoundEffect> player;
  bool failed = false;
  try {
    co_await applyRingingRoute(outgoing, speaker);
    if (ring().generation != ticket) co_return;
    player = new QSoundEffect();
    ring().player = player;
    player->setLoopCount(QSoundEffect::Infinite);
    player->setVolume(0.9f);
    player->setSource(QUrl(ring().assetUrl));
    const bool loaded = co_await load(player);
    if (ring().generation != ticket) {
      discard(player);
      co_return;
    }
    if (!loaded) throw std::runtime_error("the ringback sound does not load");
    player->play();
    if (ring().generation != ticket) discard(player);
  } catch (const std::exception&) {
    logCaught(lumexCallsLog(), "play the ringback", std::current_exception());
    failed = true;
  }
  // A failure while this start still owns the ringing stops the players
  // again; a newer start owns them otherwise.
  if (failed && ring().generation == ticket) co_await stopPlayers();
}

QCoro::Task<> CallRingtone::stopPlayers() {
  try {
    co_await stopSystemRingtone();
  } catch (const std::exception&) {
    // The players below stop all the same.
    logCaught(lumexCallsLog(), "stop the system ringtone", std::current_exception());
  }
  QSoundEffect* player = ring().player;
  ring().player = nullptr;
  discard(player);
}

QCoro::Task<> CallRingtone::stop() {
  ++ring().generation;
  co_await stopPlayers();
  AudioSession::system().deactivate();
}

QCoro::Task<> CallRingtone::stopPlayersOnly() {
  ++ring().generation;
  co_await stopPlayers();
}

int CallRingtone::generation() { return ring().generation; }

QSoundEffect* CallRingtone::outgoingPlayer() { return ring().player; }

QString CallRingtone::assetUrl() { return ring().assetUrl; }

void CallRingtone::setAssetUrlForTests(const QString& url) { ring().assetUrl = url; }

}  // namespace lumex
