#pragma once
// The stories the chat list's strip shows, by author, and the viewer it
// opens on them. Without a signed-in registry the stand-in answers no
// buckets.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include "features/stories/story_models.h"

namespace lumex {

class StorySource {
 public:
  virtual ~StorySource() = default;
  // Stories are synchronised only when a server is configured.
  virtual bool hasApi() const = 0;
  // Replaces the stories held in memory with the server's lists.
  virtual QCoro::Task<> syncFromServer(QString activeUserId) = 0;
  // Other authors' buckets: unseen first, then by newest story.
  virtual QList<StoryBucket> listStoryBuckets(const QString& excludeUserId, const QString& viewerUserId) = 0;
  // Shows the full-screen viewer from the first story of `initialBucket`;
  // finishes when it is closed.
  virtual QCoro::Task<> showViewer(QList<StoryBucket> buckets, int initialBucket, QString myUserId,
                                   QString myDisplayName) = 0;
};

}  // namespace lumex
