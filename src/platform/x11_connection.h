// An Xlib display connection whose errors are recorded for its owner instead of ending the process.
#pragma once

#include <atomic>
#include <memory>

struct _XDisplay;
using Display = _XDisplay;

// Makes Xlib safe for use from several threads; runs XInitThreads once. Every Xlib user calls it
// before its first Xlib call.
void EnsureXlibThreads();

// One connection, used by one thread at a time. Xlib's own handlers print and end the process on
// a protocol error or a broken connection; this connection's are caught and kept here, while the
// connections of others keep the handlers they had.
class CX11Connection {
  public:
    // Connects to the display DISPLAY names; null when there is none.
    static std::unique_ptr<CX11Connection> Open();
    ~CX11Connection();
    CX11Connection(const CX11Connection&) = delete;
    CX11Connection& operator=(const CX11Connection&) = delete;

    Display* Get() const { return display_; }
    // True once the connection broke (the server went away); from then on every request fails
    // at once.
    bool IsLost() const { return lost_.load(); }
    // The X error code of the first protocol error since the last call, 0 when none. A request
    // without a reply reports its error only once answered: XSync first.
    int TakeError();

  private:
    explicit CX11Connection(Display* display) : display_(display) {}

    friend struct X11ErrorRegistry;
    Display* display_;
    std::atomic<bool> lost_{false};
    int firstError_ = 0;  // guarded by the registry's lock
};
