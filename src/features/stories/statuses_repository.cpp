/*
 * Holds the stories in one in-memory list that the queries filter, group and sort into fresh
 * copies. A sync fetches both server lists, replaces the store, drops what has expired and then
 * notifies the listener. Viewing and deleting tell the server first and change the store after it
 * has answered. Publishing uploads any media, creates the story and ends with a sync. Since the
 * store can be replaced during any wait, no iterator or reference into it may be used after a
 * co_await.
 */
#include "features/stories/statuses_repository.h"

#include <algorithm>
#include <map>

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/stories/stories_log.h"
#include "features/stories/story_json.h"

namespace lumex {

namespace {

bool olderFirst(const StoryItem& a, const StoryItem& b) { return a.createdAt < b.createdAt; }

}  // namespace

StatusesRepository::StatusesRepository(KorvoApi* api, MediaUploadService* uploadService,
                                       MediaFileCache& mediaCache, Clock& clock)
    : _api(api), _uploadService(uploadService), _mediaCache(mediaCache), _clock(clock) {}

QCoro::Task<> StatusesRepository::syncFromServer(QString viewerId) {
  if (!_api) co_return;
  const QList<Json> feed = co_await _api->listStories();
  const QList<Json> own = co_await _api->listMyStories();
  // Nothing waits between emptying and refilling: overlapping syncs never
  // mix, the last to finish wins.
  const QDateTime now = _clock.nowUtc();
  QList<StoryItem> fresh;
  fresh.reserve(feed.size() + own.size());
  for (const Json& object : feed) fresh.append(StoryJson::storyFromJson(object, viewerId, now));
  for (const Json& object : own) fresh.append(StoryJson::storyFromJson(object, viewerId, now));
  _stories = std::move(fresh);
  // Purged before the announcement, so the listener finds just the live stories.
  purgeExpired();
  qCDebug(lumexStoriesLog) << "stories synced:" << _stories.size() << "live of" << feed.size() + own.size();
  _announce();
}

// A story ending exactly now is removed too. Nothing is announced here, so a listener may call the
// list methods, which purge first, without setting off another notification.
void StatusesRepository::purgeExpired() {
  const QDateTime now = _clock.nowUtc();
  _stories.removeIf([&](const StoryItem& story) { return story.expiresAt <= now; });
}

QList<StoryBucket> StatusesRepository::listStoryBuckets(const QString& excludeAuthorId,
                                                        const QString& viewerId) {
  purgeExpired();
  QList<StoryBucket> buckets;
  // Holds positions in `buckets` rather than pointers, because appending may move the elements.
  std::map<QString, qsizetype> indexByAuthor;
  for (const StoryItem& story : std::as_const(_stories)) {
    if (story.authorUserId == excludeAuthorId) continue;
    // The size taken before the append is the index the new bucket will get; for a known author
    // the stored index stays.
    auto [at, added] = indexByAuthor.try_emplace(story.authorUserId, buckets.size());
    if (added) buckets.append(StoryBucket{story.authorUserId, {}, {}, false, {}});
    buckets[at->second].stories.append(story);
  }
  for (StoryBucket& bucket : buckets) {
    std::stable_sort(bucket.stories.begin(), bucket.stories.end(), olderFirst);
    // A bucket is created together with its first story, so first() and last() always have an
    // element. The author's name and avatar come from the oldest story.
    const StoryItem& oldest = bucket.stories.first();
    bucket.authorDisplayName = oldest.authorDisplayName;
    bucket.authorAvatarUrl = oldest.authorAvatarUrl;
    bucket.hasUnseen = bucket.unseenCount(viewerId) > 0;
  }
  // Relies on the stories being sorted already, which makes last() the newest. With A unseen at
  // 09:00, B all seen at 11:00 and C unseen at 10:00, the order is C, A, B.
  std::stable_sort(buckets.begin(), buckets.end(), [](const StoryBucket& a, const StoryBucket& b) {
    if (a.hasUnseen != b.hasUnseen) return a.hasUnseen;
    return a.stories.last().createdAt > b.stories.last().createdAt;
  });
  return buckets;
}

QList<StoryItem> StatusesRepository::listMyStories(const QString& userId) {
  purgeExpired();
  QList<StoryItem> mine;
  for (const StoryItem& story : std::as_const(_stories)) {
    if (story.authorUserId == userId) mine.append(story);
  }
  std::stable_sort(mine.begin(), mine.end(), olderFirst);
  return mine;
}

bool StatusesRepository::markViewed(const QString& storyId, const QString& viewerId,
                                    const QString& viewerName) {
  for (StoryItem& story : _stories) {
    if (story.id != storyId) continue;
    // A repeated view changes nothing and is not announced, so the first viewing time stays.
    if (story.viewedBy(viewerId)) return false;
    story.views.append({viewerId, viewerName, _clock.nowUtc()});
    _announce();
    return true;
  }
  return false;
}

QCoro::Task<> StatusesRepository::markViewedRemote(QString storyId, QString viewerId, QString viewerName) {
  const auto known = std::find_if(_stories.cbegin(), _stories.cend(),
                                  [&](const StoryItem& story) { return story.id == storyId; });
  // This account is counted already (here, or on another of its devices).
  if (known != _stories.cend() && known->viewedBy(viewerId)) co_return;
  // A story not held here is still reported to the server. `known` must not be used from here on,
  // as a sync during the wait may replace the list; markViewed searches again by id.
  if (_api) co_await _api->markStoryViewed(storyId);
  markViewed(storyId, viewerId, viewerName);
}

QList<StatusView> StatusesRepository::listViewers(const QString& storyId) const {
  for (const StoryItem& story : _stories) {
    if (story.id != storyId) continue;
    // Sorting works on a copy, so the stored order of views is untouched.
    QList<StatusView> views = story.views;
    std::stable_sort(views.begin(), views.end(),
                     [](const StatusView& a, const StatusView& b) { return a.viewedAt > b.viewedAt; });
    return views;
  }
  return {};
}

QCoro::Task<QList<StatusView>> StatusesRepository::listViewersRemote(QString storyId) {
  if (!_api) {
    QList<StatusView> local = listViewers(storyId);
    co_return local;
  }
  const QList<Json> objects = co_await _api->listStoryViewers(storyId);
  // One time is taken after the answer and passed to the parser for every viewer.
  const QDateTime now = _clock.nowUtc();
  QList<StatusView> views;
  views.reserve(objects.size());
  for (const Json& object : objects) views.append(StoryJson::viewerFromJson(object, now));
  co_return views;
}

QCoro::Task<> StatusesRepository::deleteStory(QString storyId) {
  // Deleted on the server too: otherwise the next sync brings it back and
  // others keep seeing it until it expires.
  if (_api) co_await _api->deleteStory(storyId);
  // Searches by id after the wait, so it also works on a list that a sync has replaced meanwhile.
  _stories.removeIf([&](const StoryItem& story) { return story.id == storyId; });
  _announce();
}

void StatusesRepository::_announce() {
  if (onStoriesChanged) onStoriesChanged();
}

QCoro::Task<> StatusesRepository::publishStory(PublishRequest request) {
  if (!_api)
    throw StateError(QStringLiteral("Нет соединения с сервером. Войдите снова и проверьте интернет."));
  std::optional<QString> fileId;
  const QString path = request.mediaPath.value_or(QString());
  if (!path.isEmpty()) {
    // A missing upload service matters just for stories with media; a text story passes without
    // it.
    if (!_uploadService) throw StateError(QStringLiteral("upload_unavailable"));
    const QString kind =
        request.contentType == StoryContentType::image ? QStringLiteral("image") : QStringLiteral("video");
    // The author's user id takes the place of the chat id in the upload.
    const QString chatId = request.authorUserId;
    const std::optional<QString> noDisplayName;
    const QString purpose = QStringLiteral("story");
    const MediaUploadResult uploaded =
        co_await _uploadService->uploadChatFile(chatId, false, kind, path, noDisplayName, purpose);
    // A viewer on this device finds the file without downloading it.
    _mediaCache.registerLocalPath(uploaded.fileId, path);
    // Stays none for a story without media.
    fileId = uploaded.fileId;
  }
  const QString trimmed = request.text.trimmed();
  std::optional<QString> textBody;
  // Text of spaces alone is sent as absent: "  hi " becomes "hi" and "   " becomes none.
  if (!trimmed.isEmpty()) textBody = trimmed;
  const QString type = storyContentTypeName(request.contentType);
  const QString duration = visibilityDurationName(request.duration);
  co_await _api->createStory(type, textBody, fileId, request.clipStartSeconds, request.clipDurationSeconds,
                             duration);
  const QString authorId = request.authorUserId;
  // The author is passed as the viewer, and the listener is notified through this sync.
  co_await syncFromServer(authorId);
}

}  // namespace lumex
