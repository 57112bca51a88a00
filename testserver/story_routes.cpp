/*
 * Publishes, lists, shows and deletes stories held in the store that ServerCore shares with the
 * other routes. The constructor binds each route to a method; publish checks its whole input
 * before it stores a record, both listing routes go through listWhere, and view, viewers and
 * remove start from visibleStory. Who may see a story is decided by _core.maySeeStory alone, for
 * reading as well as for choosing who gets the frames that announce sends. Errors leave the
 * handlers as a thrown HttpError.
 */
#include "testserver/story_routes.h"

namespace lumex::testserver {

namespace {
using S = ServerCore;
// The LL suffix makes the whole product 64-bit: a day is 86,400,000,000 microseconds, more than a
// 32-bit int can hold.
constexpr qint64 kDayMicros = 24LL * 3600 * 1'000'000;

// Matches the name exactly, case included, so "oneWeek" gives 604,800,000,000 while "oneweek"
// gives nullopt, which publish turns into a 400.
std::optional<qint64> durationMicros(const QString& name) {
  if (name == QLatin1String("oneDay")) return kDayMicros;
  if (name == QLatin1String("twoDays")) return 2 * kDayMicros;
  if (name == QLatin1String("threeDays")) return 3 * kDayMicros;
  if (name == QLatin1String("oneWeek")) return 7 * kDayMicros;
  return std::nullopt;
}
}  // namespace

// The handlers capture this, so the object has to live as long as the router can call them.
StoryRoutes::StoryRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("GET", "/v1/stories", in, [this](HttpRequest& q) { return feed(q); });
  r.add("GET", "/v1/stories/mine", in, [this](HttpRequest& q) { return mine(q); });
  r.add("POST", "/v1/stories", in, [this](HttpRequest& q) { return publish(q); });
  r.add("POST", "/v1/stories/{}/view", in, [this](HttpRequest& q) { return view(q); });
  r.add("GET", "/v1/stories/{}/viewers", in, [this](HttpRequest& q) { return viewers(q); });
  r.add("DELETE", "/v1/stories/{}", in, [this](HttpRequest& q) { return remove(q); });
}

// Builds the story as one viewer gets it; viewedByMe is the only part that depends on viewerId.
// The two author fields are left out when the store has no record of the author.
Json StoryRoutes::storyJson(const StoryRecord& story, const QString& viewerId) {
  Json out = Json::object();
  out["id"] = S::str(story.id);
  out["authorUserId"] = S::str(story.authorUserId);
  if (const UserRecord* author = _core.store.user(story.authorUserId)) {
    out["authorDisplayName"] = S::str(author->displayName);
    out["authorAvatarUrl"] = S::str(author->avatarUrl);
  }
  // Copied after the ids and before the times, so a key in fields that matched an id would replace
  // it. The keys publish writes do not clash with the fixed ones; keep it so when adding a field.
  for (auto it = story.fields.begin(); it != story.fields.end(); ++it) out[it.key()] = it.value();
  out["createdAt"] = S::str(ServerStore::isoText(story.createdMicros));
  out["expiresAt"] = S::str(ServerStore::isoText(story.expiresMicros));
  // Stays false for authors on their own stories, because view does not record them as viewers.
  out["viewedByMe"] = std::any_of(story.viewers.begin(), story.viewers.end(),
                                  [&](const auto& viewer) { return viewer.first == viewerId; });
  return out;
}

HttpResponse StoryRoutes::listWhere(const HttpRequest& request, bool own) {
  std::vector<const StoryRecord*> picked;
  for (const auto& [id, story] : _core.store.stories) {
    // With own false, a story by the caller gives true != false and is skipped; with own true,
    // everybody else's stories are skipped.
    if ((story.authorUserId == request.userId) != own) continue;
    if (_core.maySeeStory(story, request.userId)) picked.push_back(&story);
  }
  // The store is keyed by id, so the order by time, oldest first, is made here. The pointers stay
  // valid because nothing is added or erased before the list is built.
  std::sort(picked.begin(), picked.end(),
            [](const StoryRecord* a, const StoryRecord* b) { return a->createdMicros < b->createdMicros; });
  Json list = Json::array();
  for (const StoryRecord* story : picked) list.push_back(storyJson(*story, request.userId));
  return HttpResponse::json(Json{{"stories", list}});
}

HttpResponse StoryRoutes::feed(HttpRequest& request) { return listWhere(request, false); }

HttpResponse StoryRoutes::mine(HttpRequest& request) { return listWhere(request, true); }

