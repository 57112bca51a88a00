#pragma once
// What the thread's header shows about the chat: its kind (direct, group,
// channel, bot), its avatar, the peer's presence or the member count, and
// whether the chat is read-only here. Presence is asked again every
// `presencePeriod` while the thread is open and follows the source's
// presence and typing notices. Re-read everything on `changed`.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/clock.h"
#include "platform/lifetime.h"

namespace lumex {

class ChatThreadViewModel;

class ChatThreadHeaderState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The header state belongs to a chat thread")
  Q_PROPERTY(QString presenceLabel READ presenceLabel NOTIFY changed FINAL)
  Q_PROPERTY(bool peerTyping READ peerTyping NOTIFY changed FINAL)
  Q_PROPERTY(QString avatarText READ avatarText NOTIFY changed FINAL)
  // The peer of a direct chat: the avatar's colour follows it, as in the chat list.
  Q_PROPERTY(QString peerUserId READ peerUserId NOTIFY changed FINAL)
  Q_PROPERTY(bool isGroupLike READ isGroupLike NOTIFY changed FINAL)
  Q_PROPERTY(bool isChannel READ isChannel NOTIFY changed FINAL)
  Q_PROPERTY(bool isBot READ isBot NOTIFY changed FINAL)
  Q_PROPERTY(bool isBlocked READ isBlocked NOTIFY changed FINAL)
  Q_PROPERTY(bool canPost READ canPost NOTIFY changed FINAL)
  Q_PROPERTY(bool isConfirmationCodes READ isConfirmationCodes NOTIFY changed FINAL)
  Q_PROPERTY(bool showCallButtons READ showCallButtons NOTIFY changed FINAL)

 public:
  static constexpr std::chrono::seconds presencePeriod{30};

  ChatThreadHeaderState(ChatThreadViewModel& thread, Clock& clock);
  ~ChatThreadHeaderState() override;

  QString presenceLabel() const;
  bool peerTyping() const;
  QString avatarText() const;
  QString peerUserId() const;
  bool isGroupLike() const;
  bool isChannel() const;
  bool isBot() const;
  bool isBlocked() const;
  bool canPost() const;
  bool isConfirmationCodes() const;
  bool showCallButtons() const { return !isGroupLike() && !isBot(); }

  // The thread opened: presence is asked now and then every period, and
  // the source's notices for this chat are followed.
  void start();
  // The thread closed: nothing is asked or followed any more.
  void stop();
  // Something the header shows may have changed (the title, a profile
  // edited elsewhere).
  void refresh() { emit changed(); }

 signals:
  void changed();

 private:
  QCoro::Task<> _refreshPresence();
  void _schedulePresenceTick();

  ChatThreadViewModel& _thread;
  Clock& _clock;
  std::unique_ptr<TimerHandle> _presenceTimer;
  QList<QMetaObject::Connection> _subscriptions;
  Lifetime _lifetime;
};

}  // namespace lumex
