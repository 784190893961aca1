// The command line of zarnith-rec: what it accepts and how it refuses.
#include "cli/recorder_options.h"

#include <gtest/gtest.h>

#include "app/rtmp_url_texts.h"

TEST(RecorderOptions, AcceptsTheFullCommandLine) {
    ParsedOptions p =
        ParseRecorderOptions({"--seconds", "5", "--record", "/tmp/v", "--rtmp", "rtmp://h/live/s",
                              "--size", "1280x720", "--bitrate", "2000", "--software"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(*p.options.seconds, 5);
    EXPECT_EQ(*p.options.recordFolder, "/tmp/v");
    EXPECT_EQ(*p.options.rtmpUrl, "rtmp://h/live/s");
    EXPECT_EQ(*p.options.width, 1280);
    EXPECT_EQ(*p.options.height, 720);
    EXPECT_EQ(*p.options.bitrateKbps, 2000);
    EXPECT_FALSE(*p.options.hardware);
    EXPECT_TRUE(ParseRecorderOptions({"--help"}).options.help);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--hardware"}).error, "");
    EXPECT_EQ(ParseRecorderOptions({"--from-server"}).options.capture, std::nullopt);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--capture", "x11"}).options.capture,
              ScreenBackend::X11);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--capture", "portal"}).options.capture,
              ScreenBackend::Portal);
}

TEST(RecorderOptions, RefusesBadArgumentsWithAReason) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--seconds"},
        {"--record", "/v", "--seconds", "0"},
        {"--record", "/v", "--seconds", "5s"},
        {"--record", "/v", "--size", "1280"},
        {"--record", "/v", "--size", "1281x720"},
        {"--record", "/v", "--size", "0x720"},
        {"--record", "/v", "--bitrate", "-3"},
        {"--rtmp", "http://h/live"},
        {"--rtmp", "rtmp://h/l", "--from-server"},
        {"--record", "/v", "--software", "--hardware"},
        {"--record", "/v", "--verbose"},
        {"--record", ""},
        {"--record", "/v", "--capture"},
        {"--record", "/v", "--capture", "wayland"},
    };
    for (const auto& args : bad) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        EXPECT_NE(ParseRecorderOptions(args).error, "") << line;
    }
}

TEST(RecorderOptions, NamesWhatIsWrongWithAnRtmpUrl) {
    const struct {
        std::string url;
        RtmpUrlProblem problem;
    } cases[] = {
        {"rtmp://h/live/my stream", RtmpUrlProblem::Blank},
        {"rtmp://h/live/s\t", RtmpUrlProblem::ControlCharacter},
        {"rtmp://", RtmpUrlProblem::Unparsable},
        {"", RtmpUrlProblem::Empty},
    };
    for (const auto& c : cases) {
        const std::string error = ParseRecorderOptions({"--rtmp", c.url}).error;
        EXPECT_NE(error.find(RtmpUrlProblemText(c.problem)), std::string::npos) << error;
    }
    EXPECT_EQ(ParseRecorderOptions({"--rtmp", "rtmps://h:443/live/s?key=1"}).error, "");
}
