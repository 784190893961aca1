// The publisher's send rules (order, reserves, drops), its state changes, and reconnection with
// backoff, over a stand-in for the network; and the librtmp connection refusing what it cannot
// reach.
#include "output/rtmp_publisher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/stalled_listener.h"
#include "../support/state_recording_host.h"

using namespace std::chrono_literals;

namespace {

// The far end of the fake links: whether it takes new connections, which session is alive, and
// what arrived, as <kind><timestamp>@<stream id>: kind "a" or "v" for sound or a picture, "k" for
// a key picture, "A" or "V" for a sequence header.
class FakeServer {
  public:
    void SetAccepting(bool accepting) {
        std::lock_guard lock(mutex_);
        accepting_ = accepting;
    }
    // Every connection made so far is lost.
    void DropSessions() {
        std::lock_guard lock(mutex_);
        ++liveSession_;
    }
    int Opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    std::vector<std::string> Arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

    // From now on a connect hangs until its link is aborted, as with a host that drops
    // connection requests.
    void StallConnects(bool stall) {
        std::lock_guard lock(mutex_);
        stalling_ = stall;
    }

    // The stream id of a new session, 0 when refused or aborted.
    int Accept(int& session, const std::atomic<bool>& aborted) {
        std::unique_lock lock(mutex_);
        ++opens_;
        while (stalling_ && !aborted) {
            lock.unlock();
            std::this_thread::sleep_for(1ms);
            lock.lock();
        }
        session = liveSession_;
        return accepting_ && !aborted ? opens_ : 0;
    }
    bool Alive(int session) {
        std::lock_guard lock(mutex_);
        return session == liveSession_;
    }
    // From now on a send blocks until its link is aborted, as with a server that stopped reading.
    void StopReading() {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
    // False when the send was aborted before the server read it.
    bool Receive(const RTMPPacket& packet, const std::atomic<bool>& aborted) {
        std::unique_lock lock(mutex_);
        while (!reading_ && !aborted) {
            lock.unlock();
            std::this_thread::sleep_for(1ms);
            lock.lock();
        }
        if (!reading_) {
            return false;
        }
        arrivals_.push_back(Kind(packet) + std::to_string(packet.m_nTimeStamp) + "@" +
                            std::to_string(packet.m_nInfoField2));
        return true;
    }

  private:
    static std::string Kind(const RTMPPacket& packet) {
        const bool audio = packet.m_packetType == RTMP_PACKET_TYPE_AUDIO;
        if (packet.m_body[1] == 0x00) {
            return audio ? "A" : "V";
        }
        return audio ? "a" : uint8_t(packet.m_body[0]) == 0x17 ? "k" : "v";
    }

    std::mutex mutex_;
    bool reading_ = true;
    bool accepting_ = true;
    bool stalling_ = false;
    int liveSession_ = 0;
    int opens_ = 0;
    std::vector<std::string> arrivals_;
};

class FakeLink : public CRtmpLink {
  public:
    explicit FakeLink(FakeServer& server) : server_(server) {}
    bool Open(const std::string&) override {
        streamId_ = server_.Accept(session_, aborted_);
        return streamId_ != 0;
    }
    bool IsConnected() override { return streamId_ != 0 && !aborted_ && server_.Alive(session_); }
    // As the library does, a failed write closes the connection.
    int Send(RTMPPacket* packet) override { return server_.Receive(*packet, aborted_) ? 1 : 0; }
    int StreamId() override { return streamId_; }
    void Abort() override { aborted_ = true; }

  private:
    FakeServer& server_;
    std::atomic<bool> aborted_{false};
    int session_ = 0;
    int streamId_ = 0;
};

class FakeHost : public test_support::StateRecordingHost {
  public:
    void RestartElapsedTime() override { ++elapsedRestarts; }
    void RequestKeyPicture() override { ++keyPictureRequests; }
    int FrameRate() const override { return frameRate; }
    bool PushLive() const override { return pushLive; }
    std::string RtmpUrl() const override { return "rtmp://127.0.0.1/live/test"; }

