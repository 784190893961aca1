// zarnith-rec end to end: every second captured reaches the file and the server, however the
// recording ends: after --seconds, by a kill at any moment, on a full disk, or beside another
// recorder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "recorder_folder.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Microphone and speaker play different tones, and TonePlaysUntil accepts either, as a mix of the
// two yields just one dominant frequency.
constexpr int kMicTone = 440;
constexpr int kSpeakerTone = 1000;

// Sound on both sources, so that the audio of every moment can be told from padding. An idle
// null sink may take up to 2 s to play a new stream.
struct TonesPlaying {
    // Members are initialised before the constructor body runs, although they are declared below
    // it, so the wait begins with both tones already set up.
    TonesPlaying() { std::this_thread::sleep_for(2500ms); }
    e2e::SineTone mic{e2e::StackEnv("ZARNITH_MIC_FEED"), kMicTone};
    e2e::SineTone system{e2e::StackEnv("ZARNITH_TEST_SINK"), kSpeakerTone};
};

// `more` goes after the shared arguments. When it is empty there is no --seconds, and the
// recording runs until a signal ends it, as the kill test needs.
std::vector<std::string> RecordArgs(const RecorderFolder& folder, std::vector<std::string> more) {
    std::vector<std::string> args = {"--software", "--size", "320x180", "--record",
                                     folder.Videos().string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string RtmpUrl(const std::string& stream) {
    return e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream;
}

// Whether the sound just before `endSeconds` holds a tone, not the silence a padded frame has.
bool TonePlaysUntil(const fs::path& file, double endSeconds) {
    // The window stops 0.1 s short of the end: for an end at 5 s it covers 4.5 to 4.9 s, so a
    // small rounding at the end does not count as silence.
    const double frequency = e2e::DominantFrequency(
        e2e::DecodeAudio(e2e::MediaInput(file.string()), endSeconds - 0.5, 0.4));
    return std::abs(frequency - kMicTone) < 5 || std::abs(frequency - kSpeakerTone) < 5;
}

// Gives 0 when the file has no video packets. The caller adds the seconds asked for, so a first
// picture at 0.1 s in a 5 s recording puts the expected end at 5.1 s.
double FirstPictureSeconds(const fs::path& file) {
    std::vector<double> times = e2e::PacketTimes(e2e::MediaInput(file.string()), "v");
    return times.empty() ? 0 : times.front();
}

}  // namespace

TEST(RecordingEnds, SecondsAskedForAreAllInTheFileAndOnTheServer) {
    TonesPlaying tones;
    for (int seconds : {2, 5}) {
        RecorderFolder folder;
        // The process id keeps copies left by an earlier run out of the count of exactly one
        // below, and the length keeps the two rounds apart.
        const std::string stream =
            "seconds" + std::to_string(seconds) + "-" + std::to_string(::getpid());
        auto run = folder.Start(
            RecordArgs(folder, {"--seconds", std::to_string(seconds), "--rtmp", RtmpUrl(stream)}));
        e2e::CommandResult result = run.get();
        ASSERT_EQ(result.exitStatus, 0) << result.out;
        EXPECT_NE(result.out.find("summary: recorded "), std::string::npos) << result.out;

        const fs::path mp4 = folder.Recording();
        ASSERT_FALSE(mp4.empty());
        EXPECT_EQ(e2e::DecodeErrors(mp4), "") << seconds << " s";
        EXPECT_NEAR(e2e::MediaSeconds(mp4, "v"), seconds, 0.2) << "video of " << seconds << " s";
        EXPECT_NEAR(e2e::MediaSeconds(mp4, "a"), seconds, 0.2) << "audio of " << seconds << " s";
        EXPECT_TRUE(TonePlaysUntil(mp4, FirstPictureSeconds(mp4) + seconds))
            << "the last second of " << seconds << " s is sound, not padding";

        std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
        ASSERT_EQ(copies.size(), 1u);
        std::vector<double> video = e2e::PacketTimes(e2e::MediaInput(copies[0].string()), "v");
        std::vector<double> audio = e2e::PacketTimes(e2e::MediaInput(copies[0].string()), "a");
        // Calling back() on an empty vector is undefined, so the test has to stop here if either
        // medium is missing.
        ASSERT_FALSE(video.empty() || audio.empty());
        // A packet's time is where it starts, so the last one lies a little before the end. For 5
        // s it must be later than 4.7 s.
        EXPECT_GT(video.back(), seconds - 0.3) << "the server got the last pictures";
        EXPECT_GT(audio.back(), seconds - 0.3) << "the server got the last sound";
    }
}

TEST(RecordingEnds, AKillAtAnyMomentLeavesAFileThatPlaysToWithinTwoSeconds) {
    TonesPlaying tones;
    // With a key picture about every 3 s, these moments fall at different distances after one:
    // roughly 1.5, 1.3 and 1.9 s.
    for (double killAfter : {1.5, 4.3, 7.9}) {
        RecorderFolder folder;
        auto recorder = folder.Launch(RecordArgs(folder, {}));
        // The clock starts at this line of output and not at the launch, so the time the program
        // needs to start is not counted as recorded.
        ASSERT_TRUE(recorder->WaitForOutput("recording: ")) << recorder->Err();
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_until(started + std::chrono::duration<double>(killAfter));
        recorder->Signal(SIGKILL);
        // 128 + 9 = 137 stands for death by SIGKILL. A recorder that had already exited by itself
        // would give another status and fail here.
        ASSERT_EQ(recorder->Wait(), 128 + SIGKILL);

        const fs::path mp4 = folder.Recording();
        ASSERT_FALSE(mp4.empty());
        EXPECT_EQ(e2e::DecodeErrors(mp4), "") << "killed after " << killAfter << " s";
        // A kill at 4.3 s must leave at least 2.3 s. At 1.5 s the bound is negative, so that round
        // rests on the file being present and decoding without errors.
        EXPECT_GE(e2e::MediaSeconds(mp4, "v"), killAfter - 2)
            << "killed after " << killAfter << " s";
        EXPECT_GE(e2e::MediaSeconds(mp4, "a"), killAfter - 2)
            << "killed after " << killAfter << " s";
    }
}

TEST(RecordingEnds, AFullDiskStopsTheRecordingAndThePublishingGoesOn) {
    RecorderFolder folder;
    // Room for a few seconds of the recording (the sound alone is 16 kB a second).
    const e2e::NearlyFullDisk disk(folder.Videos(), 96 * 1024);
    // Checked before the tones are created, so a skipped test does not spend their 2.5 s wait.
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    TonesPlaying tones;
    const std::string stream = "fulldisk" + std::to_string(::getpid());
    auto recorder =
        folder.Launch(RecordArgs(folder, {"--seconds", "12", "--rtmp", RtmpUrl(stream)}));
    // Status 3 means that the run went to its end but lost something, here the rest of the file.
    // Lost publishing gives the same status in the last test.
    EXPECT_EQ(recorder->Wait(), 3) << recorder->Out() << recorder->Err();
    EXPECT_NE(recorder->Err().find("recording stopped"), std::string::npos) << recorder->Err();

    fs::path mp4;
    // Chosen by extension, since the folder may list more than the MP4. If there were several, the
    // last would be taken.
    for (const fs::path& file : folder.Recordings()) {
        if (file.extension() == ".mp4") {
            mp4 = file;
        }
    }
    ASSERT_FALSE(mp4.empty());
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");
    // The run's log names the file and the reason.
    const std::vector<fs::path> logs = folder.Logs();
    ASSERT_EQ(logs.size(), 1u);
    std::stringstream log;
    log << std::ifstream(logs[0]).rdbuf();
    EXPECT_NE(log.str().find("recording file " + mp4.string() + ": No space left on device"),
              std::string::npos)
        << log.str();
    const double recorded = e2e::MediaSeconds(mp4, "a");
    EXPECT_GT(recorded, 1.0) << "what was written before the disk filled is kept";
    // 96 KiB holds about 6 s of the sound alone and less once pictures share it, so a length near
    // the 12 s asked for would mean the limit never took hold.
    EXPECT_LT(recorded, 10.0) << "the disk filled";

    std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u);
    std::vector<double> published = e2e::PacketTimes(e2e::MediaInput(copies[0].string()), "v");
    ASSERT_FALSE(published.empty());
    EXPECT_GT(published.back(), 11.5) << "publishing went on to the end";
}

