/*
 * Turns JSON objects into story and viewer models. Each field is looked up on its own, so one bad
 * value costs only that field and the rest of the object still loads. The optional members and the
 * times go through one lookup that treats null as absent, then through a converter that ends in a
 * fallback or an empty optional. Both readers take the current time from the caller, so all
 * fallback times within one object are equal.
 */
#include "features/stories/story_json.h"

#include <cmath>
#include <limits>

#include "core/time/date_texts.h"

namespace lumex {

namespace {

// A member whose value is null counts as absent.
const Json* present(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && !value->is_null() ? value : nullptr;
}

QDateTime timeOr(const Json& object, std::string_view key, const QDateTime& fallback) {
  const Json* value = present(object, key);
  if (!value) return fallback;
  const std::optional<QDateTime> parsed = parseUtcIso(textForm(*value));
  return parsed ? *parsed : fallback;
}

// Narrows without wrapping: 3000000000 gives no value instead of a negative number.
std::optional<int> inIntRange(qint64 value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return int(value);
}

}  // namespace

std::optional<int> StoryJson::clipSeconds(const Json& object, std::string_view key) {
  const Json* value = present(object, key);
  if (!value) return std::nullopt;
  // Fractions are cut, not rounded: 7.9 becomes 7 and -7.9 becomes -7. The finite and range checks
  // must come before the cast, because converting a double that does not fit an int is undefined
  // behaviour.
  if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number) || std::fabs(number) > double(std::numeric_limits<int>::max())) {
      return std::nullopt;
    }
    return int(std::trunc(number));
  }
  const std::optional<qint64> whole = tolerantInteger(*value);
  return whole ? inIntRange(*whole) : std::nullopt;
}

StoryItem StoryJson::storyFromJson(const Json& object, const QString& viewerId, const QDateTime& now) {
  StoryItem story;
  if (const Json* type = present(object, "contentType"))
    story.contentType = storyContentTypeFromName(textForm(*type));
  if (const Json* file = present(object, "mediaFileId"))
    story.mediaRef = QStringLiteral("fileId:") + textForm(*file);
  story.id = textOr(object, "id", QString());
  story.authorUserId = textOr(object, "authorUserId", QString());
  story.authorDisplayName = textOr(object, "authorDisplayName", QStringLiteral("Пользователь"));
  story.authorAvatarUrl = textOr(object, "authorAvatarUrl", QString());
  story.createdAt = timeOr(object, "createdAt", now);
  story.expiresAt = timeOr(object, "expiresAt", now);
  if (const Json* body = present(object, "textBody")) {
    const QString text = textForm(*body).trimmed();
    // A body starting with "fileId:" is a file reference, not words to show, so the story keeps no
    // text; a body of blanks counts as none too.
    if (!text.isEmpty() && !text.startsWith(QLatin1String("fileId:"))) story.text = text;
  }
  story.clipStartSeconds = clipSeconds(object, "clipStartSec");
  story.clipDurationSeconds = clipSeconds(object, "clipDurationSec");
  // The one view added here is what makes viewedBy answer true for this viewer.
  if (isTrue(object, "viewedByMe")) story.views.append({viewerId, QStringLiteral("Вы"), now});
  return story;
}

StatusView StoryJson::viewerFromJson(const Json& object, const QDateTime& now) {
  StatusView view;
  view.viewerId = textOr(object, "viewerId", QString());
  view.viewerName = textOr(object, "viewerName", QStringLiteral("Пользователь"));
  view.viewedAt = timeOr(object, "viewedAt", now);
  return view;
}

}  // namespace lumex
