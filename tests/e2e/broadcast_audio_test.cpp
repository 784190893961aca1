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
        CAppConfig config(folder.ConfigFolder().string());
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
        std::ofstream(folder.ConfigFolder() / "Config.xml")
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
    CAppConfig config(folder.ConfigFolder().string());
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

// --mic and --speaker pick devices by friendly name or by PulseAudio name, and the gain options
// scale them; a gain of 0 silences its source. The stack's default devices play other tones,
// which must stay out.
TEST_F(BroadcastAudio, DevicesAndGainsFromTheCommandLine) {
    constexpr int kOwnMicTone = 660;
    constexpr int kOwnSpeakerTone = 1500;
    const e2e::PrivateEndpoints own(kOwnMicTone, kOwnSpeakerTone);
    const double micLevel =
        ToneAmplitude(e2e::MediaInput(own.microphone.name, {"-f", "pulse"}), 1.0, kOwnMicTone);
    const double speakerLevel = ToneAmplitude(
        e2e::MediaInput(own.speaker.name + ".monitor", {"-f", "pulse"}), 1.0, kOwnSpeakerTone);
    ASSERT_GT(micLevel, 0.05);
    ASSERT_GT(speakerLevel, 0.05);

    const struct {
        std::string mic, speaker;
        const char *micGain, *speakerGain;
        double micExpected, speakerExpected;
    } cases[] = {
        {own.microphone.description, own.speaker.name, "0.6", "0", 0.6, 0.0},
        {own.microphone.name, own.speaker.description, "0", "0.9", 0.0, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic + " at " + c.micGain + ", " + c.speaker + " at " + c.speakerGain);
        RecorderFolder folder;
        const e2e::CommandResult result =
            folder.Run({"--seconds", "7", "--software", "--size", "160x90", "--record",
                        folder.Videos().string(), "--mic", c.mic, "--speaker", c.speaker,
                        "--mic-gain", c.micGain, "--speaker-gain", c.speakerGain});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const e2e::MediaInput output(folder.Recording().string());
        for (const auto& [tone, level, gain] :
             {std::tuple{kOwnMicTone, micLevel, c.micExpected},
              std::tuple{kOwnSpeakerTone, speakerLevel, c.speakerExpected}}) {
            SCOPED_TRACE(tone);
            const double measured = ToneAmplitude(output, 2.0, tone);
            if (gain == 0.0) {
                EXPECT_LT(measured, 0.01 * level);
            } else {
                EXPECT_NEAR(measured, gain * level, 0.15 * gain * level);
            }
        }
        EXPECT_LT(ToneAmplitude(output, 2.0, kMicTone), 0.01);
        EXPECT_LT(ToneAmplitude(output, 2.0, kSystemTone), 0.01);
    }
}

// Both lists with each device's PulseAudio name and description; the server's defaults marked.
TEST(RecorderDeviceList, NamesAndDescriptionsWithTheDefaultsMarked) {
    const e2e::PrivateEndpoints own(660, 1500);
    RecorderFolder folder;
    const e2e::CommandResult result = folder.Run({"--list-devices"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::string& out = result.out;
    const size_t speakers = out.find("Speakers, recorded as the system sound (--speaker):\n");
    ASSERT_EQ(out.find("Microphones (--mic):\n"), 0u) << out;
    ASSERT_NE(speakers, std::string::npos) << out;
    const auto lineOf = [&](const std::string& name) {
        const size_t at = out.find("\n  " + name + "  \"");
        return at == std::string::npos ? std::string()
                                       : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(lineOf(own.microphone.name),
              "  " + own.microphone.name + "  \"" + own.microphone.description + "\"");
    EXPECT_GT(out.find(own.microphone.name), 0u);
    EXPECT_LT(out.find(own.microphone.name), speakers);
    EXPECT_EQ(lineOf(own.speaker.name),
              "  " + own.speaker.name + "  \"" + own.speaker.description + "\"");
    EXPECT_GT(out.find("\n  " + own.speaker.name), speakers);
    // The stack's defaults, each marked, and nothing else.
    EXPECT_EQ(lineOf(e2e::StackEnv("ZARNITH_TEST_MIC")).ends_with("\" (default)"), true) << out;
    EXPECT_EQ(lineOf(e2e::StackEnv("ZARNITH_TEST_SINK")).ends_with("\" (default)"), true) << out;
    size_t marks = 0;
    for (size_t at = out.find("(default)"); at != std::string::npos;
         at = out.find("(default)", at + 1)) {
        ++marks;
    }
    EXPECT_EQ(marks, 2u) << out;
    // A monitor records a sink: it is offered as that speaker, never as a microphone.
    EXPECT_EQ(out.find(".monitor"), std::string::npos) << out;
}