TEST(RecordingEnds, TwoRecordersStartedTogetherWriteTwoFiles) {
    TonesPlaying tones;
    RecorderFolder folder;
    // Both are started before either result is awaited, so the recordings overlap in one folder.
    // If they chose the same file name, fewer than two files would be found.
    auto first = folder.Start(RecordArgs(folder, {"--seconds", "3"}));
    auto second = folder.Start(RecordArgs(folder, {"--seconds", "3"}));
    EXPECT_EQ(first.get().exitStatus, 0);
    EXPECT_EQ(second.get().exitStatus, 0);
    std::vector<fs::path> files = folder.Recordings();
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& file : files) {
        EXPECT_EQ(e2e::DecodeErrors(file), "") << file;
        EXPECT_NEAR(e2e::MediaSeconds(file, "v"), 3, 0.2) << file;
    }
}

TEST(RecordingEnds, AStoppedRecordingHasAnIndexForFastSeeking) {
    TonesPlaying tones;
    RecorderFolder folder;
    EXPECT_EQ(folder.Start(RecordArgs(folder, {"--seconds", "8"})).get().exitStatus, 0);
    const fs::path mp4 = folder.Recording();
    ASSERT_FALSE(mp4.empty());
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");

    EXPECT_TRUE(e2e::EndsWithFragmentIndex(mp4));

    // A seek lands in the middle without reading up to it.
    e2e::CommandResult seek =
        e2e::RunCommand({"ffprobe", "-v", "error", "-read_intervals", "4%+#1", "-select_streams",
                         "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0", mp4.string()});
    // The interval asks ffprobe to seek to 4 s and read one packet, so the output is a single
    // time.
    ASSERT_EQ(seek.exitStatus, 0);
    // std::stod throws on empty text, so this check has to come first.
    ASSERT_FALSE(seek.out.empty());
    // At the key picture before 4 s: they come about every 3 s.
    EXPECT_GT(std::stod(seek.out), 0.9) << seek.out;
    EXPECT_LE(std::stod(seek.out), 4.1) << seek.out;
}

TEST(RecordingEnds, PublishingThatHadFailedAtTheEndIsReportedAndTheFileIsWhole) {
    TonesPlaying tones;
    RecorderFolder folder;
    auto recorder = folder.Launch(RecordArgs(
        folder, {"--seconds", "8", "--rtmp", RtmpUrl("lost" + std::to_string(getpid()))}));
    // Stopping the server before this state would make the start itself fail, which is a different
    // case from losing a running session.
    ASSERT_TRUE(recorder->WaitForOutput("state: Streaming")) << recorder->Out();
    e2e::RunStackCommand("nginx-stop");
    // The server stays down until the recorder has exited, so publishing cannot recover before the
    // end. The status is checked only after the restart, and no ASSERT stands in between that
    // could leave nginx stopped for later tests.
    const int status = recorder->Wait();
    e2e::RunStackCommand("nginx-start");
    EXPECT_EQ(status, 3) << recorder->Out();
    EXPECT_NE(recorder->Err().find("publishing to"), std::string::npos) << recorder->Err();
    const fs::path mp4 = folder.Recording();
    ASSERT_FALSE(mp4.empty());
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");
    EXPECT_NEAR(e2e::MediaSeconds(mp4, "v"), 8, 0.2);
}
