// A tiny HTTP server on an ephemeral 127.0.0.1 port, for tests of the program's HTTP requests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// A complete HTTP/1.1 response; `headers` are extra "Name: value\r\n" lines.
inline std::string HttpResponse(int status, const std::string& body,
                                const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

inline int LoopbackSocket(uint16_t port, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A port another listener of the test has just let go of is taken at once.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("loopback socket: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

// A loopback port that nothing listens on, so a connection to it is refused.
inline uint16_t UnusedPort() {
    sockaddr_in address;
    const int fd = LoopbackSocket(0, address);
    close(fd);
    return ntohs(address.sin_port);
}

// Answers each connection with the same raw `response` once the request head has arrived; with
// no response it keeps each connection open and silent until the server is destroyed. On `port`,
// or on a free one for 0.
class Server {
  public:
    explicit Server(std::optional<std::string> response, uint16_t port = 0)
        : response_(std::move(response)) {
        sockaddr_in address;
        listener_ = LoopbackSocket(port, address);
        port_ = ntohs(address.sin_port);
        if (listen(listener_, 8) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("loopback server: ") + std::strerror(errno));
        }
        thread_ = std::thread([this] { Serve(); });
    }
    ~Server() {
        const char stop = 0;
        (void)!write(stopPipe_[1], &stop, 1);
        thread_.join();
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        close(listener_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::string Url(const std::string& target = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }
    // The request target of every request so far, e.g. "/a?b=1".
    std::vector<std::string> Targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    // Waits until `fd` is readable; false once the server is being destroyed.
    bool WaitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        return (fds[1].revents & POLLIN) == 0;
    }

    void Serve() {
        while (WaitReadable(listener_)) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Handle(client);
                close(client);
            }
        }
    }

    void Handle(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(client)) {
                return;
            }
            const ssize_t count = recv(client, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return;
            }
            head.append(buffer, count);
        }
        {
            const size_t start = head.find(' ') + 1;
            std::lock_guard lock(mutex_);
            targets_.push_back(head.substr(start, head.find(' ', start) - start));
        }
        if (!response_) {
            WaitReadable(stopPipe_[0]);
            return;
        }
        // The client may stop reading early (a refused body): MSG_NOSIGNAL keeps us alive then.
        for (size_t sent = 0; sent < response_->size();) {
            const ssize_t count =
                send(client, response_->data() + sent, response_->size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += count;
        }
    }

    const std::optional<std::string> response_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::thread thread_;
};

}  // namespace loopback
