/*
 * Turns an icon name into a one-character string by searching four constant hash tables in a fixed
 * order. glyph and contains share that search, so they agree on which names are known; only glyph
 * logs a miss. Each table is built the first time it is asked for and stays unchanged afterwards,
 * so a new icon needs only a new entry.
 */
#include "ui/kit/icons.h"

#include <QHash>
#include <QLoggingCategory>
#include <optional>

namespace lumex {

namespace {

// Having its own category lets Qt's logging rules switch these warnings on or off separately.
Q_LOGGING_CATEGORY(iconsLog, "lumex.ui.icons")

const QHash<QString, char16_t>& table() {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together. Codes must fit one char16_t, and those here lie in Unicode's private use area. A
  // name listed twice in the same table would keep the later code.
  static const QHash<QString, char16_t> icons{
      {QStringLiteral("add"), 0xe145},           {QStringLiteral("archive"), 0xe149},
      {QStringLiteral("arrow_back"), 0xe5c4},    {QStringLiteral("attach_file"), 0xe226},
      {QStringLiteral("block"), 0xe14b},         {QStringLiteral("call"), 0xe0b0},
      {QStringLiteral("campaign"), 0xef49},      {QStringLiteral("chat_bubble"), 0xe0ca},
      {QStringLiteral("check_circle"), 0xe86c},  {QStringLiteral("chevron_left"), 0xe5cb},
      {QStringLiteral("chevron_right"), 0xe5cc}, {QStringLiteral("cleaning_services"), 0xf0ff},
      {QStringLiteral("close"), 0xe5cd},         {QStringLiteral("contact_page"), 0xf22e},
      {QStringLiteral("contacts"), 0xe0ba},      {QStringLiteral("content_copy"), 0xe14d},
      {QStringLiteral("delete"), 0xe872},        {QStringLiteral("delete_forever"), 0xe92b},
      {QStringLiteral("download"), 0xf090},      {QStringLiteral("edit"), 0xe3c9},
      {QStringLiteral("expand_more"), 0xe5cf},   {QStringLiteral("file"), 0xe24d},
      {QStringLiteral("forward"), 0xe154},       {QStringLiteral("group"), 0xe7ef},
      {QStringLiteral("group_add"), 0xe7f0},     {QStringLiteral("inbox"), 0xe156},
      {QStringLiteral("info"), 0xe88e},          {QStringLiteral("insert_emoticon"), 0xe24e},
      {QStringLiteral("keyboard"), 0xe312},      {QStringLiteral("logout"), 0xe9ba},
      {QStringLiteral("message"), 0xe0c9},       {QStringLiteral("mic"), 0xe029},
      {QStringLiteral("mood"), 0xe813},          {QStringLiteral("more_vert"), 0xe5d4},
      {QStringLiteral("open_in_new"), 0xe89e},   {QStringLiteral("person"), 0xe7fd},
      {QStringLiteral("person_add"), 0xe7fe},    {QStringLiteral("person_pin"), 0xe55a},
      {QStringLiteral("person_remove"), 0xef66}, {QStringLiteral("person_search"), 0xf106},
      {QStringLiteral("photo_library"), 0xe413}, {QStringLiteral("poll"), 0xe801},
      {QStringLiteral("push_pin"), 0xf10d},      {QStringLiteral("radio_off"), 0xe836},
      {QStringLiteral("refresh"), 0xe5d5},       {QStringLiteral("reply"), 0xe15e},
      {QStringLiteral("schedule"), 0xe8b5},      {QStringLiteral("schedule_send"), 0xea0a},
      {QStringLiteral("search"), 0xe8b6},        {QStringLiteral("send"), 0xe163},
      {QStringLiteral("settings"), 0xe8b8},      {QStringLiteral("share"), 0xe80d},
      {QStringLiteral("shield"), 0xe9e0},        {QStringLiteral("smart_toy"), 0xf06c},
      {QStringLiteral("speed"), 0xe9e4},         {QStringLiteral("unarchive"), 0xe169},
      {QStringLiteral("verified"), 0xef76},      {QStringLiteral("verified_user"), 0xe8e8},
      {QStringLiteral("videocam"), 0xe04b},      {QStringLiteral("volume_off"), 0xe04f},
      {QStringLiteral("volume_up"), 0xe050},     {QStringLiteral("broken_image"), 0xe3ad},
      {QStringLiteral("zoom_in"), 0xe8ff},       {QStringLiteral("zoom_out"), 0xe900},
  };
  return icons;
}

// The media parts of the thread: players, posters and the recording bar.
const QHash<QString, char16_t>& mediaTable() {
  // Two names may share a glyph: radio_button_unchecked has the same code, 0xe836, as radio_off in
  // table().
  static const QHash<QString, char16_t> icons{
      {QStringLiteral("audiotrack"), 0xe3a1}, {QStringLiteral("fiber_manual_record"), 0xe061},
      {QStringLiteral("movie"), 0xe02c},      {QStringLiteral("pause"), 0xe034},
      {QStringLiteral("play_arrow"), 0xe037}, {QStringLiteral("radio_button_unchecked"), 0xe836},
      {QStringLiteral("stop"), 0xe047},       {QStringLiteral("videocam_off"), 0xe04c},
  };
  return icons;
}

// The stories screens: the composer's kinds and the viewers' eye.
const QHash<QString, char16_t>& storiesTable() {
  // None of these names occurs in the other tables, so the search order does not affect them.
  static const QHash<QString, char16_t> icons{
      {QStringLiteral("done_all"), 0xe877},     {QStringLiteral("image"), 0xe3f4},
      {QStringLiteral("photo_camera"), 0xe412}, {QStringLiteral("text_fields"), 0xe262},
      {QStringLiteral("visibility"), 0xe8f4},
  };
  return icons;
}

// The call screen's controls.
const QHash<QString, char16_t>& callTable() {
  // The name stop is also in mediaTable(), with the same code 0xe047. lookUp reaches that entry
  // first, so changing the code only here would have no effect.
  static const QHash<QString, char16_t> icons{
      {QStringLiteral("call_end"), 0xe0b1},
      {QStringLiteral("mic_off"), 0xe02b},
      {QStringLiteral("stop"), 0xe047},
      {QStringLiteral("switch_camera"), 0xe41e},
  };
  return icons;
}

// The first table holding the name wins, so an entry added to a later table is hidden by an equal
// name in an earlier one. For example, call_end misses three tables and is found in the fourth as
// 0xe0b1. The list holds pointers, so no table is copied.
std::optional<char16_t> lookUp(const QString& name) {
  for (const QHash<QString, char16_t>* icons : {&table(), &mediaTable(), &storiesTable(), &callTable()}) {
    const auto it = icons->constFind(name);
    if (it != icons->cend()) return *it;
  }
  return std::nullopt;
}

}  // namespace

QString Icons::glyph(const QString& name) {
  // Leaves before the lookup, so that an empty name is not logged as unknown.
  if (name.isEmpty()) return {};
  const std::optional<char16_t> code = lookUp(name);
  if (!code) {
    // Nothing remembers which names were reported, so each call with an unknown name logs again.
    qCWarning(iconsLog, "Unknown icon name \"%s\"", qUtf8Printable(name));
    return {};
  }
  // One UTF-16 unit makes the whole string; a code above 0xffff would need a surrogate pair and
  // could not be built this way.
  return QString(QChar(*code));
}

// Stays silent on a miss, so a caller can test a name without causing a warning.
bool Icons::contains(const QString& name) { return lookUp(name).has_value(); }

}  // namespace lumex
