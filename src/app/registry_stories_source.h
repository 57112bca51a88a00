#pragma once
// Stories over the service registry: the chat list's strip reads the
// stories repository and opens the viewer; the stories screens read the
// repository, the account and the chats repository for forwarding.

#include "ui/shell/story_source.h"
#include "ui/stories/stories_source.h"

namespace lumex {

class AppRouter;
class AppServices;

class RegistryStoriesSource : public StorySource, public StoriesSource {
 public:
  // The viewer opens in the window of `router`.
  RegistryStoriesSource(AppServices& services, AppRouter& router) : _services(services), _router(router) {}

  // StorySource
  bool hasApi() const override;
  QCoro::Task<> syncFromServer(QString activeUserId) override;
  QList<StoryBucket> listStoryBuckets(const QString& excludeUserId, const QString& viewerUserId) override;
  QCoro::Task<> showViewer(QList<StoryBucket> buckets, int initialBucket, QString myUserId,
                           QString myDisplayName) override;

  // StoriesSource
  StatusesRepository& statuses() override;
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  QString displayName() const override;
  QString avatar() const override;
  QCoro::Task<bool> forwardStory(StoryItem story, QString chatId) override;
  QString captureFolder() const override;

 private:
  AppServices& _services;
  AppRouter& _router;
};

}  // namespace lumex
