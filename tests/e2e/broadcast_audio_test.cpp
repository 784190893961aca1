// The microphone and the system sound in a real broadcast: both tones, each at its gain, in the
// MP4 and in the server's copy; a default microphone that is no monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "recorder_folder.h"
#include "stack.h"
#include "tone_broadcast.h"

namespace {
using e2e::ExpectBothTonesAtGains;
using e2e::kMicTone;
using e2e::kSystemTone;
using e2e::SourceLevels;
using e2e::ToneAmplitude;

// The server's default source set to `name` for one test, and set back at its end.
class DefaultSource {
  public:
    explicit DefaultSource(const std::string& name) : previous_(Current()) { Set(name); }
    ~DefaultSource() {
        try {
            Set(previous_);
        } catch (const std::exception&) {
            // Nothing more can be done from a destructor; the next stack starts afresh.
        }
    }
    DefaultSource(const DefaultSource&) = delete;
    DefaultSource& operator=(const DefaultSource&) = delete;

    static void Set(const std::string& name) { e2e::Pactl({"set-default-source", name}); }

  private:
    static std::string Current() {
        std::string name = e2e::Pactl({"get-default-source"});
        name.erase(name.find_last_not_of(" \n") + 1);
        return name;
    }

    std::string previous_;
};
}  // namespace

// Each source of the stack plays its tone for the whole test.
class BroadcastAudio : public ::testing::Test {
  protected:
    e2e::SineTone mic{e2e::StackEnv("ZARNITH_MIC_FEED"), kMicTone};
    e2e::SineTone system{e2e::StackEnv("ZARNITH_TEST_SINK"), kSystemTone};
};

TEST_F(BroadcastAudio, BothSourcesArriveAtTheirGains) {
    const SourceLevels levels;
    ASSERT_GT(levels.mic, 0.05);
    ASSERT_GT(levels.system, 0.05);

    struct Gains {
        float mic, system;
    } cases[] = {{0.5f, 0.2f}, {0.25f, 0.75f}};
    for (const Gains& gains : cases) {
        SCOPED_TRACE(::testing::Message() << "gains " << gains.mic << " / " << gains.system);
        RecorderFolder folder;
        CAppConfig config(folder.Path().string());
        config.MicGain = gains.mic;
        config.SpkGain = gains.system;
        ASSERT_TRUE(config.Save());
        ExpectBothTonesAtGains(folder, "gains" + std::to_string(int(gains.mic * 100)), levels,
                               gains.mic, gains.system);
    }
}

// Gains that make no sense once silenced the sound or clipped it to a square wave: they keep the
// defaults (0.5 and 0.2), and one beyond full scale is held to 1.
TEST_F(BroadcastAudio, GainsThatMakeNoSenseKeepTheDefaultOrAreHeldToFullScale) {
    const SourceLevels levels;
    ASSERT_GT(levels.mic, 0.05);
    ASSERT_GT(levels.system, 0.05);

    struct Case {
        const char* micText;
        const char* systemText;
        float mic, system;
    } cases[] = {{"NaN", "1e309", 0.5f, 0.2f}, {"99999999999", "", 1.0f, 0.2f}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.micText << " / " << c.systemText);
        RecorderFolder folder;
        std::ofstream(folder.Path() / "Config.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><MicGain>" << c.micText
            << "</MicGain><SpkGain>" << c.systemText << "</SpkGain></Config>";
        ExpectBothTonesAtGains(
            folder, "badgains" + std::to_string(::getpid()) + "-" + std::to_string(++run), levels,
            c.mic, c.system);
    }
}

TEST_F(BroadcastAudio, DefaultMicrophoneIsNeverAMonitorAndFollowsTheDefaultOnceItIsReal) {
    const double micLevel = ToneAmplitude(
        e2e::MediaInput(e2e::StackEnv("ZARNITH_TEST_MIC"), {"-f", "pulse"}), 1.0, kMicTone);
    const std::string monitor = e2e::StackEnv("ZARNITH_TEST_SINK") + ".monitor";
    const double systemLevel =
        ToneAmplitude(e2e::MediaInput(monitor, {"-f", "pulse"}), 1.0, kSystemTone);
    ASSERT_GT(micLevel, 0.05);
    ASSERT_GT(systemLevel, 0.05);
    // As on a machine without a microphone: the server's default source records a sink.
    DefaultSource defaultSource(monitor);

    RecorderFolder folder;
    CAppConfig config(folder.Path().string());
    config.MicAudioDevice.clear();
    config.MicGain = 0.8f;
    config.SpkGain = 0.3f;
    ASSERT_TRUE(config.Save());
    auto run = folder.Start({"--seconds", "14", "--software", "--size", "160x90", "--record",
                             folder.Videos().string()});
    ASSERT_TRUE(e2e::WaitForFileUnder(folder.Videos()));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    DefaultSource::Set(e2e::StackEnv("ZARNITH_TEST_MIC"));
    e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;

    // The system sound once, at its own gain, whatever the microphone's; then the microphone too.
    const e2e::MediaInput output(folder.Recording().string());
    for (double at : {2.0, 10.0}) {
        SCOPED_TRACE(at);
        EXPECT_NEAR(ToneAmplitude(output, at, kSystemTone), config.SpkGain * systemLevel,
                    0.15 * config.SpkGain * systemLevel);
    }
    EXPECT_LT(ToneAmplitude(output, 2.0, kMicTone), 0.02 * micLevel);
    EXPECT_NEAR(ToneAmplitude(output, 10.0, kMicTone), config.MicGain * micLevel,
                0.15 * config.MicGain * micLevel);
}
