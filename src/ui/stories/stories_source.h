#pragma once
// What the stories screens read and do beyond the stories repository: the
// signed-in user, the account's name and photo, and sending a story into a
// chat. The service registry implements it; tests give their own.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "features/stories/story_models.h"

namespace lumex {

class StatusesRepository;

class StoriesSource {
 public:
  virtual ~StoriesSource() = default;

  virtual StatusesRepository& statuses() = 0;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
  virtual QString displayName() const = 0;
  // The account's avatar in the system's avatar form.
  virtual QString avatar() const = 0;
  // Sends the story into the chat as an ordinary message: a text with the
  // "Пересланная сторис: " prefix, the photo, or the video. True only once
  // the message went out; false when there was nothing to send (the media
  // could not be fetched or fails the attachment check). Send failures
  // propagate.
  virtual QCoro::Task<bool> forwardStory(StoryItem story, QString chatId) = 0;
  // Where photos and videos taken with the camera are kept; empty: a
  // folder of the system's temporary files.
  virtual QString captureFolder() const { return {}; }
};

}  // namespace lumex
