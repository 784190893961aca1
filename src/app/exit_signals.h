// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread.
#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <iterator>

// While it exists, the signals that ask a program to end (kill, Ctrl+C, a closed terminal, the
// system shutting down) no longer end the process: `onSignal` runs from the event loop instead.
// The handler itself only writes to a pipe, as nothing else is safe inside it. One at a time.
class CExitSignals {
  public:
    explicit CExitSignals(std::function<void()> onSignal);
    // Puts back the handlers that were there before.
    ~CExitSignals();
    CExitSignals(const CExitSignals&) = delete;
    CExitSignals& operator=(const CExitSignals&) = delete;

  private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    void OnReadable();

    std::function<void()> onSignal_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier notifier_;
    struct sigaction previous_[std::size(kSignals)] = {};
};
