#pragma once
// The argument records of the named routes. Plain values; every opening
// makes a new record.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "features/calls/domain/call_phase.h"

namespace lumex {

struct ChatThreadArgs {
  Q_GADGET
  Q_PROPERTY(QString chatId MEMBER chatId)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(bool focusComposer MEMBER focusComposer)
  Q_PROPERTY(QString focusMessageId MEMBER focusMessageId)
 public:
  QString chatId;
  QString title;
  bool focusComposer = false;
  // A message to open the chat at and mark (a search hit); empty for none.
  QString focusMessageId;
};

enum class NewChatIntent { direct, group, channel };

struct NewChatArgs {
  Q_GADGET
 public:
  NewChatIntent intent = NewChatIntent::direct;
};

struct VerifyContactArgs {
  Q_GADGET
 public:
  QString chatId;
  QString peerName;
  QString peerUserId;
};

struct GroupSettingsArgs {
  Q_GADGET
 public:
  QString chatId;
  QString title;
  QString avatar;
  bool isChannel = false;
};

struct MediaViewerArgs {
  Q_GADGET
 public:
  QString title;
  QStringList paths;
  // Set by every caller; changes nothing.
  bool localFiles = true;
  QStringList names;
};

// The chat's video player: one local file, full window over the screen that
// opened it.
struct VideoPlayerArgs {
  Q_GADGET
 public:
  QString path;
  QString title;
  // A round video note: drawn in a circle.
  bool circular = false;
};

struct CallScreenArgs {
  Q_GADGET
 public:
  QString peerName;
  bool isOutgoing = false;
  CallPhase phase = CallPhase::idle;
  bool video = false;
};

struct AuthScreenArgs {
  Q_GADGET
 public:
  bool addAccount = false;
};

struct UserProfileArgs {
  Q_GADGET
 public:
  QString displayName;
  std::optional<QString> userId;
  std::optional<QString> phone;
  std::optional<QString> avatarUrl;
  // An existing direct chat with the user: writing and calling use it.
  std::optional<QString> chatId;
};

}  // namespace lumex

Q_DECLARE_METATYPE(lumex::ChatThreadArgs)
Q_DECLARE_METATYPE(lumex::NewChatArgs)
Q_DECLARE_METATYPE(lumex::VerifyContactArgs)
Q_DECLARE_METATYPE(lumex::GroupSettingsArgs)
Q_DECLARE_METATYPE(lumex::MediaViewerArgs)
Q_DECLARE_METATYPE(lumex::VideoPlayerArgs)
Q_DECLARE_METATYPE(lumex::CallScreenArgs)
Q_DECLARE_METATYPE(lumex::AuthScreenArgs)
Q_DECLARE_METATYPE(lumex::UserProfileArgs)
