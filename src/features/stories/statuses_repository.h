#pragma once
// The stories the user can see, the user's own included, held in memory
// only: replaced as a whole by each sync with the server, grouped into
// author buckets on demand, with the user's views, who viewed one's own
// stories, publishing (the media uploaded in plain first) and deletion.
// Expired stories are dropped whenever the lists are read.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "features/stories/story_models.h"
#include "platform/clock.h"

namespace lumex {

class KorvoApi;
class MediaFileCache;
class MediaUploadService;

class StatusesRepository {
 public:
  // Without `api` (no server configured) nothing is synchronised and views
  // stay local.
  StatusesRepository(KorvoApi* api, MediaUploadService* uploadService, MediaFileCache& mediaCache,
                     Clock& clock = Clock::system());

  bool hasApi() const { return _api != nullptr; }
  const QList<StoryItem>& stories() const { return _stories; }
  MediaFileCache& mediaCache() { return _mediaCache; }

  // The feed and then the own list, as one replacement of the store; a
  // failure of either leaves the store as it was and reaches the caller.
  QCoro::Task<> syncFromServer(QString viewerId);
  // Other authors' live stories: buckets with unseen stories first, then by
  // their newest story, newest first.
  QList<StoryBucket> listStoryBuckets(const QString& excludeAuthorId, const QString& viewerId);
  // The user's live stories, oldest first.
  QList<StoryItem> listMyStories(const QString& userId);

  // Adds the viewer's view to the story held here; false when the story is
  // unknown or the viewer has one already.
  bool markViewed(const QString& storyId, const QString& viewerId, const QString& viewerName);
  // Tells the server once per story and account: a story this account has
  // a view of is not sent again. A failed mark reaches the caller and marks
  // nothing here, so the next showing tries again.
  QCoro::Task<> markViewedRemote(QString storyId, QString viewerId, QString viewerName);
  // The views held here, newest first.
  QList<StatusView> listViewers(const QString& storyId) const;
  // The server's viewers in its order (the local ones without a server).
  QCoro::Task<QList<StatusView>> listViewersRemote(QString storyId);

  // Deletes one's own story on the server first, then here; a failure
  // reaches the caller and keeps the story.
  QCoro::Task<> deleteStory(QString storyId);

  struct PublishRequest {
    QString authorAvatar;
    QString authorUserId;
    QString authorDisplayName;
    StoryContentType contentType = StoryContentType::text;
    StatusVisibilityDuration duration = StatusVisibilityDuration::oneDay;
    std::optional<QString> mediaPath;
    std::optional<int> clipStartSeconds;
    std::optional<int> clipDurationSeconds;
    QString text;
  };
  // Uploads the media (each call anew), creates the story and syncs; the
  // new story enters the store only through that sync.
  QCoro::Task<> publishStory(PublishRequest request);

  // Removes every story whose end is not after now.
  void purgeExpired();

  // Called after the stories held here changed (a sync, a view, a
  // deletion), so that what shows them follows; may be empty.
  std::function<void()> onStoriesChanged;

 private:
  void _announce();

  KorvoApi* _api;
  MediaUploadService* _uploadService;
  MediaFileCache& _mediaCache;
  Clock& _clock;
  QList<StoryItem> _stories;
};

}  // namespace lumex
