/*
 * Remembers the recording scope and requests the call history, discarding the answer and
 * swallowing whatever is thrown, so a failed sync never reaches the caller.
 */
#include "app/minimal_neighbour_services.h"

#include "core/api/korvo_api.h"

namespace lumex {

// ---- Call recordings ----

QCoro::Task<> MinimalCallRecording::bindToUser(QString userId) {
  _scope = userId;
  co_return;
}

QCoro::Task<> MinimalCallsHistory::syncGlobal() {
  try {
    co_await _api.fetchCallHistory(50);
  } catch (...) {
  }
}

QCoro::Task<> MinimalCallsHistory::syncChat(QString chatId) {
  try {
    co_await _api.fetchCallHistory(50, chatId);
  } catch (...) {
  }
}

}  // namespace lumex
