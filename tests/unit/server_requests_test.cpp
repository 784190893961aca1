// The start-up's endpoint requests on their own thread: the order of the two requests, the
// retries of the configuration, and giving up a request that never ends.
#include "app/server_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "live_doubles.h"
#include "loopback_http_server.h"

using namespace std::chrono_literals;
using loopback::HttpResponse;
using loopback::Server;

namespace {

// Short, so that a test sees several retries within a fraction of a second; ten of them make 500
// ms.
constexpr auto kQuickRetry = 50ms;

std::string RefusingHost() {
    return "http://127.0.0.1:" + std::to_string(loopback::UnusedPort());
}

// Polls every 10 ms and gives up after 30 s. The condition is tested before the deadline, so one
// that already holds returns true without a sleep.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(ServerRequests, AskForTheConfigurationOnlyOnceAWindowTakesTheAnswer) {
    Server config(HttpResponse(200, R"({"id":5,"rtmpurl":"rtmp://h/live/a"})"));
    MessageRecorder window;
    CServerRequests requests({config.Url("/config.json"), RefusingHost()}, kQuickRetry);
    EXPECT_FALSE(requests.WaitForUpdateHandOff(30s));
    // Four retry intervals: time enough for a configuration request to show up if it did not wait
    // for a window.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(config.Targets().empty());

    requests.AnswerTo(&window);
    ASSERT_TRUE(WaitUntil([&] { return window.Count(WM_SERVER_CONFIG) == 1; }));
    const std::optional<ServerConfigAnswer> answer = requests.TakeServerConfig();
    ASSERT_TRUE(answer.has_value());
    // The numeric id 5 of the reply comes out as the text "@5".
    EXPECT_EQ(answer->displayId, "@5");
    EXPECT_EQ(answer->rtmpUrl, "rtmp://h/live/a");
    // Taking the answer empties it, so a second take finds nothing.
    EXPECT_FALSE(requests.TakeServerConfig().has_value());
    // A complete answer is the last request.
    std::this_thread::sleep_for(10 * kQuickRetry);
    EXPECT_EQ(config.Targets().size(), 1u);
}

TEST(ServerRequests, RetryUntilAnAnswerIsComplete) {
    const struct {
        const char* what;
        std::string reply;
        bool told;  // the window hears of the answer
    } cases[] = {
        {"refused", HttpResponse(404, ""), false},
        {"not JSON", HttpResponse(200, "{"), false},
        {"no id", HttpResponse(200, R"({"rtmpurl":"rtmp://h/live/a"})"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Server config(c.reply);
        // Declared before the requests and so destroyed after them: the recorder outlives the
        // object that posts to it.
        MessageRecorder window;
        CServerRequests requests({config.Url("/config.json"), RefusingHost()}, kQuickRetry);
        requests.AnswerTo(&window);
        // A third request means that two answers were followed by a retry. The reply without an id
        // is retried too, although the window hears of it.
        ASSERT_TRUE(WaitUntil([&] { return config.Targets().size() >= 3; }));
        EXPECT_EQ(window.Count(WM_SERVER_CONFIG) > 0, c.told);
    }
}

TEST(ServerRequests, TheirEndGivesUpARequestThatIsNeverAnswered) {
    for (const bool versionSilent : {true, false}) {
        SCOPED_TRACE(versionSilent ? "version" : "configuration");
        Server silent(std::nullopt);
        MessageRecorder window;
        // Held by pointer so that the destructor can be run, and timed, in the middle of the test.
        auto requests = std::make_unique<CServerRequests>(ServerEndpoints{
            silent.Url("/config.json"), versionSilent ? silent.Url() : RefusingHost()});
        requests->AnswerTo(&window);
        // The request must have reached the server before the end is timed, or there might be
        // nothing to give up. With a silent version host both addresses lead to this server, and
        // the single target shows that the configuration waits its turn.
        ASSERT_TRUE(WaitUntil([&] { return silent.Targets().size() == 1; }));
        const auto ending = std::chrono::steady_clock::now();
        requests.reset();
        // The request alone would have waited 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
    }
}
