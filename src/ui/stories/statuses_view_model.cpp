/*
 * Drives the stories screen from a StoriesSource. reload() is the one place that refills the
 * lists: it reads the active user, syncs if there is a server, then copies buckets and own stories
 * out of the repository and emits changed. Viewer, composer and deletion are coroutines that wait
 * for their result and then call reload(). Code resuming after a wait checks a lifetime guard
 * before it touches members, since the screen may have closed meanwhile.
 */
#include "ui/stories/statuses_view_model.h"

#include "features/stories/statuses_repository.h"
#include "features/stories/stories_log.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/stories/stories_source.h"
#include "ui/stories/story_composer_view_model.h"
#include "ui/stories/story_events.h"
#include "ui/stories/story_viewer_view_model.h"

namespace lumex {

StatusesViewModel::StatusesViewModel(QObject* parent) : StatusesViewModel(nullptr, parent) {}

StatusesViewModel::StatusesViewModel(StoriesSource* source, QObject* parent)
    : QObject(parent), _source(source) {
  // Gives the screen its titles and the empty text before the first reload has finished.
  _rows.setBuckets({}, _userId);
  // The viewer reports each view while this screen is behind it.
  connect(&StoryEvents::instance(), &StoryEvents::storyViewed, this, [this] {
    // Views reported while this screen has no viewer open cause no reload.
    if (!_viewerOpen) return;
    fireAndForget(lumexStoriesLog(), "reload the stories", reload());
  });
  // Only noted here; createStory reloads once the composer has closed.
  connect(&StoryEvents::instance(), &StoryEvents::storyPublished, this, [this] { _published = true; });
}

void StatusesViewModel::classBegin() {
  // A source passed to the constructor takes precedence over the one from the screen context.
  if (!_source) _source = ScreenContext::port(this, &ScreenContext::storyScreens);
}

StatusesViewModel::~StatusesViewModel() {
  _lifetime.end();
  // An open sheet's wait ends with none; the question lives until its
  // answer has reached the waiter from the event loop.
  for (auto* slot : {&_ownViewsAnswer, &_viewersAnswer}) {
    if (!*slot) continue;
    (*slot)->dismiss();
    slot->release()->deleteLater();
  }
}

QString StatusesViewModel::displayName() const { return _source ? _source->displayName() : QString(); }

QString StatusesViewModel::avatar() const { return _source ? _source->avatar() : QString(); }

QString StatusesViewModel::ownSubtitle() const {
  return _myStories.isEmpty() ? addHintText : StatusesListModel::countAndTime(_myStories);
}

QCoro::Task<> StatusesViewModel::reload() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  StoriesSource* source = _source;
  const std::optional<QString> active = co_await source->readActiveUserId();
  if (!alive) co_return;
  // Without an active user the lists are read under "me", the same id _userId starts with.
  const QString userId = active && !active->isEmpty() ? *active : QStringLiteral("me");
  _userId = userId;
  StatusesRepository& repository = source->statuses();
  // Without a server the sync is skipped and the lists are read from the repository as they stand.
  if (repository.hasApi()) {
    try {
      co_await repository.syncFromServer(userId);
    } catch (const std::exception&) {
      // The lists stay as they were.
      logCaught(lumexStoriesLog(), "sync stories", std::current_exception());
      co_return;
    }
  }
  if (!alive) co_return;
  _buckets = repository.listStoryBuckets(userId, userId);
  _myStories = repository.listMyStories(userId);
  _rows.setBuckets(_buckets, userId);
  emit changed();
}

QCoro::Task<> StatusesViewModel::tapOwn() {
  if (_myStories.isEmpty()) {
    co_await createStory();
    co_return;
  }
  // The own stories are held apart from _buckets, so the viewer gets a bucket built for them, as
  // the only one and therefore at index 0.
  StoryBucket own;
  own.authorUserId = _userId;
  own.authorDisplayName = displayName();
  own.authorAvatarUrl = avatar();
  own.stories = _myStories;
  const QList<StoryBucket> buckets{own};
  co_await _openViewer(buckets, 0);
}

QCoro::Task<> StatusesViewModel::openStories(int bucketIndex) {
  // The index comes from a QML row and is checked against the current list before use.
  if (bucketIndex < 0 || bucketIndex >= _buckets.size()) co_return;
  const QList<StoryBucket> buckets = _buckets;
  co_await _openViewer(buckets, bucketIndex);
}

