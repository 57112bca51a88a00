/*
 * Fetches bytes in a loop that suspends, rather than blocks, between tries, with the pause
 * supplied by the caller.
 */
#include "ui/kit/avatar_download.h"

#include <qcoro/qcorotimer.h>

#include <QTimer>
#include <exception>

#include "core/api/api_exception.h"
#include "ui/kit/avatar_source.h"

namespace lumex {

QCoro::Task<> sleepFor(std::chrono::milliseconds delay) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
}

QCoro::Task<QByteArray> downloadAvatarBytes(AvatarSource& source, QString url, bool authenticate,
                                            RetryWait wait) {
  int attempts = 0;
  for (;;) {
    // C++ forbids co_await inside a catch handler, so the failure is kept here and the wait
    // happens after the handler has ended.
    std::exception_ptr failure;
    try {
      QByteArray bytes = co_await source.getBytes(url, authenticate, maxAvatarBytes);
      co_return bytes;
    } catch (const ResponseTooLargeError&) {
      throw;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (attempts >= 2) std::rethrow_exception(failure);
    ++attempts;
    const std::chrono::milliseconds delay(350 * attempts);
    co_await wait(delay);
  }
}

}  // namespace lumex
