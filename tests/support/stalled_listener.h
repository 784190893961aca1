// A TCP listener on loopback that never completes another connection: its accept queue is full
// and nobody accepts, so the kernel drops every further connection request unanswered.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class StalledListener {
  public:
    // On `port`, or on a free one for 0.
    explicit StalledListener(uint16_t port = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = Loopback(port);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, Cast(address), length) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, Cast(address), &length) != 0) {
            Fail("cannot listen on port " + std::to_string(port));
        }
        port_ = ntohs(address.sin_port);
        // Connections fill the queue until one stays unanswered.
        for (int filled = 0; filled < 16; ++filled) {
            if (!ConnectAnswered()) {
                return;
            }
        }
        Fail("the accept queue of port " + std::to_string(port_) + " never filled");
    }
    ~StalledListener() { Close(); }
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    uint16_t Port() const { return port_; }

  private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static sockaddr* Cast(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

    // A new client connection, kept open; false when the handshake is still pending after 300 ms.
    bool ConnectAnswered() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        clients_.push_back(fd);
        sockaddr_in address = Loopback(port_);
        if (connect(fd, Cast(address), sizeof address) == 0) {
            return true;
        }
        if (errno != EINPROGRESS) {
            Fail("connect to the listener failed");
        }
        pollfd watched{fd, POLLOUT, 0};
        return poll(&watched, 1, 300) != 0;
    }

    void Close() {
        for (int fd : clients_) {
            close(fd);
        }
        clients_.clear();
        if (listener_ >= 0) {
            close(listener_);
        }
        listener_ = -1;
    }

    void Fail(const std::string& what) {
        Close();
        throw std::runtime_error("stalled listener: " + what);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};

}  // namespace test_support
