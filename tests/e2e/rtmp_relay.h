// A loopback RTMP relay for tests: forwards each connection to the real server byte for byte and
// records the messages the client sent, in the order it sent them.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// One message as the client sent it.
struct RtmpMessage {
    uint8_t type = 0;        // 8 audio, 9 video, 18 data, 20 command, 1 chunk size ...
    uint32_t timestamp = 0;  // absolute: the deltas of its chunk stream added up
    uint32_t streamId = 0;
    uint32_t length = 0;
    std::vector<uint8_t> head;  // the first bytes of the body

    bool IsMedia() const { return type == 8 || type == 9; }
    // An AVC or AAC sequence header.
    bool IsSequenceHeader() const { return IsMedia() && head.size() >= 2 && head[1] == 0x00; }
    bool IsKeyPicture() const {
        return type == 9 && head.size() >= 2 && head[0] >> 4 == 1 && head[1] == 0x01;
    }
};

// What one client connection sent while the server was there.
using RtmpSession = std::vector<RtmpMessage>;

class RtmpRelay {
  public:
    // Relays to the RTMP server at `serverUrl` ("rtmp://a.b.c.d:port/..."); listens at once.
    explicit RtmpRelay(const std::string& serverUrl);
    ~RtmpRelay();
    RtmpRelay(const RtmpRelay&) = delete;
    RtmpRelay& operator=(const RtmpRelay&) = delete;

    // `serverUrl` with the relay's address in place of the server's.
    std::string Url() const { return url_; }
    // One entry per connection that reached the server, oldest first.
    std::vector<RtmpSession> Sessions();

  private:
    void Accept();
    void Relay(int client);
    void Append(size_t session, std::vector<RtmpMessage> messages);

    sockaddr_in server_{};
    std::string url_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<RtmpSession> sessions_;   // guarded by mutex_
    std::list<std::thread> connections_;  // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace e2e
