// The self-pipe between the signal handler and the event loop.
#include "app/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
// The pipe's write end, for the handler; a lock-free atomic is safe to read in a handler.
std::atomic<int> g_writeEnd{-1};

int MakePipe(int (&ends)[2]) {
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        ends[0] = ends[1] = -1;
    }
    return ends[0];
}

void OnSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request to end: a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(g_writeEnd.load(), &byte, 1);
    errno = savedErrno;
}
}  // namespace

CExitSignals::CExitSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)), notifier_(MakePipe(pipe_), QSocketNotifier::Read) {
    if (pipe_[1] < 0) {
        return;
    }
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { OnReadable(); });
    g_writeEnd = pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // Threads of the engine blocked in a system call go on with it.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &previous_[i]);
    }
}

CExitSignals::~CExitSignals() {
    if (pipe_[1] < 0) {
        return;
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &previous_[i], nullptr);
    }
    g_writeEnd = -1;
    notifier_.setEnabled(false);
    close(pipe_[0]);
    close(pipe_[1]);
}

void CExitSignals::OnReadable() {
    char bytes[16];
    bool received = false;
    while (read(pipe_[0], bytes, sizeof bytes) > 0) {
        received = true;
    }
    if (received) {
        onSignal_();
    }
}
