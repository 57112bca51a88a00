#pragma once
// A forked child process for tests of what a second process, or one killed
// mid-write, does to the files it shares with the test. The child reports
// progress as numbers through a pipe (e.g. "entry 41 is committed"), so the
// test can kill it at a chosen point without sleeping.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace lumex::test {

class ChildProcess {
 public:
  // What the child's body reports through.
  class Reporter {
   public:
    explicit Reporter(int fd) : _fd(fd) {}
    void report(std::int64_t value) const {
      if (::write(_fd, &value, sizeof value) != sizeof value) ::_exit(3);
    }

   private:
    int _fd;
  };

  // Forks; the child runs `body` and ends with _exit: 0 when it returns, 2 when
  // it throws. It never returns into the test.
  explicit ChildProcess(const std::function<void(const Reporter&)>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    _pid = ::fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
      ::close(fds[0]);
      try {
        body(Reporter(fds[1]));
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    _reports = fds[0];
  }
  ~ChildProcess() {
    if (_pid > 0 && !_status) {
      ::kill(_pid, SIGKILL);
      wait();
    }
    ::close(_reports);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the next report; nullopt when the child ended or the time-out
  // passed first.
  std::optional<std::int64_t> nextReport(int timeoutMs = 10'000) {
    std::int64_t value = 0;
    std::size_t have = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (have < sizeof value) {
      pollfd fd{_reports, POLLIN, 0};
      const int left = timeoutMs - static_cast<int>(elapsed.elapsed());
      if (left <= 0 || ::poll(&fd, 1, left) <= 0) return std::nullopt;
      const ssize_t got = ::read(_reports, reinterpret_cast<char*>(&value) + have, sizeof value - have);
      if (got <= 0) return std::nullopt;
      have += static_cast<std::size_t>(got);
    }
    _last = value;
    return value;
  }
  // The last report read so far.
  std::optional<std::int64_t> lastReport() const { return _last; }
  // Reads every report the child has already written.
  void drainReports() {
    while (nextReport(0)) {
    }
  }

  void kill() {
    ::kill(_pid, SIGKILL);
    wait();
  }
  // The exit code, or -signal when a signal ended the child.
  int wait() {
    if (!_status) {
      int status = 0;
      while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
      }
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    return *_status;
  }

 private:
  pid_t _pid = -1;
  int _reports = -1;
  std::optional<int> _status;
  std::optional<std::int64_t> _last;
};

}  // namespace lumex::test
