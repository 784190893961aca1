// Name resolution and a non-blocking connect, each waited for with poll against the deadline and
// the cancel request.
#include "platform/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

CConnectCancel::CConnectCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CConnectCancel::~CConnectCancel() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void CConnectCancel::Cancel() {
    cancelled_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

int MsUntil(SteadyTime deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(0, left.count()));
}

// True once `fd` shows one of `events`; false at the deadline or on a cancel.
bool WaitFor(int fd, short events, SteadyTime deadline, const CConnectCancel& cancel) {
    pollfd watched[2] = {{fd, events, 0}, {cancel.Fd(), POLLIN, 0}};
    while (!cancel.Cancelled()) {
        const int ready = poll(watched, 2, MsUntil(deadline));
        if (ready > 0) {
            return watched[0].revents != 0 && !cancel.Cancelled();
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
    return false;
}

// getaddrinfo cannot be interrupted: a lookup that outlives its wait finishes on its own thread,
// and the last of the two owners frees what it found.
struct Lookup {
    Lookup() : done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup() {
        if (found) {
            freeaddrinfo(found);
        }
        if (done >= 0) {
            close(done);
        }
    }
    const int done;  // readable once `finished`
    std::atomic<bool> finished{false};
    addrinfo* found = nullptr;  // written before `finished`
    int result = 0;             // getaddrinfo's, written before `finished`
};

addrinfo StreamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

AddressList Resolve(const std::string& host, uint16_t port, SteadyTime deadline,
                    const CConnectCancel& cancel, std::string& failure) {
    const std::string service = std::to_string(port);
    const addrinfo numeric = StreamHints(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &found) == 0) {
        return AddressList(found, freeaddrinfo);
    }
    auto lookup = std::make_shared<Lookup>();
    if (lookup->done < 0) {
        return AddressList(nullptr, freeaddrinfo);
    }
    std::thread([lookup, host, service] {
        const addrinfo hints = StreamHints(AI_NUMERICSERV);
        lookup->result = getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->found);
        if (lookup->result != 0) {
            lookup->found = nullptr;
        }
        lookup->finished = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(lookup->done, &one, sizeof one);
    }).detach();
    if (!WaitFor(lookup->done, POLLIN, deadline, cancel) || !lookup->finished) {
        failure = cancel.Cancelled() ? "cancelled" : "looking up " + host + " took too long";
        return AddressList(nullptr, freeaddrinfo);
    }
    if (lookup->result != 0) {
        failure = "cannot look up " + host + ": " + gai_strerror(lookup->result);
    }
    return AddressList(std::exchange(lookup->found, nullptr), freeaddrinfo);
}

int PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

int ConnectTo(const addrinfo& address, SteadyTime deadline, const CConnectCancel& cancel,
              std::string& failure) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        failure = std::strerror(errno);
        return -1;
    }
    // The error of a connect that did not finish at once: its own, or, after the wait, the
    // socket's (read only once: reading clears it).
    int error = connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
    bool answered = error != EINPROGRESS;
    if (!answered && WaitFor(fd, POLLOUT, deadline, cancel)) {
        answered = true;
        error = PendingError(fd);
    }
    const bool connected = answered && error == 0;
    if (!connected) {
        failure = cancel.Cancelled() ? "cancelled"
                  : answered         ? std::strerror(error)
                                     : "no answer in time";
    }
    // Blocking again: the caller reads and writes with plain calls and socket timeouts.
    if (!connected || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        if (connected) {
            failure = std::strerror(errno);
        }
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ConnectTcp(const std::string& host, uint16_t port, SteadyTime deadline,
               const CConnectCancel& cancel, std::string* failure) {
    std::string why;
    const AddressList addresses = Resolve(host, port, deadline, cancel, why);
    for (const addrinfo* address = addresses.get(); address && !cancel.Cancelled();
         address = address->ai_next) {
        const int fd = ConnectTo(*address, deadline, cancel, why);
        if (fd >= 0) {
            return fd;
        }
    }
    if (failure != nullptr) {
        *failure = why.empty() ? "cancelled" : why;
    }
    return -1;
}
