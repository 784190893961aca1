// Xlib connections with per-connection error recording.
#include "platform/x11_connection.h"

#include <map>
#include <mutex>

// Xlibint.h, for the display lock, defines min and max as macros: after every C++ header.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

// Xlib has one process-wide error handler and one I/O-error handler, so connections register here
// and the handlers dispatch by display; a display not registered goes to the handler installed
// before ours.
struct X11ErrorRegistry {
    // Never destroyed: the handlers stay installed until the process ends and may still be
    // called while static objects are destroyed.
    static X11ErrorRegistry& Instance() {
        static X11ErrorRegistry* registry = new X11ErrorRegistry;
        return *registry;
    }

    void Register(CX11Connection* connection) {
        // Installed again for every connection, which keeps ours in front of a handler installed
        // later, e.g. by a toolkit that opened its own connection after our first one.
        const XErrorHandler previousError = XSetErrorHandler(OnError);
        const XIOErrorHandler previousIOError = XSetIOErrorHandler(OnIOError);
        XSetIOErrorExitHandler(connection->display_, OnIOErrorExit, connection);
        std::lock_guard lock(mutex_);
        if (previousError != OnError) {
            previousError_ = previousError;
        }
        if (previousIOError != OnIOError) {
            previousIOError_ = previousIOError;
        }
        connections_[connection->display_] = connection;
    }

    // After XCloseDisplay another thread may already have been given the same Display address;
    // its registration then stays.
    void Unregister(CX11Connection* connection, Display* closed) {
        std::lock_guard lock(mutex_);
        if (auto it = connections_.find(closed);
            it != connections_.end() && it->second == connection) {
            connections_.erase(it);
        }
    }

    int TakeError(CX11Connection* connection) {
        std::lock_guard lock(mutex_);
        const int error = connection->firstError_;
        connection->firstError_ = 0;
        return error;
    }

  private:
    static int OnError(Display* display, XErrorEvent* event) {
        X11ErrorRegistry& self = Instance();
        XErrorHandler previous;
        {
            std::lock_guard lock(self.mutex_);
            if (auto it = self.connections_.find(display); it != self.connections_.end()) {
                if (it->second->firstError_ == 0) {
                    it->second->firstError_ = event->error_code;
                }
                return 0;
            }
            previous = self.previousError_;
        }
        return previous ? previous(display, event) : 0;
    }

    // Returning lets Xlib go on to the connection's exit handler instead of exiting.
    static int OnIOError(Display* display) {
        X11ErrorRegistry& self = Instance();
        XIOErrorHandler previous;
        {
            std::lock_guard lock(self.mutex_);
            if (self.connections_.contains(display)) {
                return 0;
            }
            previous = self.previousIOError_;
        }
        return previous ? previous(display) : 0;
    }

    // Xlib expects the process to end here. Going on, two of its locks are left as they should
    // not be: the display's user lock, taken for good, which would block closing the connection
    // from another thread; and the display lock, already released although the request that
    // failed releases it again on its way out.
    static void OnIOErrorExit(Display* display, void* connection) {
        static_cast<CX11Connection*>(connection)->lost_ = true;
        XUnlockDisplay(display);
        LockDisplay(display);
    }

    std::mutex mutex_;
    std::map<Display*, CX11Connection*> connections_;
    XErrorHandler previousError_ = nullptr;
    XIOErrorHandler previousIOError_ = nullptr;
};

void EnsureXlibThreads() {
    static const bool initialised = XInitThreads() != 0;
    (void)initialised;
}

std::unique_ptr<CX11Connection> CX11Connection::Open() {
    EnsureXlibThreads();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return nullptr;
    }
    std::unique_ptr<CX11Connection> connection(new CX11Connection(display));
    X11ErrorRegistry::Instance().Register(connection.get());
    return connection;
}

CX11Connection::~CX11Connection() {
    // Still registered while closing: the close flushes requests whose errors arrive meanwhile.
    XCloseDisplay(display_);
    X11ErrorRegistry::Instance().Unregister(this, display_);
}

int CX11Connection::TakeError() {
    return X11ErrorRegistry::Instance().TakeError(this);
}
