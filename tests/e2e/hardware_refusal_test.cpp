// A start with the hardware encoders on a machine without an Intel GPU: refused with the
// hardware-encoding text, no encoder left behind, the RTMP connection kept open; zarnith-rec
// then says so and goes on with the software encoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../unit/live_doubles.h"
#include "codec/intel264_codec.h"
#include "live/live_context.h"
#include "live/standard_outputs.h"
#include "recorder_folder.h"
#include "stack.h"

namespace {

class HardwareCodecSetting {
  public:
    HardwareCodecSetting() { g_bUseHardwareCodec = true; }
    ~HardwareCodecSetting() { g_bUseHardwareCodec = false; }
};

// The stream's entry in nginx's statistics, empty when nobody publishes it.
std::string PublishedStream(const std::string& stream) {
    const e2e::CommandResult stat = e2e::RunCommand(
        {"curl", "-sS", "--fail", e2e::StackEnv("ZARNITH_HTTP_URL") + "/rtmp_stat"});
    EXPECT_EQ(stat.exitStatus, 0);
    const size_t name = stat.out.find("<name>" + stream + "</name>");
    if (name == std::string::npos) {
        return {};
    }
    return stat.out.substr(name, stat.out.find("</stream>", name) - name);
}

}  // namespace

TEST(HardwareRefusal, StartIsRefusedAndTheConnectionStaysOpen) {
    // The dispatcher finds no hardware implementation here.
    CIntel264Codec probe;
    CodecParams probeParams;
    probeParams.width = 320;
    probeParams.height = 240;
    probeParams.frameRate = 25;
    ASSERT_EQ(probe.OpenWithRateControl(&probeParams, 3, 1), -1);

    MessageRecorder log;
    CLiveContext context(&log, MakeStandardOutputs());
    const std::string stream = "refusal" + std::to_string(getpid());
    context.rtmpUrl = e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream;
    context.ApplyBroadcastSettings(BroadcastSettings{"", 1000, 25, 44100, 320, 240},
                                   Rect{0, 0, 320, 240}, false);

    {
        const HardwareCodecSetting hardware;
        EXPECT_EQ(context.PrepareBroadcast(), 0);
    }
    EXPECT_EQ(context.errorText, "本机当前环境不支持硬件编码，请在配置界面关闭硬件编码选项！");
    EXPECT_EQ(context.GetState(), Stopped);
    EXPECT_EQ(log.States(), (std::vector<int>{Configuring, Stopped}));
    EXPECT_FALSE(context.HasVideoEncoder());
    EXPECT_FALSE(context.HasAudioEncoder());

    const std::string published = PublishedStream(stream);
    EXPECT_NE(published.find("<publishing/>"), std::string::npos)
        << "stream " << stream << ": " << published;
    EXPECT_EQ(context.StopBroadcast(), 0);
    EXPECT_NE(PublishedStream(stream), "");
}

// Config.xml's default asks for the hardware encoders: without --hardware the recorder falls
// back, and what it records and publishes is software-encoded H.264 and AAC.
TEST(HardwareRefusal, TheRecorderFallsBackToTheSoftwareEncoders) {
    RecorderFolder folder;
    e2e::SineTone tone{e2e::StackEnv("ZARNITH_TEST_SINK"), 1000};
    const std::string stream = "fallback" + std::to_string(getpid());
    const e2e::CommandResult result =
        folder.Run({"--seconds", "4", "--size", "320x180", "--record", folder.Videos().string(),
                    "--rtmp", e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err,
              "zarnith-rec: hardware encoding is not available on this machine; using the "
              "software encoders (--software chooses them at once)\n");
    EXPECT_NE(result.out.find("state: Streaming"), std::string::npos) << result.out;

    const Json::Value streams = e2e::Probe(e2e::MediaInput(folder.Recording().string()));
    EXPECT_EQ(e2e::StreamCodecs(streams), (std::set<std::string>{"h264", "aac"}));
    EXPECT_GT(e2e::MediaSeconds(folder.Recording(), "v"), 3.0);
    const std::vector<std::filesystem::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(e2e::StreamCodecs(e2e::Probe(e2e::MediaInput(copies.back().string()))),
              (std::set<std::string>{"h264", "aac"}));
    EXPECT_EQ(e2e::DecodeVideoFrame(e2e::MediaInput(copies.back().string()), 1.0).width, 320);
}
