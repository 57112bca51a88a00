/*
 * Turns per-chat sync marks into versioned JSON bytes and back, where reading refuses a wrong
 * envelope outright but drops a bad entry on its own.
 */
#include "features/chats/data/chat_sync_marks.h"

#include <QStringList>
#include <algorithm>

#include "base/json/json.h"

namespace lumex {

namespace {

constexpr int formatVersion = 1;

}  // namespace

QByteArray ChatSyncMarks::encode(const Map& marks) {
  QStringList ids = marks.keys();
  // Sorted so that equal maps give the same bytes, whatever order the map yields its keys in.
  std::sort(ids.begin(), ids.end());
  Json chats = Json::array();
  for (const QString& id : ids) {
    const ChatSyncMark& mark = marks[id];
    if (mark.isEmpty()) continue;
    Json entry = Json::object();
    entry["id"] = toJson(id);
    // decode skips an entry with a negative time, so -5 goes out as 0 and the chat keeps its
    // catch-up flag.
    entry["complete"] = std::max<qint64>(mark.completeThroughMillis, 0);
    entry["catchUp"] = mark.needsCatchUp;
    chats.push_back(std::move(entry));
  }
  Json root = Json::object();
  root["v"] = formatVersion;
  root["chats"] = std::move(chats);
  return dumpJsonBytes(root);
}

std::optional<ChatSyncMarks::Map> ChatSyncMarks::decode(const QByteArray& bytes) {
  const std::optional<Json> root = parseJsonObject(bytes);
  // A missing version fails here too, as an empty optional never equals formatVersion.
  if (!root || integerValue(*root, "v") != formatVersion) return std::nullopt;
  const Json* chats = member(*root, "chats");
  if (!chats || !chats->is_array()) return std::nullopt;
  Map marks;
  for (const Json& entry : *chats) {
    // Counts the marks kept, not the entries read: skipped ones use up no room.
    if (marks.size() >= maxChats) break;
    if (!entry.is_object()) continue;
    const Json* id = member(entry, "id");
    if (!id || !id->is_string()) continue;
    const QString chatId = stringValue(*id);
    if (chatId.isEmpty() || chatId.size() > maxChatIdChars) continue;
    const std::optional<qint64> complete = integerValue(entry, "complete");
    const Json* catchUp = member(entry, "catchUp");
    if (!complete || *complete < 0 || !catchUp || !catchUp->is_boolean()) continue;
    const ChatSyncMark mark{*complete, catchUp->get<bool>()};
    // For a repeated id the last non-empty mark wins.
    if (!mark.isEmpty()) marks.insert(chatId, mark);
  }
  return marks;
}

}  // namespace lumex
