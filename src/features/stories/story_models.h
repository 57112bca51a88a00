#pragma once
// Stories: short-lived text, photo and video posts, the views this device
// knows of, and one author's live stories as the strip, the stories screen
// and the viewer show them.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

namespace lumex {

// On the wire each value is its name.
enum class StoryContentType { text, image, video };
enum class StatusVisibilityDuration { oneDay, twoDays, threeDays, oneWeek };

QString storyContentTypeName(StoryContentType type);
// The exact name, case included; anything else is a text story.
StoryContentType storyContentTypeFromName(const QString& name);
QString visibilityDurationName(StatusVisibilityDuration duration);
qint64 visibilityDurationSeconds(StatusVisibilityDuration duration);

struct StatusView {
  QString viewerId;
  QString viewerName;
  QDateTime viewedAt;

  friend bool operator==(const StatusView&, const StatusView&) = default;
};

struct StoryItem {
  QString id;
  QString authorUserId;
  QString authorDisplayName;
  // An avatar in the system's avatar form; may be empty.
  QString authorAvatarUrl;
  StoryContentType contentType = StoryContentType::text;
  QDateTime createdAt;
  QDateTime expiresAt;
  std::optional<QString> text;
  // "fileId:" and the server's file id.
  std::optional<QString> mediaRef;
  // The window of a video to play, in whole seconds.
  std::optional<int> clipStartSeconds;
  std::optional<int> clipDurationSeconds;
  QList<StatusView> views;

  bool viewedBy(const QString& viewerId) const;

  friend bool operator==(const StoryItem&, const StoryItem&) = default;
};

// One author's live stories, oldest first.
struct StoryBucket {
  QString authorUserId;
  QString authorDisplayName;
  QString authorAvatarUrl;
  // Some story has no view by the viewing user.
  bool hasUnseen = false;
  QList<StoryItem> stories;

  // Stories without a view by `viewerId`.
  int unseenCount(const QString& viewerId) const;

  friend bool operator==(const StoryBucket&, const StoryBucket&) = default;
};

}  // namespace lumex

Q_DECLARE_METATYPE(lumex::StoryItem)
Q_DECLARE_METATYPE(lumex::StoryBucket)
