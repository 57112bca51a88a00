/*
 * Gives the profile screen its data and actions by passing each request to the registry's API
 * client, chats repository or call start. It stores no user data: lookups go to the API on each
 * call, and later changes arrive through the two registry signals relayed from the constructor.
 * Errors reach the screen, except those from preparing call signalling, which are logged and
 * dropped.
 */
#include "app/registry_user_profile_source.h"

#include "app/app_log.h"
#include "app/app_services.h"
#include "core/api/korvo_api.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "platform/log.h"

namespace lumex {

RegistryUserProfileSource::RegistryUserProfileSource(AppServices& services, QObject* parent)
    : UserProfileSource(parent), _services(services) {
  // Signal-to-signal connections: the screen listens to this object alone. Both ends are QObjects,
  // so Qt drops the connections when either is destroyed.
  connect(&_services, &AppServices::peerPresenceChanged, this, &UserProfileSource::peerPresenceChanged);
  connect(&_services, &AppServices::peerProfileChanged, this, &UserProfileSource::peerProfileChanged);
}

// Completes normally even when the preparation failed with a standard exception, so finishing does
// not prove that signalling is ready.
QCoro::Task<> RegistryUserProfileSource::ensureSignalingForCalls() {
  try {
    co_await _services.ensureSignalingForCalls();
  } catch (const std::exception&) {
    // The call start asks again and says why it cannot go on.
    logCaught(lumexAppLog(), "prepare call signalling", std::current_exception());
  }
}

QCoro::Task<Json> RegistryUserProfileSource::fetchUserByPhone(QString phone) {
  const Json user = co_await _services.korvoApi().fetchUserByPhone(phone);
  co_return user;
}

QCoro::Task<Json> RegistryUserProfileSource::fetchUserById(QString userId) {
  const Json user = co_await _services.korvoApi().fetchUserById(userId);
  co_return user;
}

QCoro::Task<Json> RegistryUserProfileSource::fetchUserPresence(QString userId) {
  const Json presence = co_await _services.korvoApi().fetchUserPresence(userId);
  co_return presence;
}

QCoro::Task<QString> RegistryUserProfileSource::openOrCreateDirectChat(QString title, QString phone) {
  const QString chatId = co_await _services.chatsRepository().groups().openOrCreateDirectChat(title, phone);
  co_return chatId;
}

QCoro::Task<> RegistryUserProfileSource::startCallForChat(QString chatId, QString peerName, bool video) {
  co_await _services.startCallForChat(chatId, peerName, video);
}

QCoro::Task<> RegistryUserProfileSource::startCallForContact(QString displayName, QString phone) {
  co_await _services.startCallForContact(displayName, phone);
}

}  // namespace lumex
