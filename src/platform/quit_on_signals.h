#pragma once
// A termination request from outside (SIGTERM when the session ends or a
// service manager stops the app, SIGINT from a terminal, SIGHUP when it
// closes) ends the run the orderly way, through the event loop, so that
// what the app cleans up at quit (decrypted working copies, say) is
// cleaned up then too. Installed once by the host while its loop runs.

#include <QObject>
#include <csignal>
#include <functional>
#include <iterator>

class QSocketNotifier;

namespace lumex {

class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  // `onSignal` runs on this object's thread for each request (none: the
  // application quits). Only one may exist at a time.
  explicit QuitOnSignals(std::function<void()> onSignal = {}, QObject* parent = nullptr);
  // Puts the earlier handlers back.
  ~QuitOnSignals() override;

  static constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};

 private:
  void _received();

  std::function<void()> _onSignal;
  QSocketNotifier* _notifier = nullptr;
  struct sigaction _previous[std::size(handled)] = {};
};

}  // namespace lumex