HttpResponse StoryRoutes::publish(HttpRequest& request) {
  const Json& body = request.json();
  const QString contentType = request.requiredString("contentType");
  const auto duration = durationMicros(request.requiredString("visibilityDuration"));
  if (!duration) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "visibilityDuration"}});
  StoryRecord story;
  story.fields["contentType"] = S::str(contentType);
  if (contentType == QLatin1String("text")) {
    const QString text = request.optionalString("textBody").value_or(QString());
    // Trimming serves only this check: the text is stored with its outer spaces. The limit counts
    // UTF-16 units, so an emoji outside the basic plane takes two of the 4096.
    if (text.trimmed().isEmpty() || text.size() > 4096) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "textBody"}});
    }
    story.fields["textBody"] = S::str(text);
  } else if (contentType == QLatin1String("image") || contentType == QLatin1String("video")) {
    const QString fileId = request.optionalString("mediaFileId").value_or(QString());
    auto file = _core.store.files.find(fileId);
    // An unknown file, one not uploaded yet and one of another user give the same error, so the
    // caller cannot tell which it was.
    if (file == _core.store.files.end() || !file->second.uploaded ||
        file->second.ownerUserId != request.userId) {
      throw HttpError(400, QStringLiteral("bad_request"), {{"field", "mediaFileId"}});
    }
    story.fields["mediaFileId"] = S::str(fileId);
    if (const auto text = request.optionalString("textBody")) story.fields["textBody"] = S::str(*text);
  } else {
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "contentType"}});
  }
  // Both keys are optional for each content type, and null counts as absent. Zero is accepted, and
  // the JSON value is copied as sent, so 2.5 stays 2.5.
  for (const char* key : {"clipStartSec", "clipDurationSec"}) {
    if (const Json* value = member(body, key); value && !value->is_null()) {
      if (!value->is_number() || value->get<double>() < 0) {
        throw HttpError(400, QStringLiteral("bad_request"), {{"field", key}});
      }
      story.fields[key] = *value;
    }
  }
  // The key is certain to be present, since durationMicros accepted its value above; indexing a
  // const object by a missing key would be undefined.
  story.fields["visibilityDuration"] = body["visibilityDuration"];
  story.id = ServerStore::newId(QStringLiteral("s_"));
  story.authorUserId = request.userId;
  // One stamp serves both times, so a "oneDay" story expires exactly 86,400,000,000 microseconds
  // after createdMicros.
  story.createdMicros = _core.store.stampMicros();
  story.expiresMicros = story.createdMicros + *duration;
  _core.store.touch("stories", story.id);
  // The key is copied from story.id before the record is moved into the map. From here on only
  // stored may be used, as story has been emptied.
  const StoryRecord& stored = _core.store.stories.emplace(story.id, std::move(story)).first->second;
  announce(stored, QStringLiteral("story_published"), request.deviceId);
  return HttpResponse::json(Json{{"story", storyJson(stored, request.userId)}});
}

// Finds the story named in the path, or throws the same 404 for one that is missing and one the
// caller may not see. It calls touch on behalf of view and remove, which change or erase the
// record without a call of their own. The reference points into the store and ends with the erase.
StoryRecord& StoryRoutes::visibleStory(const HttpRequest& request) {
  auto it = _core.store.stories.find(request.args.value(0));
  if (it == _core.store.stories.end() || !_core.maySeeStory(it->second, request.userId)) {
    throw HttpError(404, QStringLiteral("story_not_found"));
  }
  _core.store.touch("stories", it->first);
  return it->second;
}

// Repeating the call is harmless: a user is recorded once, with the time of the first view, and
// the author is answered with ok but not recorded.
HttpResponse StoryRoutes::view(HttpRequest& request) {
  StoryRecord& story = visibleStory(request);
  const bool seen = std::any_of(story.viewers.begin(), story.viewers.end(),
                                [&](const auto& viewer) { return viewer.first == request.userId; });
  if (story.authorUserId != request.userId && !seen) {
    story.viewers.append(qMakePair(request.userId, _core.store.nowMicros()));
    // The frame names the story but not the viewer; the author learns who it was through viewers.
    _core.syncFrame(story.authorUserId, QStringLiteral("state"),
                    Json{{"event", "story_viewed"}, {"storyId", S::str(story.id)}});
  }
  return HttpResponse::json(Json{{"ok", true}});
}

void StoryRoutes::announce(const StoryRecord& story, const QString& event, const QString& authorDeviceId) {
  // Everybody who may see the story, and the author's other devices.
  const Json payload{
      {"event", S::str(event)}, {"storyId", S::str(story.id)}, {"authorUserId", S::str(story.authorUserId)}};
  for (const auto& [userId, user] : _core.store.users) {
    if (!_core.maySeeStory(story, userId)) continue;
    // The device that made the request is left out for the author only; for other users the empty
    // id excludes none of their devices.
    _core.syncFrame(userId, QStringLiteral("state"), payload,
                    userId == story.authorUserId ? authorDeviceId : QString());
  }
}

// Lists views in the order they were recorded. A caller who can see the story without being its
// author gets 403, as its existence is no secret to them.
HttpResponse StoryRoutes::viewers(HttpRequest& request) {
  StoryRecord& story = visibleStory(request);
  if (story.authorUserId != request.userId) throw HttpError(403, QStringLiteral("forbidden"));
  Json list = Json::array();
  for (const auto& [viewerId, at] : story.viewers) {
    // A viewer whose record is gone from the store is still listed, with an empty name.
    const UserRecord* viewer = _core.store.user(viewerId);
    list.push_back({{"viewerId", S::str(viewerId)},
                    {"viewerName", S::str(viewer ? viewer->displayName : QString())},
                    {"viewedAt", S::str(ServerStore::isoText(at))}});
  }
  return HttpResponse::json(Json{{"viewers", list}});
}

HttpResponse StoryRoutes::remove(HttpRequest& request) {
  StoryRecord& story = visibleStory(request);
  if (story.authorUserId != request.userId) throw HttpError(403, QStringLiteral("forbidden"));
  // Its views go with it; the media file stays the author's upload.
  const QString id = story.id;
  // Announced while the record still exists, because both the payload and the visibility check
  // read it; after the erase the reference would dangle.
  announce(story, QStringLiteral("story_deleted"), request.deviceId);
  // Erases by the copied id, since story.id is itself destroyed along with the record.
  _core.store.stories.erase(id);
  return HttpResponse::json(Json{{"ok", true}});
}

}  // namespace lumex::testserver
