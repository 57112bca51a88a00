#pragma once
// The user profile screen's source over the service registry: the server's
// user endpoints, the chats repository for the direct chat, and the
// registry's call start, which reaches the call service.

#include "ui/contacts/user_profile_source.h"

namespace lumex {

class AppServices;

class RegistryUserProfileSource : public UserProfileSource {
  Q_OBJECT
 public:
  explicit RegistryUserProfileSource(AppServices& services, QObject* parent = nullptr);

  QCoro::Task<> ensureSignalingForCalls() override;
  QCoro::Task<Json> fetchUserByPhone(QString phone) override;
  QCoro::Task<Json> fetchUserById(QString userId) override;
  QCoro::Task<Json> fetchUserPresence(QString userId) override;
  QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone) override;
  QCoro::Task<> startCallForChat(QString chatId, QString peerName, bool video) override;
  QCoro::Task<> startCallForContact(QString displayName, QString phone) override;

 private:
  AppServices& _services;
};

}  // namespace lumex