    std::atomic<int> elapsedRestarts{0};
    std::atomic<int> keyPictureRequests{0};
    int frameRate = 25;
    bool pushLive = true;
};

std::vector<uint32_t> Timestamps(uint32_t first, size_t count, uint32_t step) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(first + uint32_t(i) * step);
    }
    return out;
}

// Polls `done` for up to a minute: long enough for any loaded machine.
template <typename Condition>
bool Eventually(Condition done) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
        if (done()) {
            return true;
        }
    }
    return done();
}

class RtmpPublisherTest : public ::testing::Test {
  protected:
    explicit RtmpPublisherTest(ReconnectBackoff backoff = {})
        : publisher(
              host, [this] { return std::make_unique<FakeLink>(server); }, backoff) {}

    void SetUp() override { ASSERT_TRUE(publisher.OpenConnection(host.RtmpUrl())); }

    void QueueAudio(const std::vector<uint32_t>& timestamps) {
        for (uint32_t ts : timestamps) {
            publisher.QueueAacFrame(payload, sizeof(payload), ts);
        }
    }
    void QueueVideo(const std::vector<uint32_t>& timestamps, bool key = false) {
        for (uint32_t ts : timestamps) {
            publisher.QueueAvcNalu(payload, sizeof(payload), key, ts, 0);
        }
    }
    void QueueHeaders() {
        publisher.QueueAvcSequenceHeader(sps, sizeof(sps), pps, sizeof(pps));
        publisher.QueueAacSequenceHeader(aacConfig, sizeof(aacConfig));
    }
    // The arrivals on the session with stream id `streamId`.
    std::vector<std::string> ArrivalsOn(int streamId) {
        const std::string suffix = "@" + std::to_string(streamId);
        std::vector<std::string> on;
        for (const std::string& arrival : server.Arrivals()) {
            if (arrival.ends_with(suffix)) {
                on.push_back(arrival);
            }
        }
        return on;
    }

    const uint8_t payload[3] = {0x41, 0x9A, 0x02};
    const uint8_t sps[8] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f};
    const uint8_t pps[6] = {0, 0, 0, 1, 0x68, 0xeb};
    const uint8_t aacConfig[2] = {0x12, 0x10};
    FakeServer server;
    FakeHost host;
    CRtmpPublisher publisher;
};

}  // namespace

TEST_F(RtmpPublisherTest, SendsInTimeOrderWithReservesAndDropsTheOldest) {
    struct Case {
        const char* what;
        std::vector<uint32_t> audio, video;
        size_t sent;
        std::vector<std::string> firstSent;
    } cases[] = {
        {"39 audio blocks wait for the reserve", Timestamps(0, 39, 23), {}, 0, {}},
        {"the 40th audio block lets the head go", Timestamps(0, 40, 23), {}, 1, {"a0@1"}},
        {"501 audio blocks: the oldest is dropped",
         Timestamps(0, 501, 1),
         {},
         461,
         {"a1@1", "a2@1"}},
        {"24 video blocks at 25 fps wait", {}, Timestamps(0, 24, 40), 0, {}},
        {"the 25th video block lets the head go", {}, Timestamps(0, 25, 40), 1, {"v0@1"}},
        {"251 video blocks at 25 fps: the oldest is dropped",
         {},
         Timestamps(0, 251, 1),
         226,
         {"v1@1", "v2@1"}},
        {"a first picture below 0 starts the session's time and the sound moves with it",
         {0, 23},
         {uint32_t(-40), 0},
         3,
         {"v0@1", "a40@1", "v40@1"}},
        {"equal timestamps: audio first", {100}, {100}, 1, {"a100@1"}},
        {"interleaved by timestamp", {0, 23, 46}, {0, 40}, 4, {"a0@1", "v0@1", "a23@1", "v40@1"}},
        {"times compare across the wrap", {5}, {0xFFFFFFF0}, 1, {"v0@1"}},
    };
    size_t arrived = 0;
    for (const Case& c : cases) {
        QueueAudio(c.audio);
        QueueVideo(c.video);
        EXPECT_EQ(publisher.SendPending(), int(c.sent)) << c.what;
        std::vector<std::string> arrivals = server.Arrivals();
        ASSERT_EQ(arrivals.size(), arrived + c.sent) << c.what;
        std::vector<std::string> first(arrivals.begin() + long(arrived),
                                       arrivals.begin() + long(arrived + c.firstSent.size()));
        EXPECT_EQ(first, c.firstSent) << c.what;
        arrived = arrivals.size();
        publisher.FreeQueuedPackets();
    }
}

