// The loopback RTMP relay: byte-for-byte forwarding and a parser of the client's chunk stream.
#include "rtmp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <stdexcept>

namespace e2e {
namespace {

// These 3073 bytes come before the first chunk and hold no messages, so Feed drops them.
constexpr size_t kHandshakeBytes = 1 + 1536 + 1536;  // C0, C1, C2
// Complete keeps at most this much of each body; the message's length field still gives the full
// size.
constexpr size_t kHeadBytes = 16;
// RTMP's chunk size until the sender announces another.
constexpr uint32_t kDefaultChunkSize = 128;
// A 3-byte time field with this value means that the real time follows the header in 4 more bytes.
constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;
constexpr uint8_t kSetChunkSize = 1;

// Reads a big-endian number of at most 4 bytes, the width of the result: 00 01 00 gives 256.
uint32_t Be(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | p[i];
    }
    return value;
}

// Splits what a client sends into messages: the handshake, then chunks, cut at the chunk size
// the client announces.
class ClientStreamParser {
  public:
    // Takes more bytes; the messages they completed.
    std::vector<RtmpMessage> Feed(const uint8_t* data, size_t size) {
        buffer_.insert(buffer_.end(), data, data + size);
        // The handshake may arrive in pieces. If 3000 bytes come first, all are dropped and 73
        // stay due, to be taken from the front of the next call's data.
        const size_t handshake = std::min(handshakeLeft_, buffer_.size());
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(handshake));
        handshakeLeft_ -= handshake;
        std::vector<RtmpMessage> done;
        // Stops at the first chunk that is not all there; its bytes stay in buffer_ and are parsed
        // again when more arrive.
        while (handshakeLeft_ == 0 && ParseChunk(done)) {
        }
        // Parsed bytes are removed once, after the loop, and at_ then returns to 0 because the
        // unparsed rest has moved to the front.
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(at_));
        at_ = 0;
        return done;
    }

  private:
    // What one chunk stream carries over between chunks: the shorter header formats leave fields
    // out, and these take their last values.
    struct ChunkStream {
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint8_t type = 0;
        uint32_t streamId = 0;
        // Kept because a chunk without a header of its own still has the 4 extra time bytes if the
        // last header did.
        bool extended = false;
        std::vector<uint8_t> body;  // of the message in progress
        bool inProgress = false;
    };

    // One chunk from at_, if all of it is there.
    bool ParseChunk(std::vector<RtmpMessage>& done) {
        // Reading moves only this local position. at_ advances at the very end, so a chunk cut off
        // at any point is retried from its first byte.
        size_t p = at_;
        auto have = [&](size_t n) { return buffer_.size() - p >= n; };
        if (!have(1)) {
            return false;
        }
        const int format = buffer_[p] >> 6;
        uint32_t id = buffer_[p] & 0x3F;
        ++p;
        // Ids 0 and 1 announce a longer form with one or two more bytes. For id 1 followed by 05
        // 02, the id is 64 + 5 + 2 * 256 = 581.
        if (id < 2) {
            const size_t extra = id == 0 ? 1 : 2;
            if (!have(extra)) {
                return false;
            }
            id = 64 + buffer_[p] + (id == 1 ? buffer_[p + 1] * 256u : 0u);
            p += extra;
        }
        // Indexed by format: 0 has every field, 1 leaves out the stream id, 2 has the time alone,
        // and 3 has nothing.
        const size_t headerBytes[] = {11, 7, 3, 0};
        if (!have(headerBytes[format])) {
            return false;
        }
        // Works on a copy, since a return for want of bytes must not leave half-applied fields in
        // the stored state.
        ChunkStream next = streams_[id];
        const uint8_t* h = &buffer_[p];
        uint32_t time = 0;
        if (format < 3) {
            time = Be(h, 3);
            next.extended = time == kExtendedTimestamp;
        }
        if (format < 2) {
            next.length = Be(h + 3, 3);
            next.type = h[6];
        }
        if (format == 0) {
            next.streamId =
                uint32_t(h[7]) | uint32_t(h[8]) << 8 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 24;
        }
        p += headerBytes[format];
        if (next.extended) {
            if (!have(4)) {
                return false;
            }
            // A format 3 chunk repeats the extended time, so its 4 bytes are skipped without being
            // taken as a new delta.
            if (format < 3) {
                time = Be(&buffer_[p], 4);
            }
            p += 4;
        }
        // Time moves only on a message's first chunk; otherwise each continuation would add the
        // delta again. A start at 1000, then a format 1 message with 40, then a format 3 message
        // give 1000, 1040 and 1080.
        if (!next.inProgress) {
            if (format == 0) {
                next.timestamp = time;
                next.delta = 0;
            } else {
                next.delta = format == 3 ? next.delta : time;
                next.timestamp += next.delta;
            }
        }
        // A 300-byte message at chunk size 128 comes as 128, 128 and 44 bytes. A message of length
        // 0 is complete with its header.
        const size_t payload = std::min<size_t>(chunkSize_, next.length - next.body.size());
        if (!have(payload)) {
            return false;
        }
        next.body.insert(next.body.end(), buffer_.begin() + long(p),
                         buffer_.begin() + long(p + payload));
        p += payload;
        next.inProgress = next.body.size() < next.length;
        if (!next.inProgress) {
            // Complete may change chunkSize_, so it runs before the next chunk is cut.
            done.push_back(Complete(next));
            next.body.clear();
        }
        streams_[id] = std::move(next);
        at_ = p;
        return true;
    }

    RtmpMessage Complete(const ChunkStream& stream) {
        const std::vector<uint8_t>& body = stream.body;
        // The new size applies from the next chunk on. The top bit is masked off, as the protocol
        // does not count it in the size.
        if (stream.type == kSetChunkSize && body.size() >= 4) {
            chunkSize_ = Be(body.data(), 4) & 0x7FFFFFFF;
        }
        return {stream.type,
                stream.timestamp,
                stream.streamId,
                stream.length,
                {body.begin(), body.begin() + long(std::min(body.size(), kHeadBytes))}};
    }

    std::vector<uint8_t> buffer_;
    size_t at_ = 0;  // where the next chunk starts in buffer_
    size_t handshakeLeft_ = kHandshakeBytes;
    uint32_t chunkSize_ = kDefaultChunkSize;
    // Keyed by chunk stream id, because chunks of messages on different streams may be
    // interleaved.
    std::map<uint32_t, ChunkStream> streams_;
};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Takes numeric addresses only; a host name such as localhost throws.
sockaddr_in Ipv4(const std::string& host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    return address;
}

}  // namespace

