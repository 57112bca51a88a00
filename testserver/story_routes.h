#pragma once
// Stories: publishing, the feed of users one shares a chat or a contact
// entry with, one's own, views and viewers, deletion by the author, and
// expiry by server time.

#include "testserver/server_core.h"

namespace lumex::testserver {

class StoryRoutes : public RouteGroup {
 public:
  explicit StoryRoutes(ServerCore& core);

 private:
  HttpResponse feed(HttpRequest& request);
  HttpResponse mine(HttpRequest& request);
  HttpResponse publish(HttpRequest& request);
  HttpResponse view(HttpRequest& request);
  HttpResponse viewers(HttpRequest& request);
  HttpResponse remove(HttpRequest& request);

  StoryRecord& visibleStory(const HttpRequest& request);
  Json storyJson(const StoryRecord& story, const QString& viewerId);
  HttpResponse listWhere(const HttpRequest& request, bool own);
  // Tells who may see the story that it was published or taken down.
  void announce(const StoryRecord& story, const QString& event, const QString& authorDeviceId);

  ServerCore& _core;
};

}  // namespace lumex::testserver