TEST_F(RtmpPublisherTest, FirstPacketStartsTheElapsedTimeAndTheStreamingState) {
    QueueAudio({0, 23});
    QueueVideo({0});
    EXPECT_EQ(publisher.SendPending(), 2);
    EXPECT_EQ(host.Messages(), std::vector<int>{Streaming});
    EXPECT_EQ(host.elapsedRestarts, 1);
}

TEST_F(RtmpPublisherTest, TheFirstSessionOpensWithItsHeadersThenItsKeyPictureAtZero) {
    // The encoder's reordering delay puts the first pictures' dts below 0, their presentation
    // time is where the sound starts.
    QueueHeaders();
    publisher.QueueAvcNalu(payload, sizeof(payload), true, uint32_t(-80), 80);
    QueueVideo({uint32_t(-40), 0});
    QueueAudio({0, 23});
    EXPECT_EQ(publisher.SendPending(), 6);
    EXPECT_EQ(server.Arrivals(),
              (std::vector<std::string>{"A0@1", "V0@1", "k0@1", "v40@1", "a80@1", "v80@1"}));
}

TEST_F(RtmpPublisherTest, ANewSessionStartsAtAKeyPictureWithItsHeadersInItsOwnTime) {
    host.state = Streaming;
    QueueHeaders();
    QueueVideo({0}, true);
    QueueAudio({0, 50});
    EXPECT_EQ(publisher.SendPending(), 4);

    // Lost while pictures that need the ones before them were queued.
    server.DropSessions();
    QueueVideo({40, 80});
    QueueVideo({120}, true);
    QueueVideo({160});
    QueueAudio({69, 92, 115, 138, 161, 184});
    EXPECT_EQ(publisher.SendPending(), 1) << "the failed attempt";
    EXPECT_EQ(host.Messages(), (std::vector<int>{Reconnecting, Streaming}));
    EXPECT_EQ(host.keyPictureRequests, 1) << "the encoder is asked for a key picture at once";
    EXPECT_EQ(server.Opens(), 2);
    EXPECT_EQ(publisher.PauseAfterTurn(), 1ms);

    // The failed picture and the one after it are dropped with the sound before the key
    // picture; the session counts its time from that picture.
    EXPECT_EQ(publisher.SendPending(), 5);
    EXPECT_EQ(ArrivalsOn(2), (std::vector<std::string>{"V0@2", "A0@2", "k0@2", "a18@2", "v40@2"}));
    PublisherStats stats = publisher.Stats();
    EXPECT_EQ(stats.reconnects, 1u);
    EXPECT_EQ(stats.blocksDropped, 6u);
}

TEST_F(RtmpPublisherTest, ANewSessionWaitsForItsKeyPictureAndAnUnsentOpeningStartsOver) {
    host.state = Streaming;
    QueueHeaders();
    QueueVideo({0}, true);
    QueueAudio({0, 23});
    EXPECT_EQ(publisher.SendPending(), 4);

    server.DropSessions();
    QueueVideo({40, 80});
    QueueAudio(Timestamps(46, 45, 23));  // more than the audio reserve
    EXPECT_EQ(publisher.SendPending(), 1) << "the failed attempt";
    EXPECT_EQ(publisher.SendPending(), 0) << "nothing goes before a key picture";

    // The session is lost before its opening went out: the next one opens at the same picture.
    QueueVideo({500}, true);
    QueueVideo({540});
    server.DropSessions();
    EXPECT_EQ(publisher.SendPending(), 1) << "the failed attempt";
    EXPECT_EQ(host.keyPictureRequests, 2);
    publisher.SendPending();
    EXPECT_TRUE(ArrivalsOn(2).empty());
    EXPECT_EQ(ArrivalsOn(3),
              (std::vector<std::string>{"V0@3", "A0@3", "k0@3", "a6@3", "a29@3", "v40@3"}));

    // Sound still older than the session's first picture is never sent.
    QueueVideo(Timestamps(580, 30, 40));
    publisher.SendPending();
    const uint64_t dropped = publisher.Stats().blocksDropped;
    QueueAudio({499, 1100});
    publisher.SendPending();
    EXPECT_EQ(publisher.Stats().blocksDropped, dropped + 1);
    const std::vector<std::string> arrivals = ArrivalsOn(3);
    EXPECT_NE(std::find(arrivals.begin(), arrivals.end(), "a600@3"), arrivals.end());
}

