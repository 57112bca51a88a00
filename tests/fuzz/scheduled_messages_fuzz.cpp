// The scheduled-message list as read back from the preferences file:
// anything may come in, nothing may crash or throw, every item has a preview,
// and what was read writes back to a list of the same length.
// Seeds: tests/fuzz/seeds/scheduled_messages (plus generated deep and huge lists).

#include <cstddef>
#include <cstdint>

#include "features/chats/data/scheduled_messages_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  static ManualClock clock;
  InMemoryPreferences preferences;
  // No copies folder exists there, so no file is ever touched.
  ScheduledMessagesStore store(preferences, QStringLiteral("/nonexistent/lumex-fuzz"), clock);
  preferences.setString(QStringLiteral("chats.u.chat.scheduled_messages_json"),
                        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  store.bindToUser(QStringLiteral("u"));
  const qsizetype count = store.items().size();
  for (const ScheduledChatMessage& item : store.items()) {
    if (item.id.isEmpty() || item.chatId.isEmpty() || !item.sendAt.isValid()) __builtin_trap();
    (void)item.preview();
  }
  // Removing an id that no item has writes the list back unchanged.
  store.remove(QStringLiteral("\x01no such item"));
  store.load();
  if (store.items().size() != count) __builtin_trap();
  return 0;
}
