/*
 * Maps the story enums to their names and durations, and answers who has seen what. Views are
 * matched by viewer id alone, and a bucket's unseen count is built on the per-story check, so both
 * agree on what seen means.
 */
#include "features/stories/story_models.h"

#include <algorithm>

namespace lumex {

QString storyContentTypeName(StoryContentType type) {
  switch (type) {
    case StoryContentType::image:
      return QStringLiteral("image");
    case StoryContentType::video:
      return QStringLiteral("video");
    case StoryContentType::text:
      // The default case leaves the switch and returns below, so a value outside the enum also
      // gets a name; visibility durations work the same way and end at one day.
      break;
  }
  return QStringLiteral("text");
}

StoryContentType storyContentTypeFromName(const QString& name) {
  if (name == QLatin1String("image")) return StoryContentType::image;
  if (name == QLatin1String("video")) return StoryContentType::video;
  return StoryContentType::text;
}

QString visibilityDurationName(StatusVisibilityDuration duration) {
  switch (duration) {
    case StatusVisibilityDuration::twoDays:
      return QStringLiteral("twoDays");
    case StatusVisibilityDuration::threeDays:
      return QStringLiteral("threeDays");
    case StatusVisibilityDuration::oneWeek:
      return QStringLiteral("oneWeek");
    case StatusVisibilityDuration::oneDay:
      break;
  }
  return QStringLiteral("oneDay");
}

qint64 visibilityDurationSeconds(StatusVisibilityDuration duration) {
  switch (duration) {
    case StatusVisibilityDuration::twoDays:
      return 172800;
    case StatusVisibilityDuration::threeDays:
      return 259200;
    case StatusVisibilityDuration::oneWeek:
      return 604800;
    case StatusVisibilityDuration::oneDay:
      break;
  }
  return 86400;
}

bool StoryItem::viewedBy(const QString& viewerId) const {
  return std::any_of(views.begin(), views.end(), [&](const StatusView& v) { return v.viewerId == viewerId; });
}

// Counts stories, not views: with three stories, one of them viewed twice by this user, the answer
// is 2.
int StoryBucket::unseenCount(const QString& viewerId) const {
  return int(std::count_if(stories.begin(), stories.end(),
                           [&](const StoryItem& story) { return !story.viewedBy(viewerId); }));
}

}  // namespace lumex
