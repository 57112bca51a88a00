#include "features/notifications/message_notification_sound.h"

#include <qcoro/qcorotimer.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>
#include <chrono>
#include <memory>

namespace lumex {

namespace {

struct ChimeState {
  int generation = 0;
  QPointer<QSoundEffect> player;
  MessageNotificationSound::Outcome outcome = MessageNotificationSound::Outcome::none;
  QString assetUrl = QStringLiteral("qrc:/assets/sounds/message.wav");
};

ChimeState& chime() {
  static ChimeState state;
  return state;
}

void discard(QSoundEffect* player) {
  if (!player) return;
  player->stop();
  if (chime().player == player) chime().player = nullptr;
  player->deleteLater();
}

// Polls the player every 20 ms, at most `turns` times, while `waiting` holds:
// a newer chime may delete it meanwhile, and a wait on a deleted object's
// signal would never end.
template <typename Waiting>
QCoro::Task<> pollWhile(QPointer<QSoundEffect> player, int turns, Waiting waiting) {
  for (int turn = 0; turn < turns && player && waiting(*player); ++turn)
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
}

}  // namespace

QCoro::Task<> MessageNotificationSound::play() {
  const int ticket = ++chime().generation;
  discard(chime().player);
  // With no output (no sound server) the effect still reports playing.
  if (QMediaDevices::defaultAudioOutput().isNull()) {
    chime().outcome = Outcome::failed;
    co_return;
  }
  QPointer<QSoundEffect> player = new QSoundEffect();
  chime().player = player;
  player->setLoopCount(1);
  player->setVolume(0.8f);
  player->setSource(QUrl(chime().assetUrl));
  const auto loading = [](QSoundEffect& effect) {
    return effect.status() != QSoundEffect::Ready && effect.status() != QSoundEffect::Error;
  };
  co_await pollWhile(player, 100, loading);
  if (chime().generation != ticket) co_return;
  if (!player || player->status() != QSoundEffect::Ready) {
    chime().outcome = Outcome::failed;
    discard(player);
    co_return;
  }
  // Whether it ever played: the chime is short enough to end between polls.
  const std::shared_ptr<bool> started = std::make_shared<bool>(false);
  QObject::connect(player, &QSoundEffect::playingChanged, player, [started, effect = player.data()] {
    if (effect->isPlaying()) *started = true;
  });
  player->play();
  if (player->isPlaying()) *started = true;
  const auto playing = [started](QSoundEffect& effect) {
    return (!*started && effect.status() == QSoundEffect::Ready) || effect.isPlaying();
  };
  co_await pollWhile(player, 150, playing);
  if (chime().generation != ticket) co_return;
  chime().outcome = *started ? Outcome::played : Outcome::failed;
  discard(player);
}

MessageNotificationSound::Outcome MessageNotificationSound::lastOutcome() { return chime().outcome; }

QString MessageNotificationSound::assetUrl() { return chime().assetUrl; }

void MessageNotificationSound::setAssetUrlForTests(const QString& url) { chime().assetUrl = url; }

}  // namespace lumex
