// zarnith-rec on a headless Wayland desktop: the screen through the ScreenCast portal and PipeWire.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/app_config.h"
#include "app/lang_strings.h"
#include "child_process.h"
#include "recorder_folder.h"
#include "stack.h"
#include "tone_broadcast.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kRecordArgs[] = {"--software", "--size", "320x240"};

// A desktop of the test's own (`test-stack wayland-up`), whose variables this process and the
// recorders it starts see; a desktop that cannot be started skips the test.
class WaylandDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_ = std::make_unique<e2e::WaylandDesktopStack>();
        if (!desktop_->Started()) {
            GTEST_SKIP() << "the Wayland desktop could not be started (test-stack wayland-up)";
        }
        for (const std::string& line : desktop_->Variables()) {
            const size_t equals = line.find('=');
            setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
    }

    void TearDown() override {
        StopRedraws();
        desktop_.reset();
    }

    static void Sway(const std::string& command) {
        e2e::RunCommand({"swaymsg", "-q", command}, 10s);
    }

    // The compositor sends a picture only when the screen changes: switching to an empty
    // workspace and back changes it without changing what it shows.
    void StartRedraws() {
        redrawing_ = true;
        redraws_ = std::thread([this] {
            while (redrawing_) {
                Sway("workspace zz; workspace back_and_forth");
                std::this_thread::sleep_for(500ms);
            }
        });
    }

    void StopRedraws() {
        redrawing_ = false;
        if (redraws_.joinable()) {
            redraws_.join();
        }
    }

    std::vector<std::string> Args(int seconds) const {
        std::vector<std::string> args(std::begin(kRecordArgs), std::end(kRecordArgs));
        args.insert(args.end(),
                    {"--record", folder_.Videos().string(), "--seconds", std::to_string(seconds)});
        return args;
    }

    // Under the state folder the recorder folder gives each run, beside the runs' logs.
    fs::path RestoreTokenFile() const { return folder_.StateHome() / "zarnith" / "restore-token"; }

    std::unique_ptr<e2e::WaylandDesktopStack> desktop_;
    RecorderFolder folder_;
    std::atomic<bool> redrawing_{false};
    std::thread redraws_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsNear(std::array<uint8_t, 3> pixel, std::array<uint8_t, 3> rgb) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - rgb[i]) > 40) {
            return false;
        }
    }
    return true;
}

// The first session after the desktop starts gets one picture and no more while nothing
// changes: the recorder repeats it at its own pace. The background changed mid-recording shows
// in the later pictures.
TEST_F(WaylandDesktop, RecordsTheBackgroundAndItsChangeAtTheFullPictureRate) {
    auto run = folder_.Start(Args(6), true);
    ASSERT_TRUE(e2e::WaitForFileUnder(folder_.Videos()));
    std::this_thread::sleep_for(3s);
    Sway("output * bg #0000ff solid_color");
    const e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    const fs::path mp4 = folder_.Recording();
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");
    const e2e::RgbFrame first = e2e::DecodeVideoFrame(e2e::MediaInput(mp4.string()), 0.5);
    EXPECT_EQ(first.width, 320);
    EXPECT_TRUE(IsNear(first.At(160, 120), {255, 0, 0})) << "red background at the start";
    const e2e::RgbFrame last = e2e::DecodeVideoFrame(e2e::MediaInput(mp4.string()), 5.5);
    EXPECT_TRUE(IsNear(last.At(160, 120), {0, 0, 255}))
        << "blue background at the end, not " << int(last.At(160, 120)[0]) << ","
        << int(last.At(160, 120)[1]) << "," << int(last.At(160, 120)[2]);

    const std::vector<double> times = e2e::PacketTimes(e2e::MediaInput(mp4.string()), "v");
    const double seconds = e2e::MediaSeconds(mp4, "v");
    ASSERT_GT(seconds, 5.0);
    EXPECT_NEAR(times.size() / seconds, 1000.0 / 39, 2.0) << times.size() << " pictures";
}

