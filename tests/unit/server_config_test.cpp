// Reading the server configuration, and fetching it over loopback HTTP into the live context.
#include "live/server_config.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "live/live_context.h"
#include "loopback_http_server.h"

namespace {

using loopback::HttpResponse;
using loopback::Server;

const std::string kAnswer = R"({"id":1024,"rtmpurl":"rtmp://127.0.0.1/live/room?k=1"})";

// `json` padded with blanks to exactly `size` bytes, still the same JSON text.
std::string PaddedTo(const std::string& json, size_t size) {
    // `size` must not be below json.size(), or the unsigned subtraction wraps to a huge count. For
    // the 54 bytes of kAnswer and a size of 102399 it appends 102345 blanks.
    return json + std::string(size - json.size(), ' ');
}

std::unique_ptr<CLiveContext> MakeContext() {
    LiveOutputs outputs;
    // The factory yields a null publisher, which is enough here because these tests only read the
    // configuration fields of the context.
    outputs.makePublisher = [](CPublisherHost&) { return std::unique_ptr<CPublisher>(); };
    return std::make_unique<CLiveContext>(nullptr, std::move(outputs));
}

}  // namespace

// Any valid JSON gives an answer, and a member that is missing or of the wrong type is left as an
// empty string. An id counts when its value is a whole number within signed 64 bits: 1024.0 and
// 1e3 become "@1024" and "@1000", but 1.5 and 9223372036854775808 give "". Of duplicate ids the
// last one wins, a leading UTF-8 byte order mark is skipped, and text after a NUL is ignored.
TEST(ServerConfigAnswer, TakesEachMemberOnlyWhenOfItsType) {
    const struct {
        std::string body;
        std::string displayId;
        std::string rtmpUrl;
    } cases[] = {
        {kAnswer, "@1024", "rtmp://127.0.0.1/live/room?k=1"},
        {R"({"id":0,"rtmpurl":"r","other":[1,2]})", "@0", "r"},
        {R"({"id":-9223372036854775808,"rtmpurl":""})", "@-9223372036854775808", ""},
        {R"({"id":9223372036854775807})", "@9223372036854775807", ""},
        {R"({"id":9223372036854775808})", "", ""},
        {R"({"id":1024.0})", "@1024", ""},
        {R"({"id":1e3})", "@1000", ""},
        {R"({"id":1.5})", "", ""},
        {R"({"id":"1024","rtmpurl":7})", "", ""},
        {R"({"id":true,"rtmpurl":null})", "", ""},
        {R"({"id":[1],"rtmpurl":{"url":"r"}})", "", ""},
        {R"({"rtmpurl":"rtmp://h\u00e9/live"})", "", "rtmp://h\xC3\xA9/live"},
        {R"({"id":1,"id":2,"rtmpurl":"r"})", "@2", "r"},
        {"[1024,\"rtmp://h/live\"]", "", ""},
        {"1024", "", ""},
        {"null", "", ""},
        {"\xEF\xBB\xBF{\"id\":3}\r\n", "@3", ""},
        {R"({"id":5,"rtmpurl":"r"})" + std::string(1, '\0') + "trailing", "@5", "r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::optional<ServerConfigAnswer> answer = ParseServerConfig(c.body);
        // This has to be an ASSERT, because the lines below dereference the optional, which is
        // undefined when it is empty.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->displayId, c.displayId);
        EXPECT_EQ(answer->rtmpUrl, c.rtmpUrl);
    }
}

// Refusal means no answer at all, unlike valid JSON of an unexpected shape, which gives an answer
// with empty members. The row with a NUL is refused because the text ends there, leaving an object
// that is still open.
TEST(ServerConfigAnswer, TextThatIsNotJsonIsRefused) {
    const std::string bodies[] = {
        "",
        "   ",
        "not json",
        R"({"id":5,)",
        R"({"id":5} {"id":6})",
        R"({'id':5})",
        R"({"id":5,)" + std::string(1, '\0') + R"("rtmpurl":"r"})",
        std::string(5000, '['),
        "\xFF\xFE{}",
    };
    for (const std::string& body : bodies) {
        // Cut to 40 bytes so that the row of 5000 brackets doesn't flood a failure message.
        SCOPED_TRACE(body.substr(0, 40));
        EXPECT_FALSE(ParseServerConfig(body).has_value());
    }
}

class ServerConfigFetch : public ::testing::Test {
  protected:
    void SetUp() override { StartWithEarlierValues(); }
    // Gives a fresh context holding recognisable old values, so a test can tell a fetch that
    // stored nothing ("@7" remains) from one that stored an empty member (""). Tests with several
    // rows call it again, because both the values and configReady would otherwise carry over.
    void StartWithEarlierValues() {
        context_ = MakeContext();
        context_->displayId = "@7";
        context_->rtmpUrl = "rtmp://earlier/live";
    }
    int Fetch(const std::string& url) { return FetchServerConfig(url, *context_); }

    std::unique_ptr<CLiveContext> context_;
};

TEST_F(ServerConfigFetch, AnAnswerWithBothMembersMakesTheConfigurationReady) {
    // 102399 bytes is the largest body accepted; the next test has 102400 refused.
    for (const std::string& body : {kAnswer, PaddedTo(kAnswer, 102399)}) {
        SCOPED_TRACE(body.size());
        // A new context for each body, since configReady stays set once a fetch succeeds and would
        // hide a failure of the second one.
        context_ = MakeContext();
        Server server(HttpResponse(200, body));
        EXPECT_EQ(Fetch(server.Url("/zarnith/config.json?x=1")), 1);
        EXPECT_EQ(context_->displayId, "@1024");
        EXPECT_EQ(context_->rtmpUrl, "rtmp://127.0.0.1/live/room?k=1");
        EXPECT_TRUE(context_->configReady);
        // Exactly one request arrives, with the query string intact.
        EXPECT_EQ(server.Targets(), std::vector<std::string>{"/zarnith/config.json?x=1"});
    }
}

TEST_F(ServerConfigFetch, AnyOtherReplyGivesZeroAndStoresOnlyWhatAJsonAnswerSupplies) {
    const std::string earlierId = context_->displayId, earlierUrl = context_->rtmpUrl;
    const struct {
        std::string response;
        std::string displayId;
        std::string rtmpUrl;
    } cases[] = {
        {HttpResponse(404, kAnswer), earlierId, earlierUrl},
        {HttpResponse(500, kAnswer), earlierId, earlierUrl},
        {HttpResponse(200, PaddedTo(kAnswer, 102400)), earlierId, earlierUrl},
        {HttpResponse(200, PaddedTo(kAnswer, 300000)), earlierId, earlierUrl},
        {HttpResponse(200, ""), earlierId, earlierUrl},
        {HttpResponse(200, "<html>busy</html>"), earlierId, earlierUrl},
        {HttpResponse(200, R"({"rtmpurl":"rtmp://h/live"})"), "", "rtmp://h/live"},
        {HttpResponse(200, R"({"id":1024,"rtmpurl":""})"), "@1024", ""},
        {HttpResponse(200, R"({"id":"1024","rtmpurl":"rtmp://h/live"})"), "", "rtmp://h/live"},
        {HttpResponse(200, R"({"id":1024,"rtmpurl":["rtmp://h/live"]})"), "@1024", ""},
        {HttpResponse(200, R"(["rtmp://h/live"])"), "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + kAnswer, earlierId, earlierUrl},
        {"garbage\r\n\r\n", earlierId, earlierUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response.substr(0, 60));
        StartWithEarlierValues();
        Server server(c.response);
        EXPECT_EQ(Fetch(server.Url("/config.json")), 0);
        EXPECT_EQ(context_->displayId, c.displayId);
        EXPECT_EQ(context_->rtmpUrl, c.rtmpUrl);
        EXPECT_FALSE(context_->configReady);
    }
}

// Both fetches share one context on purpose. The second empties displayId yet configReady stays
// true, so code that sees it set can't assume that the current id is non-empty.
TEST_F(ServerConfigFetch, ReadinessOnceReachedIsNeverCleared) {
    Server good(HttpResponse(200, kAnswer));
    ASSERT_EQ(Fetch(good.Url("/config.json")), 1);
    Server withoutId(HttpResponse(200, R"({"rtmpurl":"rtmp://h/live"})"));
    EXPECT_EQ(Fetch(withoutId.Url("/config.json")), 0);
    EXPECT_EQ(context_->displayId, "");
    EXPECT_TRUE(context_->configReady);
}

TEST_F(ServerConfigFetch, RedirectsAreNotFollowed) {
    // The target would give a complete answer, so following the redirect would show up both as a
    // request in Targets() and as a ready configuration.
    Server target(HttpResponse(200, kAnswer));
    Server redirecting(HttpResponse(302, "", "Location: " + target.Url("/config.json") + "\r\n"));
    EXPECT_EQ(Fetch(redirecting.Url("/config.json")), 0);
    EXPECT_TRUE(target.Targets().empty());
    EXPECT_FALSE(context_->configReady);
}

TEST_F(ServerConfigFetch, ServersThatCannotBeReachedOrNeverAnswerGiveZero) {
    // Given no response to send, so the fetch has to give up by itself and return 0.
    Server silent(std::nullopt);
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(loopback::UnusedPort()) + "/config.json",
        silent.Url("/config.json"),
        "",
        "not a url",
    };
    // The context isn't reset between URLs: none of them may change it, so "@7" must survive the
    // whole loop.
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Fetch(url), 0);
        EXPECT_EQ(context_->displayId, "@7");
        EXPECT_FALSE(context_->configReady);
    }
}

TEST_F(ServerConfigFetch, OnlyHttpUrlsAreFetched) {
    // The process id in the name keeps test runs going on at the same time from sharing a file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("server-config-" + std::to_string(getpid()));
    // The file holds a valid answer, so only the scheme can make the fetch fail. The temporary
    // stream is destroyed at the end of this statement, which flushes and closes the file before
    // it is fetched.
    std::ofstream(file) << kAnswer;
    EXPECT_EQ(Fetch("file://" + file.string()), 0);
    std::filesystem::remove(file);
    EXPECT_FALSE(context_->configReady);
}
