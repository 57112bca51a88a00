/*
 * Looks up the text of a chat's pinned message and holds the one on display; `lookUp` is static
 * and leaves the banner alone, so its result has to be passed to `show`.
 */
#include "ui/thread/chat_thread_pinned.h"

#include <exception>

#include "platform/log.h"
#include "ui/thread/chat_thread_source.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/thread_log.h"

namespace lumex {

ChatThreadPinned::ChatThreadPinned(ChatThreadViewModel& thread) : QObject(&thread) {}

void ChatThreadPinned::show(const std::optional<QString>& text) {
  if (text == _text) return;
  _text = text;
  emit textChanged();
}

QCoro::Task<std::optional<QString>> ChatThreadPinned::lookUp(ChatThreadSource& source, QString chatId) {
  std::optional<QString> pinned;
  try {
    pinned = co_await source.pinnedMessageText(chatId);
  } catch (...) {
    // The error ends here, so whoever awaits the lookup gets none instead.
    logCaught(lumexUiThreadLog(), "look up pinned message", std::current_exception());
  }
  co_return pinned;
}

}  // namespace lumex