TEST_F(RtmpPublisherTest, FailedReconnectsAreQuietAndWaitLongerEachTime) {
    host.state = Streaming;
    server.DropSessions();
    server.SetAccepting(false);
    QueueVideo({0}, true);
    QueueAudio(Timestamps(0, 40, 23));
    const std::chrono::milliseconds waits[] = {100ms, 200ms, 400ms, 800ms, 1600ms, 3000ms, 3000ms};
    for (auto wait : waits) {
        EXPECT_EQ(publisher.SendPending(), 1);
        EXPECT_EQ(host.GetState(), ReconnectFailed);
        EXPECT_EQ(publisher.PauseAfterTurn(), wait);
    }
    EXPECT_EQ(host.Messages(), std::vector<int>(std::size(waits), Reconnecting))
        << "the window keeps showing Reconnecting";
    EXPECT_EQ(publisher.Stats().reconnects, 0u);

    server.SetAccepting(true);
    EXPECT_EQ(publisher.SendPending(), 1);
    EXPECT_EQ(publisher.PauseAfterTurn(), 1ms);
    EXPECT_EQ(publisher.SendPending(), 2);
    EXPECT_EQ(host.GetState(), Streaming);
    EXPECT_EQ(server.Arrivals(), (std::vector<std::string>{"k0@9", "a0@9"}));

    server.DropSessions();
    server.SetAccepting(false);
    QueueAudio({2000});
    publisher.SendPending();
    EXPECT_EQ(publisher.PauseAfterTurn(), 100ms) << "a success starts the backoff again";
}

TEST_F(RtmpPublisherTest, AStoppingBroadcastIsNeitherSentNorReconnected) {
    QueueAudio(Timestamps(0, 40, 23));
    server.DropSessions();
    for (LiveState state : {Stopped, Stopping}) {
        host.state = state;
        EXPECT_EQ(publisher.SendPending(), 0) << state;
    }
    for (LiveState state : {Stopped, Stopping, Reconnecting}) {
        host.state = state;
        publisher.Reconnect();
    }
    host.state = Streaming;
    host.pushLive = false;
    publisher.Reconnect();
    EXPECT_EQ(server.Opens(), 1);
    EXPECT_TRUE(host.Messages().empty());

    publisher.CloseConnection();
    EXPECT_EQ(publisher.SendPending(), -1);
}

TEST_F(RtmpPublisherTest, SendThreadDeliversWhatTwoProducersQueue) {
    constexpr uint32_t kBlocks = 250;  // no more than the video limit at 25 fps
    publisher.StartSendThread();
    std::thread audio([&] { QueueAudio(Timestamps(0, kBlocks, 23)); });
    std::thread video([&] { QueueVideo(Timestamps(0, kBlocks, 40)); });
    audio.join();
    video.join();
    // At the end at most the two reserves minus one stay queued.
    EXPECT_TRUE(Eventually([&] { return server.Arrivals().size() >= 2 * kBlocks - 39 - 24; }));
    publisher.StopSendThread();

    uint32_t last[2] = {0, 0};
    size_t counts[2] = {0, 0};
    for (const std::string& arrival : server.Arrivals()) {
        int kind = arrival[0] == 'a' ? 0 : 1;
        uint32_t ts = uint32_t(std::stoul(arrival.substr(1)));
        EXPECT_TRUE(counts[kind] == 0 || ts > last[kind]) << arrival;
        last[kind] = ts;
        ++counts[kind];
    }
    EXPECT_EQ(host.Messages(), std::vector<int>{Streaming});
}

namespace {
class RtmpPublisherLongBackoffTest : public RtmpPublisherTest {
  protected:
    RtmpPublisherLongBackoffTest() : RtmpPublisherTest({1h, 1h}) {}
};
}  // namespace

