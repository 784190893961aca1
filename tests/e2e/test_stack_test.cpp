// Smoke tests of the servers scripts/test-stack starts, read back through the shared helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "stack.h"

namespace e2e {
namespace {

// Several test processes share one stack: names must not collide.
std::string UniqueName(const std::string& prefix) {
    return prefix + std::to_string(getpid());
}

TEST(TestStack, RtmpPublishIsRecordedWithH264AndAac) {
    const std::string stream = UniqueName("smoke");
    // One lavfi input with two outputs: a moving picture and a 440 Hz tone.
    const std::string source =
        "testsrc2=size=160x120:rate=25 [out0]; sine=frequency=440:sample_rate=44100 [out1]";
    const std::string url = StackEnv("ZARNITH_RTMP_URL") + "/" + stream;
    // -re sends the input at its own pace, as a live source would, so publishing takes about 2 s.
    // A key frame every 25 pictures means one each second.
    const std::vector<std::string> publish = {
        "ffmpeg",  "-nostdin",  "-hide_banner", "-loglevel", "error", "-re",  "-f",
        "lavfi",   "-i",        source,         "-t",        "2",     "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt",     "yuv420p",   "-g",    "25",   "-c:a",
        "aac",     "-b:a",      "64k",          "-f",        "flv",   url};
    ASSERT_EQ(RunCommand(publish).exitStatus, 0);

    const std::vector<std::filesystem::path> recordings = RecordedFlvFiles(stream);
    // One publish must leave exactly one recording; this also guards the recordings[0] below.
    ASSERT_EQ(recordings.size(), 1u);
    const MediaInput recording(recordings[0].string());
    EXPECT_EQ(StreamCodecs(Probe(recording)), (std::set<std::string>{"aac", "h264"}));
    // Listens to the middle second of the two, away from both ends of the recording.
    EXPECT_NEAR(DominantFrequency(DecodeAudio(recording, 0.5, 1.0)), 440, 3);
    const RgbFrame frame = DecodeVideoFrame(recording);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
}

TEST(TestStack, HttpServesWrittenFilesUnchangedAndRtmpStatistics) {
    std::string content;
    for (int i = 0; i < 4096; ++i) {
        // Because 7 and 256 share no factor, each run of 256 steps yields every byte value once.
        // The content so holds zero bytes, newlines and bytes above 127, which a text conversion
        // on the way would alter.
        content.push_back(static_cast<char>(i * 7));
    }
    const std::string url = WriteHttpFile("smoke/" + UniqueName("file") + ".bin", content);
    // With --fail an HTTP error status makes curl exit non-zero instead of printing the error page
    // as if it were the file.
    const CommandResult file = RunCommand({"curl", "-sS", "--fail", url});
    ASSERT_EQ(file.exitStatus, 0);
    EXPECT_EQ(file.out, content);

    const CommandResult stat =
        RunCommand({"curl", "-sS", "--fail", StackEnv("ZARNITH_HTTP_URL") + "/rtmp_stat"});
    ASSERT_EQ(stat.exitStatus, 0);
    EXPECT_NE(stat.out.find("<rtmp>"), std::string::npos) << stat.out;
}

TEST(TestStack, TonePlayedIntoASinkIsHeardOnItsSource) {
    const std::string sink = StackEnv("ZARNITH_TEST_SINK");
    const struct {
        std::string sink;
        std::string source;
        int frequency;
    } routes[] = {
        {sink, sink + ".monitor", 1000},
        {StackEnv("ZARNITH_MIC_FEED"), StackEnv("ZARNITH_TEST_MIC"), 660},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.sink + " -> " + route.source);
        // Lives for one pass of the loop, so the first tone has been unloaded before the second
        // route is heard.
        const SineTone tone(route.sink, route.frequency);
        // An idle null sink may have rendered up to 2 s of silence ahead of the tone.
        const std::vector<int16_t> heard =
            DecodeAudio(MediaInput(route.source, {"-f", "pulse"}), 2.5, 1.0);
        EXPECT_NEAR(DominantFrequency(heard), route.frequency, 3);
    }
}

TEST(TestStack, WindowDrawnOnTheDisplayIsGrabbedBack) {
    // Unequal channels, so swapped red and blue would show.
    const std::array<uint8_t, 3> colour{200, 40, 120};
    const ColourWindow window(40, 30, 64, 48, colour);
    // The window covers x 40 to 103 and y 30 to 77. The grab takes x 50 to 81 and y 40 to 63, well
    // inside it, so each pixel must have the window's colour.
    const RgbFrame grab =
        DecodeVideoFrame(MediaInput(StackEnv("DISPLAY") + "+50,40",
                                    {"-f", "x11grab", "-draw_mouse", "0", "-video_size", "32x24"}));
    ASSERT_EQ(grab.width, 32);
    ASSERT_EQ(grab.height, 24);
    // Counting first gives one failure with a total, where checking each of the 768 pixels could
    // print hundreds.
    int otherPixels = 0;
    for (int y = 0; y < grab.height; ++y) {
        for (int x = 0; x < grab.width; ++x) {
            otherPixels += grab.At(x, y) != colour;
        }
    }
    EXPECT_EQ(otherPixels, 0);
}

}  // namespace
}  // namespace e2e
