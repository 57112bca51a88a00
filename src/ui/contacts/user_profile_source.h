#pragma once
// What another user's profile screen reads and starts: the server's user
// records and presence, the direct chat with the user, a voice call, and the
// realtime presence events. The service registry implements it; tests give
// their own.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include "base/json/json.h"
#include "features/chats/domain/peer_events.h"

namespace lumex {

class UserProfileSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Gets the realtime connection ready for a call; never fails.
  virtual QCoro::Task<> ensureSignalingForCalls() = 0;
  // The server's answers; failures propagate.
  virtual QCoro::Task<Json> fetchUserByPhone(QString phone) = 0;
  virtual QCoro::Task<Json> fetchUserById(QString userId) = 0;
  virtual QCoro::Task<Json> fetchUserPresence(QString userId) = 0;
  // The id of the direct chat with that phone, opened on the server when new.
  virtual QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone) = 0;
  // Both fail with an error whose text the screen shows (the call service's
  // own refusal among them).
  virtual QCoro::Task<> startCallForChat(QString chatId, QString peerName, bool video) = 0;
  virtual QCoro::Task<> startCallForContact(QString displayName, QString phone) = 0;

 signals:
  // A peer's presence or typing, as the realtime connection reports it.
  void peerPresenceChanged(const lumex::PeerPresenceEvent& event);
  // A user's new name or photo.
  void peerProfileChanged(const lumex::PeerProfileEvent& event);
};

}  // namespace lumex
