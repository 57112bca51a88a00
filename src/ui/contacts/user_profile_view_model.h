#pragma once
// Another user's profile: avatar, name, presence and phone, completed from
// the server once when the screen opens and then following the user's
// presence live, with "Написать" (the direct chat), "Позвонить" (a voice
// call) and the contact's verification.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/chats/domain/peer_events.h"
#include "platform/clock.h"
#include "platform/lifetime.h"

namespace lumex {

class UserProfileSource;

class UserProfileViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Set from the route's arguments before the screen completes; afterwards
  // they show what the server completed.
  Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY profileChanged)
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY profileChanged)
  Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY profileChanged)
  Q_PROPERTY(QString avatarUrl READ avatarUrl WRITE setAvatarUrl NOTIFY profileChanged)
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY profileChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool calling READ calling NOTIFY callingChanged)
  Q_PROPERTY(bool isOnline READ isOnline NOTIFY presenceChanged)
  Q_PROPERTY(QString presenceLabel READ presenceLabel NOTIFY presenceChanged)
  // Verification needs the user's id.
  Q_PROPERTY(bool canVerify READ canVerify NOTIFY profileChanged)

 public:
  static inline const QString noPhoneText = QStringLiteral("Номер телефона недоступен");

  // Over the installed source and the system clock.
  explicit UserProfileViewModel(QObject* parent = nullptr);
  // Without a source nothing is loaded and chats and calls fail with the
  // general text.
  UserProfileViewModel(UserProfileSource* source, const Clock& clock, QObject* parent = nullptr);
  ~UserProfileViewModel() override;

  QString displayName() const { return _displayName; }
  void setDisplayName(const QString& name);
  QString userId() const { return _userId; }
  void setUserId(const QString& userId);
  QString phone() const { return _phone; }
  void setPhone(const QString& phone);
  QString avatarUrl() const { return _avatarUrl; }
  void setAvatarUrl(const QString& avatarUrl);
  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);

  bool loading() const { return _loading; }
  bool calling() const { return _calling; }
  bool isOnline() const { return _isOnline; }
  QString presenceLabel() const;
  bool canVerify() const { return !_userId.isEmpty(); }

  // "Написать": the chat opens in the home shell's chat pane.
  Q_INVOKABLE void openChat() { writeMessage(); }
  // "Позвонить": nothing while a call start runs.
  Q_INVOKABLE void startCall() { call(); }
  // Opens the contact verification screen for this user.
  Q_INVOKABLE void openVerification();

  QCoro::Task<> load();
  QCoro::Task<> writeMessage();
  QCoro::Task<> call();

  // Made by QML: the profile port of its engine.
  void classBegin() override;
  void componentComplete() override;

 signals:
  void profileChanged();
  void loadingChanged();
  void callingChanged();
  void presenceChanged();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  // Follows the user's presence and profile through `source`.
  void _use(UserProfileSource* source);
  void _onPresence(const PeerPresenceEvent& event);
  void _onProfile(const PeerProfileEvent& event);
  void _setCalling(bool calling);

  UserProfileSource* _source = nullptr;
  const Clock& _clock;
  // The route's arguments.
  QString _argUserId;
  QString _argPhone;
  QString _chatId;
  // What is shown.
  QString _displayName;
  QString _phone;
  QString _avatarUrl;
  QString _userId;
  bool _isOnline = false;
  std::optional<QString> _lastSeenLabel;
  bool _loading = true;
  bool _calling = false;
  bool _opening = false;
  Lifetime _lifetime;
};

}  // namespace lumex