// The second run gives the portal the token the first one saved: a portal given a token it knows
// hands it back, and one given none makes a new one.
TEST_F(WaylandDesktop, ASecondRunReusesTheRestoreToken) {
    StartRedraws();
    const e2e::CommandResult first = folder_.Start(Args(1), true).get();
    ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
    const std::string token = ReadFile(RestoreTokenFile());
    ASSERT_FALSE(token.empty()) << "no restore token saved";

    const e2e::CommandResult second = folder_.Start(Args(1), true).get();
    ASSERT_EQ(second.exitStatus, 0) << second.out << second.err;
    EXPECT_EQ(ReadFile(RestoreTokenFile()), token);
    EXPECT_EQ(e2e::DecodeErrors(folder_.Recordings().back()), "");
}

// The portal's backend goes away mid-broadcast: the picture stays, the sound and the file go on
// to the end, and the user is told.
TEST_F(WaylandDesktop, ABackendThatDiesLeavesTheBroadcastGoingOn) {
    const EnglishTexts english;
    StartRedraws();
    auto run = folder_.Start(Args(5), true);
    ASSERT_TRUE(e2e::WaitForFileUnder(folder_.Videos()));
    std::this_thread::sleep_for(2s);
    std::ifstream pidFile(desktop_->Folder() / "pids" / "portal_wlr");
    pid_t backend = 0;
    pidFile >> backend;
    ASSERT_GT(backend, 0);
    ASSERT_EQ(kill(-backend, SIGKILL), 0);
    const e2e::CommandResult result = run.get();
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find(LoadLangString(kScreenShareEndedEntry)), std::string::npos)
        << result.err;

    const fs::path mp4 = folder_.Recording();
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");
    EXPECT_NEAR(e2e::MediaSeconds(mp4, "v"), 5.0, 0.5);
    EXPECT_NEAR(e2e::MediaSeconds(mp4, "a"), 5.0, 0.5);
    EXPECT_TRUE(
        IsNear(e2e::DecodeVideoFrame(e2e::MediaInput(mp4.string()), 4.5).At(160, 120), {255, 0, 0}))
        << "the last picture kept";
}

// A tone played into `sink` of the desktop's sound server until destroyed: PipeWire's
// PulseAudio service has no sine module, so a file of it is played.
class PlayedTone {
  public:
    PlayedTone(const fs::path& folder, const std::string& sink, int frequency) {
        const fs::path file = folder / ("tone" + std::to_string(frequency) + ".wav");
        const e2e::CommandResult made =
            e2e::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.string(),
                             "synth", "120", "sine", std::to_string(frequency), "vol", "0.5"},
                            60s);
        if (made.exitStatus != 0) {
            throw std::runtime_error("sox could not make " + file.string());
        }
        player_ = std::make_unique<e2e::ChildProcess>(
            std::vector<std::string>{"paplay", "-d", sink, file.string()},
            folder / ("player" + std::to_string(frequency)));
    }

  private:
    std::unique_ptr<e2e::ChildProcess> player_;
};

// The microphone and the system sound through PipeWire's PulseAudio service, as Wayland desktops
// run it: both tones at their gains, as on PulseAudio, although this server's packet times slide
// by percents and jump by tens of milliseconds.
TEST_F(WaylandDesktop, TonesThroughPipeWireArriveAtTheirGains) {
    PlayedTone mic(desktop_->Folder(), e2e::StackEnv("ZARNITH_MIC_FEED"), e2e::kMicTone);
    PlayedTone system(desktop_->Folder(), e2e::StackEnv("ZARNITH_TEST_SINK"), e2e::kSystemTone);
    const e2e::SourceLevels levels;
    ASSERT_GT(levels.mic, 0.05);
    ASSERT_GT(levels.system, 0.05);

    StartRedraws();
    CAppConfig config(folder_.Path().string());
    config.MicGain = 0.5f;
    config.SpkGain = 0.25f;
    ASSERT_TRUE(config.Save());
    e2e::ExpectBothTonesAtGains(folder_, "pipewire" + std::to_string(getpid()), levels, 0.5f,
                                0.25f);
}

}  // namespace
