/*
 * Carries a signal from its handler into the event loop through a socket pair: the handler writes
 * a byte to one end, and a notifier on the other end calls _received(). The pair is global because
 * a handler gets no object, which is why only one instance may exist.
 */
#include "platform/quit_on_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace lumex {

namespace {

// The handler may only write a byte: the rest happens in the event loop.
int wakeFds[2] = {-1, -1};

void onSignal(int) {
  // The handler can interrupt code that is about to check errno, so write() must not change it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> onSignalRun, QObject* parent)
    : QObject(parent), _onSignal(std::move(onSignalRun)) {
  if (wakeFds[0] >= 0) throw std::logic_error("signal handlers installed twice");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0)
    throw std::runtime_error("cannot make the signal socket pair");
  _notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &QuitOnSignals::_received);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &action, &_previous[i]);
}

QuitOnSignals::~QuitOnSignals() {
  // The old handlers come back before the sockets close, so onSignal cannot write to a closed
  // descriptor.
  for (std::size_t i = 0; i < std::size(handled); ++i) ::sigaction(handled[i], &_previous[i], nullptr);
  delete _notifier;
  for (int& fd : wakeFds) {
    ::close(fd);
    fd = -1;
  }
}

void QuitOnSignals::_received() {
  char bytes[64];
  // Empties the socket, so several signals that arrived together end in one run of the callback.
  while (::read(wakeFds[1], bytes, sizeof bytes) > 0) {
  }
  if (_onSignal) {
    _onSignal();
  } else {
    QCoreApplication::quit();
  }
}

}  // namespace lumex