TEST_F(RtmpPublisherLongBackoffTest, SendThreadWaitsAfterAFailedReconnectAndStopCutsTheWait) {
    host.state = Streaming;
    server.DropSessions();
    server.SetAccepting(false);
    QueueAudio(Timestamps(0, 40, 23));
    publisher.StartSendThread();
    ASSERT_TRUE(
        Eventually([&] { return server.Opens() == 2 && host.GetState() == ReconnectFailed; }));
    // A thread retrying without a wait would have made hundreds of attempts by now.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.Opens(), 2);
    // Returns only because the stop ends the hour-long wait.
    publisher.StopSendThread();
    EXPECT_EQ(host.Messages(), std::vector<int>{Reconnecting});
}

TEST(LibrtmpLink, RefusesUrlsItCannotReach) {
    // A bound socket that does not listen: connecting to its port is refused.
    int closedPort = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(closedPort, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(closedPort, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(closedPort, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refused =
        "rtmp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/live/test";

    for (const std::string& url : {std::string(), std::string("not a url"), refused}) {
        std::unique_ptr<CRtmpLink> link = MakeLibrtmpLink();
        EXPECT_FALSE(link->Open(url)) << url;
        EXPECT_FALSE(link->IsConnected()) << url;
    }
    close(closedPort);
}

TEST_F(RtmpPublisherTest, AStopDrainSendsWhatIsQueuedAndNeverWaitsLongerThanItsLimit) {
    publisher.StartSendThread();
    // Fewer audio blocks than the reserve: only the drain lets the last ones go.
    QueueAudio(Timestamps(0, 5, 23));
    QueueVideo(Timestamps(0, 3, 40));
    host.state = Saving;
    publisher.DrainSendThread(2s);
    EXPECT_EQ(server.Arrivals(), (std::vector<std::string>{"a0@1", "v0@1", "a23@1", "v40@1",
                                                           "a46@1", "a69@1", "v80@1", "a92@1"}));
    EXPECT_EQ(publisher.Stats().blocksDropped, 0u);

    // A server that stopped reading holds a send until the drain's limit aborts it; what is left
    // counts as dropped.
    server.StopReading();
    host.state = Preparing;
    publisher.StartSendThread();
    QueueAudio(Timestamps(200, 50, 23));
    host.state = Saving;
    auto drained = std::async(std::launch::async, [&] { publisher.DrainSendThread(300ms); });
    ASSERT_EQ(drained.wait_for(30s), std::future_status::ready);
    EXPECT_GE(publisher.Stats().blocksDropped, 49u);
    EXPECT_EQ(server.Arrivals().size(), 8u);
}

TEST_F(RtmpPublisherTest, AStopGivesUpAConnectThatCannotFinishAtOnce) {
    // A Start's connect, stopped from another thread; the next start connects again.
    server.StallConnects(true);
    auto opened =
        std::async(std::launch::async, [&] { return publisher.OpenConnection(host.RtmpUrl()); });
    ASSERT_TRUE(Eventually([&] { return server.Opens() == 2; }));
    publisher.StopConnecting();
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    server.StallConnects(false);
    ASSERT_TRUE(publisher.OpenConnection(host.RtmpUrl()));

    // A reconnect in progress when the broadcast stops: the drain does not wait for it, and no
    // further attempt starts.
    host.state = Streaming;
    server.DropSessions();
    server.StallConnects(true);
    QueueAudio(Timestamps(0, 40, 23));
    publisher.StartSendThread();
    ASSERT_TRUE(Eventually([&] { return server.Opens() == 4; }));
    host.state = Saving;
    auto drained = std::async(std::launch::async, [&] { publisher.DrainSendThread(1h); });
    ASSERT_EQ(drained.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(server.Opens(), 4);
    EXPECT_EQ(publisher.Stats().blocksDropped, 40u);
    EXPECT_EQ(host.GetState(), Saving) << "the given-up reconnect overwrote the stop's state";
}

namespace {
std::string UrlOnPort(uint16_t port, const std::string& path = "/live/test") {
    return "rtmp://127.0.0.1:" + std::to_string(port) + path;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

TEST(LibrtmpLink, AConnectToAHostThatDropsConnectionRequestsEndsByItsLimitOrAtAnAbort) {
    test_support::StalledListener stalled;
    const std::string url = UrlOnPort(stalled.Port());

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MakeLibrtmpLink()->Open(url));
    // The kernel alone would go on for about two minutes.
    EXPECT_LT(SecondsSince(start), 8.0);

    std::unique_ptr<CRtmpLink> link = MakeLibrtmpLink();
    auto opened = std::async(std::launch::async, [&] { return link->Open(url); });
    ASSERT_EQ(opened.wait_for(300ms), std::future_status::timeout);
    start = std::chrono::steady_clock::now();
    link->Abort();
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_FALSE(opened.get());
}

namespace {
// A listener whose queue takes connections that nobody accepts: the handshake gets no answer.
int SilentListener(uint16_t& port) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 8) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}
}  // namespace

// The RTMP handshake, and over rtmps the TLS handshake before it.
TEST(LibrtmpLink, AnAbortEndsAHandshakeTheServerNeverAnswers) {
    for (const std::string scheme : {"rtmp", "rtmps"}) {
        SCOPED_TRACE(scheme);
        uint16_t port = 0;
        const int listener = SilentListener(port);
        ASSERT_GE(listener, 0);
        const std::string url = scheme + "://127.0.0.1:" + std::to_string(port) + "/live/test";
        std::unique_ptr<CRtmpLink> link = MakeLibrtmpLink();
        auto opened = std::async(std::launch::async, [&] { return link->Open(url); });
        ASSERT_EQ(opened.wait_for(300ms), std::future_status::timeout);
        const auto start = std::chrono::steady_clock::now();
        link->Abort();
        ASSERT_EQ(opened.wait_for(30s), std::future_status::ready);
        // The read timeout alone would have waited 10 s.
        EXPECT_LT(SecondsSince(start), 2.0);
        EXPECT_FALSE(opened.get());
        EXPECT_EQ(link->RefusedCertificate(), "");
        close(listener);
    }
}

TEST(LibrtmpLink, ABadUrlIsRefusedBeforeAnyConnect) {
    // A connect would show in the listener's queue.
    uint16_t port = 0;
    const int listener = SilentListener(port);
    ASSERT_GE(listener, 0);

    for (const std::string& url : {UrlOnPort(port, "/live/a b"), UrlOnPort(port, "/live/a\tb"),
                                   UrlOnPort(port, "/live/test\n")}) {
        EXPECT_FALSE(MakeLibrtmpLink()->Open(url)) << url;
        EXPECT_LT(accept(listener, nullptr, nullptr), 0) << url;
    }
    close(listener);
}

namespace {
// A link that never connects, with the certificate refusal it was made with.
class FailingLink : public CRtmpLink {
  public:
    explicit FailingLink(std::string refusal) : refusal_(std::move(refusal)) {}
    bool Open(const std::string&) override { return false; }
    bool IsConnected() override { return false; }
    int Send(RTMPPacket*) override { return 0; }
    int StreamId() override { return 0; }
    void Abort() override {}
    std::string RefusedCertificate() const override { return refusal_; }

  private:
    std::string refusal_;
};
}  // namespace

TEST(RtmpPublisherRefusal, TellsTheCertificateRefusalOfTheLastConnectOnly) {
    FakeHost host;
    std::vector<std::string> refusals = {"issuer unknown", "", "name mismatch"};
    size_t made = 0;
    // Links made after the last refusal repeat it: a stale one would show.
    CRtmpPublisher publisher(host, [&] {
        return std::make_unique<FailingLink>(refusals[std::min(made++, refusals.size() - 1)]);
    });
    for (const std::string& refusal : refusals) {
        EXPECT_FALSE(publisher.OpenConnection(host.RtmpUrl()));
        EXPECT_EQ(publisher.RefusedCertificate(), refusal);
    }
    // A connect stopped before it starts was refused by nobody.
    publisher.StopConnecting();
    EXPECT_FALSE(publisher.OpenRtmpConnection(host.RtmpUrl()));
    EXPECT_EQ(publisher.RefusedCertificate(), "");
}
