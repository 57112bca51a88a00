#pragma once
// The server's story and viewer objects read into the models. Reading never
// fails: every missing or unusable value takes its fallback.

#include <QDateTime>
#include <QString>

#include "base/json/json.h"
#include "features/stories/story_models.h"

namespace lumex {

class StoryJson {
 public:
  // `viewerId` is who asked: "viewedByMe" true becomes that user's view,
  // named "Вы", at `now`. A time that is missing or unparsable is `now`, so
  // a story without its end is purged at once.
  static StoryItem storyFromJson(const Json& object, const QString& viewerId, const QDateTime& now);
  static StatusView viewerFromJson(const Json& object, const QDateTime& now);
  // A clip bound: an integer as is, another number cut toward zero, a text
  // holding a whole number; none for anything else or outside the int range.
  static std::optional<int> clipSeconds(const Json& object, std::string_view key);
};

}  // namespace lumex