RtmpRelay::RtmpRelay(const std::string& serverUrl) {
    std::smatch m;
    if (!std::regex_match(serverUrl, m, std::regex(R"(rtmp://([^:/]+):(\d+)(/.*)?)"))) {
        throw std::runtime_error("not an rtmp://host:port URL: " + serverUrl);
    }
    server_ = Ipv4(m[1], std::stoi(m[2]));
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port, and getsockname reads back which one it was.
    sockaddr_in address = Ipv4("127.0.0.1", 0);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the relay cannot listen on loopback");
    }
    // Only host and port change; the path is kept, so the client asks the server for the same
    // application.
    url_ = "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + m[3].str();
    // Started last, because the threads read listener_ and server_ without the lock.
    acceptor_ = std::thread([this] { Accept(); });
}

RtmpRelay::~RtmpRelay() {
    // Set before the shutdown, which wakes the blocked accept, so that the loop then sees it and
    // ends. The listener is closed only after the join, when the acceptor no longer uses it.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    std::lock_guard lock(mutex_);
    for (std::thread& connection : connections_) {
        connection.join();
    }
}

std::vector<RtmpSession> RtmpRelay::Sessions() {
    // Returns a copy made under the lock, so the caller can read it while connections go on
    // appending.
    std::lock_guard lock(mutex_);
    return sessions_;
}

void RtmpRelay::Accept() {
    while (!stopping_) {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] { Relay(client); });
    }
}

void RtmpRelay::Append(size_t session, std::vector<RtmpMessage> messages) {
    std::lock_guard lock(mutex_);
    // Looked up by index on each call, since sessions_ may have grown for other connections in the
    // meantime.
    RtmpSession& to = sessions_[session];
    to.insert(to.end(), messages.begin(), messages.end());
}

void RtmpRelay::Relay(int client) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&server_), sizeof(server_)) != 0) {
        // Closed at once, as a server that is not there would.
        if (server >= 0) {
            close(server);
        }
        close(client);
        return;
    }
    size_t session = 0;
    {
        // The entry is made only once the server has accepted, so failed connects do not appear
        // among the sessions.
        std::lock_guard lock(mutex_);
        session = sessions_.size();
        sessions_.emplace_back();
    }
    ClientStreamParser parser;
    uint8_t buffer[65536];
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool open = true;
    while (open && !stopping_) {
        // The 100 ms limit lets an idle connection notice stopping_.
        if (poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (int i = 0; i < 2 && open; ++i) {
            // Hangups and errors also set revents; recv then returns 0 or less, which ends the
            // loop.
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
            // Bytes are forwarded before they are parsed, so parsing cannot alter them. Only the
            // client's side, index 0, goes to the parser.
            open = n > 0 && WriteAll(fds[1 - i].fd, buffer, size_t(n));
            if (open && i == 0) {
                Append(session, parser.Feed(buffer, size_t(n)));
            }
        }
    }
    // Either side gone: the other one loses its connection too.
    close(server);
    close(client);
}

}  // namespace e2e
