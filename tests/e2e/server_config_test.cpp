// The server-configuration fetch against the HTTP server of the test stack.
#include "live/server_config.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "live/live_context.h"
#include "stack.h"

namespace {

std::unique_ptr<CLiveContext> MakeContext() {
    LiveOutputs outputs;
    outputs.makePublisher = [](CPublisherHost&) { return std::unique_ptr<CPublisher>(); };
    return std::make_unique<CLiveContext>(nullptr, std::move(outputs));
}

// Each test process serves from a folder of its own: tests of other files share the root.
std::string Folder() {
    return "server-config-" + std::to_string(getpid());
}

}  // namespace

TEST(ServerConfigEndToEnd, FetchesTheAnswerTheServerHolds) {
    const std::string rtmpUrl = e2e::StackEnv("ZARNITH_RTMP_URL") + "/room";
    const std::string url = e2e::WriteHttpFile(
        Folder() + "/config.json", R"({"id":4294967296,"rtmpurl":")" + rtmpUrl + "\"}\n");
    std::unique_ptr<CLiveContext> context = MakeContext();
    EXPECT_EQ(FetchServerConfig(url, *context), 1);
    EXPECT_EQ(context->displayId, "@4294967296");
    EXPECT_EQ(context->rtmpUrl, rtmpUrl);
    EXPECT_TRUE(context->configReady);
}

TEST(ServerConfigEndToEnd, AMissingAnswerGivesZero) {
    std::unique_ptr<CLiveContext> context = MakeContext();
    EXPECT_EQ(FetchServerConfig(e2e::StackEnv("ZARNITH_HTTP_URL") + "/" + Folder() + "/none.json",
                                *context),
              0);
    EXPECT_FALSE(context->configReady);
}