// The list is taken by value because a reported view can run reload() and replace _buckets while
// the viewer is still open.
QCoro::Task<> StatusesViewModel::_openViewer(QList<StoryBucket> buckets, int index) {
  AppRouter* router = AppRouter::of(this);
  if (buckets.isEmpty() || !router) co_return;
  const auto alive = _lifetime.guard();
  _viewerOpen = true;
  const QString myId = _userId;
  const QString myName = displayName();
  co_await StoryViewerViewModel::showAndWait(*router, buckets, index, myId, myName);
  if (!alive) co_return;
  _viewerOpen = false;
  // Runs after the flag is cleared, and picks up what changed while the viewer was open.
  co_await reload();
}

QCoro::Task<> StatusesViewModel::createStory() {
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  const auto alive = _lifetime.guard();
  // Cleared before the composer opens, so an earlier publication does not cause a reload when this
  // one is cancelled.
  _published = false;
  const QString myId = _userId;
  co_await StoryComposerViewModel::showAndWait(*router, myId);
  if (!alive || !_published) co_return;
  _published = false;
  co_await reload();
}

// Reads the viewers from the server if there is one, else from the local repository. Exceptions
// pass to the caller, which logs them and shows the message.
QCoro::Task<QList<StatusView>> StatusesViewModel::_viewersOf(QString storyId) {
  StatusesRepository& repository = _source->statuses();
  if (!repository.hasApi()) {
    QList<StatusView> local = repository.listViewers(storyId);
    co_return local;
  }
  QList<StatusView> remote = co_await repository.listViewersRemote(storyId);
  co_return remote;
}

QCoro::Task<> StatusesViewModel::showMyStoriesViews() {
  // An existing answer means the sheet is already open, and a second request is ignored.
  if (_myStories.isEmpty() || !_source || _ownViewsAnswer) co_return;
  const auto alive = _lifetime.guard();
  // The loop below waits between stories, and a reload during such a wait may replace _myStories;
  // the copy keeps the iteration valid.
  const QList<StoryItem> mine = _myStories;
  QList<StorySheetRow> rows;
  try {
    for (const StoryItem& story : mine) {
      // Stories are asked for one after another, and one failure drops the whole sheet instead of
      // showing part of the counts.
      const QList<StatusView> views = co_await _viewersOf(story.id);
      if (!alive) co_return;
      rows.append({story.id, StorySheetListModel::storyTitle(story),
                   QStringLiteral("Просмотров: ") + QString::number(views.size())});
    }
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "list a story's viewers", std::current_exception());
    if (alive) emit snack(viewsFailedText);
    co_return;
  }
  if (!alive) co_return;
  _ownViews.setRows(rows);
  const std::function<void()> notify = [this] { emit sheetsChanged(); };
  const std::optional<QVariant> chosen = co_await PopupResult::ask(_ownViewsAnswer, notify, alive);
  // A sheet closed without a choice yields no value and ends here; otherwise the value is the id
  // of the chosen story.
  if (!alive || !chosen) co_return;
  co_await _showViews(chosen->toString());
}

QCoro::Task<> StatusesViewModel::_showViews(QString storyId) {
  // The same rule as for the own stories' sheet, with its own slot, since this sheet follows a
  // choice made in that one.
  if (!_source || _viewersAnswer) co_return;
  const auto alive = _lifetime.guard();
  QList<StatusView> views;
  try {
    views = co_await _viewersOf(storyId);
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "list a story's viewers", std::current_exception());
    if (alive) emit snack(viewsFailedText);
    co_return;
  }
  if (!alive) co_return;
  _viewers.setViewers(views);
  const std::function<void()> notify = [this] { emit sheetsChanged(); };
  co_await PopupResult::ask(_viewersAnswer, notify, alive);
}

QCoro::Task<> StatusesViewModel::deleteLast() {
  if (_myStories.isEmpty() || !_source || _deleting) co_return;
  const auto alive = _lifetime.guard();
  // The last story is the newest, as the list runs oldest first. The id is copied because
  // _myStories may change during the wait.
  const QString storyId = _myStories.last().id;
  StatusesRepository& repository = _source->statuses();
  // Set before the wait, so another tap while the request runs does not send a second deletion.
  _deleting = true;
  try {
    co_await repository.deleteStory(storyId);
  } catch (const std::exception&) {
    logCaught(lumexStoriesLog(), "delete a story", std::current_exception());
    // The failure is logged in either case, but the flag and the signal belong to this object and
    // need it alive.
    if (alive) {
      _deleting = false;
      emit snack(deleteFailedText);
    }
    co_return;
  }
  if (!alive) co_return;
  _deleting = false;
  co_await reload();
}

}  // namespace lumex
