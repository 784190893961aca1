// A TCP listener on loopback that takes every connection and never answers, and tells how many
// of them their clients have given up.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace test_support {

class SilentListener {
  public:
    SilentListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        sockaddr* const raw = reinterpret_cast<sockaddr*>(&address);
        if (listener_ < 0 || bind(listener_, raw, length) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, raw, &length) != 0) {
            Close();
            throw std::runtime_error("silent listener: cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { Close(); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t Port() const { return port_; }

    // The connections so far whose clients have closed them. The kernel completes each
    // connection on its own; what a client sent is read and dropped.
    int ClosedByClients() {
        for (int client;
             (client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            clients_.push_back({client, false});
        }
        int closed = 0;
        for (Client& client : clients_) {
            client.closed = client.closed || HasEnded(client.fd);
            closed += client.closed ? 1 : 0;
        }
        return closed;
    }

  private:
    struct Client {
        int fd;
        bool closed;
    };

    // Reads what is there; true once the client has closed or reset its end.
    static bool HasEnded(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count == 0) {
                return true;
            }
            if (count < 0) {
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            }
        }
    }

    void Close() {
        for (const Client& client : clients_) {
            close(client.fd);
        }
        clients_.clear();
        if (listener_ >= 0) {
            close(listener_);
        }
        listener_ = -1;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::vector<Client> clients_;
};

}  // namespace test_support
