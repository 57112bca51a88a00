// A story feed or viewer list as the server might answer it: every element
// that is an object is read into a story and a viewer, whatever it holds.

#include <cstddef>
#include <cstdint>

#include "core/api/korvo_api.h"
#include "features/stories/story_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const std::optional<Json> answer =
      parseJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  if (!answer) return 0;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'780'000'000, Qt::UTC);
  for (const char* key : {"stories", "viewers"}) {
    for (const Json& object : KorvoApi::listOfObjects(*answer, key)) {
      const StoryItem story = StoryJson::storyFromJson(object, QStringLiteral("me"), now);
      (void)story.viewedBy(QStringLiteral("me"));
      (void)StoryJson::viewerFromJson(object, now);
    }
  }
  return 0;
}
