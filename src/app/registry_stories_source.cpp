/*
 * Serves the story strip and the story screens by passing their calls on to the registry's
 * statuses, session, account and chats services, and keeps no story data itself. Most methods are
 * plain hand-overs whose errors reach the caller. Forwarding does more: a text story goes out as a
 * chat message, while a media story is first resolved to a local file, checked against the chat
 * limits and then sent as a photo or a video.
 */
#include "app/registry_stories_source.h"

#include <QUuid>

#include "app/app_services.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/media/chat_media_limits.h"
#include "features/chats/media/media_file_cache.h"
#include "features/settings/data/account_repository.h"
#include "features/stories/statuses_repository.h"
#include "features/stories/stories_log.h"
#include "platform/log.h"
#include "ui/stories/story_viewer_view_model.h"

namespace lumex {

bool RegistryStoriesSource::hasApi() const { return _services.statusesRepository().hasApi(); }

QCoro::Task<> RegistryStoriesSource::syncFromServer(QString activeUserId) {
  co_await _services.statusesRepository().syncFromServer(activeUserId);
}

QList<StoryBucket> RegistryStoriesSource::listStoryBuckets(const QString& excludeUserId,
                                                           const QString& viewerUserId) {
  return _services.statusesRepository().listStoryBuckets(excludeUserId, viewerUserId);
}

// Awaits the viewer's own task, so a caller that awaits this one resumes only after that task has
// ended.
QCoro::Task<> RegistryStoriesSource::showViewer(QList<StoryBucket> buckets, int initialBucket,
                                                QString myUserId, QString myDisplayName) {
  co_await StoryViewerViewModel::showAndWait(_router, buckets, initialBucket, myUserId, myDisplayName);
}

StatusesRepository& RegistryStoriesSource::statuses() { return _services.statusesRepository(); }

QCoro::Task<std::optional<QString>> RegistryStoriesSource::readActiveUserId() {
  const std::optional<QString> userId = co_await _services.authSessionRepository().readActiveUserId();
  co_return userId;
}

QString RegistryStoriesSource::displayName() const { return _services.accountRepository().displayName(); }

QString RegistryStoriesSource::captureFolder() const { return _services.directories().documents; }

QString RegistryStoriesSource::avatar() const { return _services.accountRepository().avatar(); }

// False means nothing was handed to the sender, for example because the media reference was blank
// or the file was refused. True means the send call ended without throwing. Only a failure to
// resolve the media is caught here; one from the limit check or the sender goes on to the caller.
QCoro::Task<bool> RegistryStoriesSource::forwardStory(StoryItem story, QString chatId) {
  ChatsRepository& chats = _services.chatsRepository();
  // Each send goes as a posted message: it counts only once the server has it.
  const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (story.contentType == StoryContentType::text) {
    const QString text = QStringLiteral("Пересланная сторис: ") + story.text.value_or(QString());
    if (text.trimmed().isEmpty()) co_return false;
    co_await chats.mediaSender().postTextMessage(chatId, text.trimmed(), messageId);
    co_return true;
  }
  // A missing reference and one made only of spaces both end up empty, so a single check covers
  // them.
  const QString ref = story.mediaRef.value_or(QString()).trimmed();
  if (ref.isEmpty()) co_return false;
  // Held until the file is sent.
  std::optional<MediaCopy> copy;
  try {
    copy = co_await _services.mediaFileCache().resolveToLocalPath(ref);
  } catch (const std::exception&) {
    // Not forwarded: the viewer says so.
    logCaught(lumexStoriesLog(), "find a forwarded story's media", std::current_exception());
    copy.reset();
  }
  if (!copy) co_return false;
  const std::optional<QString> path = copy->path;
  // A value here is the reason for refusing the file; the caller gets only false, not the reason.
  const std::optional<QString> problem = co_await ChatMediaLimits::validateFile(*path);
  if (problem) co_return false;
  const std::optional<QString> posted = messageId;
  // Text stories have returned by now, so whatever is not an image is sent as a video.
  if (story.contentType == StoryContentType::image) {
    const QStringList paths{*path};
    co_await chats.mediaSender().sendPhotoAlbum(chatId, paths, false, posted);
  } else {
    const std::optional<QString> noName;
    co_await chats.mediaSender().sendSingleFile(chatId, ChatMessageKind::video, *path, noName, false, posted);
  }
  co_return true;
}

}  // namespace lumex
