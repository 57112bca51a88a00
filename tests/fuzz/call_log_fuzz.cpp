// The two call lists read from outside: the server's call log rows and the
// recordings index from the preferences file. Anything may come in; nothing
// may crash or throw, every row gets a label and a message, every listed
// recording has a path, and an index read back keeps its length.
// Seeds: tests/fuzz/seeds/call_log (plus generated deep and huge lists).

#include <cstddef>
#include <cstdint>

#include "features/calls/data/call_recording_store.h"
#include "features/calls/domain/call_history_formatter.h"
#include "features/calls/domain/call_history_mapper.h"
#include "platform/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000LL);

  if (const std::optional<Json> rows = parseJson(bytes); rows && rows->is_array()) {
    for (const Json& row : *rows) {
      if (!row.is_object()) continue;
      const CallHistoryEntry entry = CallHistoryEntry::fromJson(row, now);
      if (CallHistoryFormatter::entryLabel(entry).isEmpty() || !entry.startedAt.isValid()) __builtin_trap();
      const ChatMessage message = CallHistoryMapper::toChatMessage(entry, QStringLiteral("me"));
      if (!message.call || message.text.isEmpty()) __builtin_trap();
    }
  }

  InMemoryPreferences preferences;
  // No recordings folder exists there, so no file is ever touched.
  CallRecordingStore store(preferences, QStringLiteral("/nonexistent/lumex-fuzz"));
  preferences.setString(QStringLiteral("calls.u.call.recordings.index_json"),
                        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  store.bindToUser(QStringLiteral("u"));
  const qsizetype count = store.entries().size();
  for (const CallRecordingEntry& entry : store.entries()) {
    if (entry.path.isEmpty()) __builtin_trap();
  }
  // Removing an id that no entry has writes the index back unchanged.
  store.remove(QStringLiteral("\x01no such entry"));
  store.load();
  if (store.entries().size() != count) __builtin_trap();
  return 0;
}
