// The server's story and viewer objects: every unusable value takes its
// fallback and nothing from outside fails the reading.
#include "features/stories/story_json.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

// Handed to the reader as the current time, so a result equal to it shows that the fallback was
// taken and not a clock reading.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC);

StoryItem read(const Json& object) { return StoryJson::storyFromJson(object, QStringLiteral("me"), kNow); }

}  // namespace

TEST(StoryJsonTest, ContentTypeIsMatchedExactlyElseText) {
  EXPECT_EQ(read(Json{{"contentType", "image"}}).contentType, StoryContentType::image);
  EXPECT_EQ(read(Json{{"contentType", "video"}}).contentType, StoryContentType::video);
  // The match is case-sensitive: "Video" lands in the same fallback as an unknown type or a
  // missing member.
  EXPECT_EQ(read(Json{{"contentType", "Video"}}).contentType, StoryContentType::text);
  EXPECT_EQ(read(Json{{"contentType", "gif"}}).contentType, StoryContentType::text);
  EXPECT_EQ(read(Json::object()).contentType, StoryContentType::text);
}

TEST(StoryJsonTest, TextBodyIsTrimmedAndNeverAFileReference) {
  struct Case {
    const char* body;  // JSON text
    const char* text;  // nullptr: none
  };
  // Bodies are raw JSON, so a bare 12 is a number and still reads as the text "12". A body that is
  // blank once trimmed, or that starts with "fileId:", gives no text at all rather than an empty
  // string.
  const Case cases[] = {
      {R"("  слово  ")", "слово"}, {R"("   ")", nullptr}, {R"("fileId:f1")", nullptr},
      {"null", nullptr},           {"12", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<QString> text = read(Json{{"textBody", Json::parse(c.body)}}).text;
    if (c.text) {
      EXPECT_EQ(text, QString::fromUtf8(c.text));
    } else {
      EXPECT_FALSE(text);
    }
  }
  EXPECT_FALSE(read(Json::object()).text);
}

TEST(StoryJsonTest, ClipBoundsAreWholeSecondsOrNone) {
  struct Case {
    Json value;
    std::optional<int> seconds;
  };
  // Fractions are cut toward zero (12.9 gives 12, -3.7 gives -3) and negatives are kept. A string
  // must be a whole number, so "12.5" gives none although the number 12.9 passes. 9'000'000'000 is
  // past the int maximum of 2'147'483'647 and gives none instead of wrapping.
  const Case cases[] = {
      {Json(12), 12},
      {Json(12.9), 12},
      {Json(-3.7), -3},
      {Json("12"), 12},
      {Json("12.5"), {}},
      {Json(""), {}},
      {Json(nullptr), {}},
      {Json(true), {}},
      {Json(1e300), {}},
      {Json(9'000'000'000LL), {}},
      {Json("99999999999"), {}},
      {Json::array({1}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // One value goes into both members, which holds them to the same rule.
    const StoryItem story = read(Json{{"clipStartSec", c.value}, {"clipDurationSec", c.value}});
    EXPECT_EQ(story.clipStartSeconds, c.seconds);
    EXPECT_EQ(story.clipDurationSeconds, c.seconds);
  }
}

TEST(StoryJsonTest, OnlyTheValueTrueIsAViewByTheAsker) {
  for (const Json& value : {Json(1), Json("true"), Json(nullptr), Json(false)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_TRUE(read(Json{{"viewedByMe", value}}).views.isEmpty());
  }
  const StoryItem seen = read(Json{{"viewedByMe", true}});
  // ASSERT ends the test here, since indexing an empty list below would be invalid.
  ASSERT_EQ(seen.views.size(), 1);
  // The view is built from the reader's own arguments, the asker's id and the current time, with a
  // fixed name.
  EXPECT_EQ(seen.views[0], (StatusView{"me", QStringLiteral("Вы"), kNow}));
}

TEST(StoryJsonTest, MembersAndTheirFallbacks) {
  const StoryItem full = read(Json{{"id", "s1"},
                                   {"authorUserId", 7},
                                   {"authorDisplayName", ""},
                                   {"authorAvatarUrl", "fileId:a"},
                                   {"mediaFileId", "f 1"},
                                   {"createdAt", "2026-03-07T06:05:00Z"},
                                   {"expiresAt", "2026-03-08T06:05:00.000Z"}});
  EXPECT_EQ(full.id, "s1");
  EXPECT_EQ(full.authorUserId, "7");
  EXPECT_EQ(full.authorDisplayName, "") << "an empty name stays empty";
  EXPECT_EQ(full.authorAvatarUrl, "fileId:a");
  // The file id gains the "fileId:" prefix and keeps its space unescaped.
  EXPECT_EQ(full.mediaRef, QStringLiteral("fileId:f 1"));
  EXPECT_EQ(full.createdAt.toUTC(), QDateTime(QDate(2026, 3, 7), QTime(6, 5), Qt::UTC));
  EXPECT_EQ(full.expiresAt.toUTC(), QDateTime(QDate(2026, 3, 8), QTime(6, 5), Qt::UTC));

  // A null name takes the placeholder, unlike the empty one above; an unreadable date and a
  // missing one both become kNow.
  const StoryItem bare =
      read(Json{{"authorDisplayName", nullptr}, {"createdAt", "вчера"}, {"mediaFileId", nullptr}});
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.authorDisplayName, QStringLiteral("Пользователь"));
  EXPECT_FALSE(bare.mediaRef);
  EXPECT_EQ(bare.createdAt, kNow);
  EXPECT_EQ(bare.expiresAt, kNow) << "no end: purged by the sync that brought it";

  // A numeric viewedAt is not taken as a timestamp: 5 falls back to kNow.
  const StatusView viewer = StoryJson::viewerFromJson(Json{{"viewerId", "u2"}, {"viewedAt", 5}}, kNow);
  EXPECT_EQ(viewer.viewerId, "u2");
  EXPECT_EQ(viewer.viewerName, QStringLiteral("Пользователь"));
  EXPECT_EQ(viewer.viewedAt, kNow);
}
