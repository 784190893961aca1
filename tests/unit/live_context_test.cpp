// Broadcast parameters, start and stop of a broadcast, and the routing of encoded units.
#include "live/live_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "live_doubles.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {
// The units the header rules tell apart: a key picture, another picture, and sound.
const uint8_t kIdr[] = {0, 0, 0, 1, 0x65, 1};
// The low five bits of the byte after the start code are the H.264 unit type: 0x65 gives 5, an IDR
// slice, and 0x41 gives 1, a slice of another picture.
const uint8_t kInter[] = {0, 0, 0, 1, 0x41, 1};
// Positional fields: data, size, length of the start code, kind and flags, with pts and dts as the
// last two. The bytes have static storage, so the unit can be returned and used after this call.
EncodedUnit KeyPictureUnit() {
    return {kIdr, sizeof(kIdr), 4, kMediaVideo, kKeyFrame, 0, 0, 0};
}
EncodedUnit PictureUnit() {
    return {kInter, sizeof(kInter), 4, kMediaVideo, 0, 0, 40, 40};
}
// Sound carries no start code, so the third field is 0 where the pictures have 4.
EncodedUnit SoundUnit() {
    return {FakeAudioCodec::kFrame, 4, 0, kMediaAudio, 0, 23, 0, 0};
}
}  // namespace

// The total is in thousands of bits per second, the two parts are in bits. Audio takes a tenth up
// to the cap and video takes the rest: 1289 has a tenth of 128900, which is cut to 128000, leaving
// 1289000 - 128000 = 1161000. A total of 0 gives two zeros rather than a minimum.
TEST(BroadcastParameters, BitrateSplitsATenthForAudioUpTo128k) {
    struct Case {
        uint32_t total;
        int32_t audio, video;
    } cases[] = {{3072, 128000, 2944000}, {1000, 100000, 900000}, {500, 50000, 450000}, {0, 0, 0},
                 {1280, 128000, 1152000}, {1289, 128000, 1161000}};
    for (const auto& c : cases) {
        BitrateSplit split = SplitBitrate(c.total);
        EXPECT_EQ(split.audio, c.audio) << c.total;
        EXPECT_EQ(split.video, c.video) << c.total;
    }
}

// A requested size is taken as it is, even 1280x720 on a 3840x2160 monitor. With 0 by 0 the
// monitor decides, but the result need not keep its shape: 3440x1440 gives 1920x1080, and
// 1920x1200 gives the 4:3 size 1280x960.
TEST(BroadcastParameters, AutomaticFrameSizeFollowsTheMonitor) {
    struct Case {
        int cx, cy, monitorW, monitorH, width, height;
    } cases[] = {
        {0, 0, 1366, 768, 1366, 768},   {0, 0, 1920, 1200, 1280, 960},
        {0, 0, 2560, 1440, 1920, 1080}, {0, 0, 3440, 1440, 1920, 1080},
        {0, 0, 1280, 1024, 1280, 1024}, {1280, 720, 3840, 2160, 1280, 720},
        {0, 720, 1920, 1080, 0, 720},  // only 0 by 0 is automatic
        {0, 0, 1365, 767, 1364, 766},  // odd sides of a monitor are cut to even
    };
    for (const auto& c : cases) {
        FrameSize size = ChooseFrameSize(c.cx, c.cy, c.monitorW, c.monitorH);
        EXPECT_EQ(size.width, c.width) << c.monitorW << "x" << c.monitorH;
        EXPECT_EQ(size.height, c.height) << c.monitorW << "x" << c.monitorH;
    }
}

TEST(BroadcastParameters, AppliedFromSettingsAndMonitor) {
    LiveFixture f;
    BroadcastSettings settings{"/videos", 3072, 25, 44100, 0, 0};
    // The monitor starts at x = 1920, so its width is 3840 - 1920 = 1920. A mix-up of the right
    // edge with the width would show as 3840 here, which a monitor at the origin could not reveal.
    // The two zeros in the settings ask for the automatic size.
    f.context->ApplyBroadcastSettings(settings, Rect{1920, 0, 3840, 1080}, true);
    CLiveContext& c = *f.context;
    EXPECT_EQ(c.saveFolder, "/videos");
    EXPECT_EQ(c.audioBitrate, 128000);
    EXPECT_EQ(c.videoBitrate, 2944000);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 1080);
    EXPECT_EQ(c.captureRect.left, 1920);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.pushLive, 1);
    EXPECT_EQ(c.recordLocal, 1);
}

// Gives each test a folder path of its own, made from the process id and the test name, so that
// test processes running side by side do not touch each other's files. The path does not exist
// when a test begins; a test that needs the folder beforehand has to create it.
class LiveContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("zarnith-live-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left. A missing path is no
        // error for remove_all.
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(LiveContextTest, StartAndStopWalkTheStatesAndOwnEverything) {
    LiveFixture f;
    f.context->recordLocal = 1;
    // The blanks and the tab around the path have to be trimmed before the folder is made; the
    // trimmed text is also what stays in saveFolder, as checked below.
    f.context->saveFolder = "  " + folder.string() + "\t";
    // Both rates lie above what the encoders are opened with: video is limited to 20971520, which
    // is 20 * 1024 * 1024, and audio to 128000. The limit applies to the value handed to the
    // encoder, while the videoBitrate field keeps the 25000000 set here.
    f.context->videoBitrate = 25000000;
    f.context->audioBitrate = 320000;

    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    EXPECT_EQ(f.context->state, Ready);
    EXPECT_EQ(f.context->saveFolder, folder.string());
    // SetUp removed this folder, so it is the preparation that made it.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(f.log.Contains("video-open bitrate=20971520 64x48 method=3 level=1"));
    EXPECT_EQ(f.context->videoBitrate, 25000000);
    EXPECT_TRUE(f.log.Contains("audio-open bitrate=128000 44100/2"));
    EXPECT_TRUE(f.log.Contains("open rtmp://127.0.0.1/live/test"));

    // The writer gets PPS then SPS and the AudioSpecificConfig.
    const CodecParams* video = f.recorder->videoParams;
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(video, nullptr);
    // The 19 bytes are 8 for the PPS and 11 for the SPS, each with its four-byte start code. The
    // PPS type byte is therefore at index 4 and the SPS type byte at 8 + 4 = 12.
    ASSERT_EQ(video->videoConfigLength, 19);
    EXPECT_EQ(video->videoConfig[4], 0x68);
    EXPECT_EQ(video->videoConfig[8 + 4], 0x67);
    // The bytes 0x12 0x10 are the bits 00010 0100 0010 and padding: object type 2 (AAC LC),
    // frequency index 4 (44100 Hz) and 2 channels, in agreement with the audio-open line above.
    EXPECT_EQ(f.recorder->audioParams->audioConfig[0], 0x12);
    EXPECT_EQ(f.recorder->audioParams->audioConfig[1], 0x10);
    EXPECT_TRUE(f.recorder->running);

    // The refused stop must leave the state at Ready, or the BeginBroadcast that follows would not
    // succeed.
    EXPECT_EQ(f.context->StopBroadcast(), 0) << "Ready is not an active state";
    ASSERT_EQ(f.context->BeginBroadcast(), 1);
    EXPECT_EQ(f.context->state, Preparing);
    // A second begin is refused and changes nothing, which is why Preparing appears once in the
    // list of window states below.
    EXPECT_EQ(f.context->BeginBroadcast(), 0);

    ASSERT_EQ(f.context->StopBroadcast(), 1);
    EXPECT_EQ(f.context->state, Stopped);
    EXPECT_FALSE(f.context->HasVideoEncoder());
    EXPECT_FALSE(f.context->HasAudioEncoder());
    EXPECT_EQ(f.window.States(),
              (std::vector<int>{Configuring, Ready, Preparing, Saving, Stopping, Stopped}));

    // The order of the stop matters: the encoders give up what they hold while both outputs
    // still take it, the file is finished with it, sending drains it, and the queues are freed
    // last.
    auto lines = f.log.Lines();
    // Finds the first log line that equals the text exactly. A line that is not there yields the
    // size of the log, so its comparison fails when it stands on the left of EXPECT_LT.
    auto at = [&](const std::string& what) {
        return std::find(lines.begin(), lines.end(), what) - lines.begin();
    };
    // The unit with timestamp 9999 is the one the encoder gives up while closing. It has to reach
    // the recorder between the close and the destruction of the encoder.
    EXPECT_LT(at("video-close"), at("rec-video 9999"));
    EXPECT_LT(at("rec-video 9999"), at("video-destroyed"));
    EXPECT_LT(at("video-destroyed"), at("audio-close"));
    EXPECT_LT(at("audio-destroyed"), at("rec-shutdown"));
    EXPECT_LT(at("rec-shutdown"), at("rec-clear"));
    EXPECT_LT(at("rec-clear"), at("drain-send"));
    EXPECT_LT(at("drain-send"), at("free-queued"));
    // No picture was encoded in this test, so the flushed unit is the single one that can be
    // counted here.
    EXPECT_EQ(f.log.CountPrefix("nalu"), 1u) << "the unit flushed by Close is published too";
    EXPECT_EQ(f.context->StopBroadcast(), 0);
}

// Each case spoils one condition and leaves the others good, so the refusal can be traced to it.
// The last column fixes the order of the checks: folder and frame size are refused before a
// connection is tried, whereas an encoder failure shows up after the connection was opened.
TEST_F(LiveContextTest, FailedStartsReportWhyAndLeaveNoEncoder) {
    fs::create_directories(folder);
    // A regular file stands where a parent folder would be needed, so creating the folder below it
    // fails whatever rights the test runs with.
    const std::string notAFolder = (folder / "file").string();
    std::ofstream(notAFolder) << "x";
    const FrameSize good{64, 48};
    struct Case {
        const char* name;
        bool record;
        std::string saveFolder;
        bool connects;
        int videoOpen;
        bool hardware;
        FrameSize size;
        StartRefusal refusal;
        const char* error;
        bool connectionTried;
    } cases[] = {
        {"blank folder", true, " \t ", true, 0, false, good, StartRefusal::SaveFolderEmpty,
         "本地录像保存路径为空，请至设置界面设置", false},
        {"folder cannot be made", true, notAFolder + "/sub", true, 0, false, good,
         StartRefusal::SaveFolderInvalid, "本地录像保存路径设置有误，请至设置界面选择", false},
        {"server refuses", false, "", false, 0, false, good, StartRefusal::ServerConnection,
         "连接推流服务器失败，请和管理员确认服务正常后重试！", true},
        {"hardware encoder fails", false, "", true, -1, true, good, StartRefusal::HardwareEncoder,
         "本机当前环境不支持硬件编码，请在配置界面关闭硬件编码选项！", true},
        // The texts of these two are in the string tables.
        {"software encoder fails", false, "", true, -1, false, good, StartRefusal::SoftwareEncoder,
         "", true},
        {"odd width", false, "", true, 0, true, {641, 360}, StartRefusal::FrameSize, "", false},
        {"odd height", false, "", true, 0, false, {640, 361}, StartRefusal::FrameSize, "", false},
        {"one zero side", false, "", true, 0, false, {0, 720}, StartRefusal::FrameSize, "", false},
        {"negative",
         true,
         folder.string(),
         true,
         0,
         false,
         {-640, 360},
         StartRefusal::FrameSize,
         "",
         false},
        {"too wide", false, "", true, 0, false, {4098, 2160}, StartRefusal::FrameSize, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture takes whether the server accepts the connection and the result of opening
        // the video encoder, where -1 is a failure.
        LiveFixture f(c.connects, c.videoOpen);
        // The same encoder failure is reported as HardwareEncoder or SoftwareEncoder depending on
        // this global.
        g_bUseHardwareCodec = c.hardware;
        f.context->recordLocal = c.record;
        f.context->saveFolder = c.saveFolder;
        f.context->width = c.size.width;
        f.context->height = c.size.height;
        EXPECT_EQ(f.context->PrepareBroadcast(), 0);
        // Reset before the checks, since the global outlives the fixture and would carry over into
        // later cases and tests.
        g_bUseHardwareCodec = false;
        EXPECT_EQ(f.context->refusal, c.refusal);
        EXPECT_EQ(f.context->errorText, c.error);
        EXPECT_EQ(f.context->state, Stopped);
        // A refused start passes through Configuring and returns to Stopped without reaching
        // Ready.
        EXPECT_EQ(f.window.States(), (std::vector<int>{Configuring, Stopped}));
        EXPECT_FALSE(f.context->HasVideoEncoder());
        EXPECT_FALSE(f.context->HasAudioEncoder());
        // The count goes by the start of the line, so video-open and audio-open are not mistaken
        // for a connection.
        EXPECT_EQ(f.log.CountPrefix("open "), c.connectionTried ? 1u : 0u);
        EXPECT_FALSE(f.recorder->running);
        // Only a leftover of an earlier start is closed; the failed or open one stays.
        EXPECT_EQ(f.log.CountPrefix("close"), c.connectionTried ? 1u : 0u);
    }
    // A refused size makes no day folder for a recording that never starts.
    size_t entries = 0;
    // The walk covers just the top level of the folder. The negative-size case is the one that
    // matters here, because it asks for a recording into this very folder and so could have left a
    // day folder in it.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "only the file made above";
}

// Both starts use the same context, so this also shows that a refusal leaves it usable: correcting
// the width is enough, with no reset in between.
TEST_F(LiveContextTest, ASuccessfulStartClearsTheLastRefusal) {
    LiveFixture f(true, 0);
    // 641 is within the range and is refused for being odd.
    f.context->width = 641;
    EXPECT_EQ(f.context->PrepareBroadcast(), 0);
    f.context->width = 640;
    EXPECT_EQ(f.context->PrepareBroadcast(), 1);
    EXPECT_EQ(f.context->refusal, StartRefusal::None);
    EXPECT_EQ(f.context->errorText, "");
}

TEST(BroadcastParameters, EncodableFrameSizesAreEvenFrom2To4096) {
    // Both ends of the range are included.
    for (FrameSize size : {FrameSize{2, 2}, FrameSize{4096, 4096}, FrameSize{1920, 1080}}) {
        EXPECT_TRUE(IsEncodableFrameSize(size)) << size.width << "x" << size.height;
    }
    // 4098 is the first even number above the limit. -2 and INT32_MIN are even as well, so a test
    // for evenness alone would let them pass; the lower bound has to catch them.
    for (FrameSize size : {FrameSize{0, 0}, FrameSize{1, 2}, FrameSize{2, 3}, FrameSize{-2, 2},
                           FrameSize{4098, 2}, FrameSize{2, INT32_MIN}}) {
        EXPECT_FALSE(IsEncodableFrameSize(size)) << size.width << "x" << size.height;
    }
}

TEST_F(LiveContextTest, TheMissingVideosFolderIsMadeButAChosenOneOnlyOneLevelDeep) {
    // A home of its own whose videos folder lies two levels below what exists.
    const fs::path home = folder / "home";
    // Copied into strings at once, because the pointer from getenv may no longer be valid after
    // setenv or unsetenv changes the environment.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigValue = savedConfig ? savedConfig : "";
    // Has to come before the table of cases, whose initializer calls UserVideosFolder and so fixes
    // the path at that moment.
    setenv("HOME", home.c_str(), 1);
    // Without this variable the XDG rules fall back to .config under HOME, which is the test's own
    // home, and the settings of the user running the test stay out of it.
    unsetenv("XDG_CONFIG_HOME");
    struct Case {
        std::string saveFolder;
        int prepared;
    } cases[] = {
        {UserVideosFolder(), 1},
        {(folder / "chosen" / "gone").string(), 0},
    };
    for (const Case& c : cases) {
        LiveFixture f;
        f.context->recordLocal = 1;
        f.context->saveFolder = c.saveFolder;
        EXPECT_EQ(f.context->PrepareBroadcast(), c.prepared) << c.saveFolder;
        // A refused folder must not be left behind half made either: the folder exists exactly
        // when the start succeeded.
        EXPECT_EQ(fs::is_directory(c.saveFolder), c.prepared == 1) << c.saveFolder;
    }
    setenv("HOME", savedHome.c_str(), 1);
    // The old pointer serves here just to tell whether the variable was set; the value comes from
    // the copy. A variable that was unset before stays unset.
    if (savedConfig) {
        setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
    }
}

TEST_F(LiveContextTest, RecordingOffIgnoresTheSaveFolder) {
    LiveFixture f;
    f.context->recordLocal = 0;
    // With recording on, an empty path would be refused as SaveFolderEmpty.
    f.context->saveFolder = "";
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    EXPECT_FALSE(f.recorder->running);
    f.context->BeginBroadcast();
    EXPECT_EQ(f.context->EncodeVideo(nullptr, 0, 40), 0);
    // The recorder is not touched at all, not even to be shut down or cleared, while the same
    // encoded picture still goes to the publisher once.
    EXPECT_EQ(f.log.CountPrefix("rec-"), 0u);
    EXPECT_EQ(f.log.CountPrefix("nalu"), 1u);
}

TEST_F(LiveContextTest, RecordFileLandsInTheDayFolder) {
    LiveFixture f;
    f.context->saveFolder = folder.string();
    fs::create_directories(folder);
    std::string path = f.context->MakeRecordFilePath();
    std::smatch m;
    // The pattern wants a day folder of four, two and two digits and a file named ZR with six
    // digits. The path is checked by form because its digits depend on the clock.
    ASSERT_TRUE(std::regex_match(
        path, m,
        std::regex(folder.string() + R"(/(\d{4})-(\d\d)-(\d\d)/ZR(\d\d)(\d\d)(\d\d)\.mp4)")))
        << path;
    // Making the path also creates the day folder, so a caller can open the file without a step of
    // its own.
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
}

TEST_F(LiveContextTest, UnitsAreRoutedOnlyInActiveStates) {
    LiveFixture f;
    fs::create_directories(folder);
    f.context->recordLocal = 1;
    f.context->saveFolder = folder.string();
    // The last two fields, pts and dts, are both 46, which is the ts=46 looked for in the log
    // below.
    EncodedUnit audio{FakeAudioCodec::kFrame, 4, 0, kMediaAudio, 0, 23, 46, 46};
    EXPECT_EQ(f.context->OnAudioEncoded(&audio), -1) << "Stopped";
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    EXPECT_EQ(f.context->OnAudioEncoded(&audio), -1) << "Ready";
    f.context->BeginBroadcast();
    // Saving: a stop's drain of what the encoders still hold.
    for (LiveState s : {Preparing, Streaming, Reconnecting, ReconnectFailed, Saving, Recording}) {
        // The state is set directly, without the calls that normally lead to it, so that each one
        // is tested apart from the rest of the start and stop.
        f.context->state = s;
        EXPECT_EQ(f.context->OnAudioEncoded(&audio), 0) << s;
    }
    for (LiveState s : {Stopping, Configuring}) {
        f.context->state = s;
        EXPECT_EQ(f.context->OnAudioEncoded(&audio), -1) << s;
    }
    // The loop above left a state that refuses units, and the callback calls below need one that
    // accepts them.
    f.context->state = Recording;
    // One unit for each of the six accepting states, to the file and to the publisher alike. The
    // refused ones in Stopped, Ready, Stopping and Configuring added nothing to either.
    EXPECT_EQ(f.log.CountPrefix("rec-audio"), 6u);
    EXPECT_EQ(f.log.CountPrefix("aac len=4 ts=46"), 6u);

    // The callback routes by kind through the global context and ignores other kinds.
    CLiveContext::OnEncoded(kEncodedAudio, nullptr, 4, 0, &audio);
    CLiveContext::OnEncoded(99, nullptr, 4, 0, &audio);
    CLiveContext::OnEncoded(kEncodedAudio, nullptr, 4, 0, nullptr);
    EXPECT_EQ(f.log.CountPrefix("rec-audio"), 7u);
    // The callback has no other way to the context than this pointer, so with it null the unit is
    // dropped and the count stays at 7.
    g_pLiveContext = nullptr;
    CLiveContext::OnEncoded(kEncodedAudio, nullptr, 4, 0, &audio);
    EXPECT_EQ(f.log.CountPrefix("rec-audio"), 7u);
}

TEST_F(LiveContextTest, VideoTimestampsAndCompositionOffset) {
    LiveFixture f;
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    // The sent timestamp is the dts and the composition offset is pts - dts, both shown as
    // unsigned 32-bit numbers. For pts 40 and dts -40 the offset is 40 + 40 = 80, and the
    // timestamp wraps to 4294967296 - 40 = 4294967256.
    struct Case {
        int64_t pts, dts;
        const char* line;
    } cases[] = {
        {120, 80, "nalu 1 len=4 ts=80 cts=40"},
        {40, -40, "nalu 1 len=4 ts=4294967256 cts=80"},  // the publisher starts its time there
        {40, 80, "nalu 1 len=4 ts=80 cts=4294967256"},   // -40, the low 24 bits go on the wire
    };
    // A three-byte start code this time, matched by the 3 in the unit below. It is taken off
    // before sending: 7 - 3 = 4 bytes, the len=4 in the expected lines.
    static const uint8_t slice[] = {0, 0, 1, 0x41, 1, 2, 3};
    for (const auto& c : cases) {
        EncodedUnit unit{slice, sizeof(slice), 3, kMediaVideo, 0, 0, c.pts, c.dts};
        EXPECT_EQ(f.context->OnVideoEncoded(&unit), 0);
        EXPECT_TRUE(f.log.Contains(c.line)) << c.line;
    }
}

TEST_F(LiveContextTest, EveryBroadcastStartsWithSequenceHeadersThenRefreshesThem) {
    LiveFixture f;
    const EncodedUnit key = KeyPictureUnit();
    const EncodedUnit nonKey = PictureUnit();
    const EncodedUnit audio = SoundUnit();

    // The second round shows that a new broadcast on the same context sends its headers afresh and
    // does not rely on those of the first.
    for (int broadcast = 0; broadcast < 2; ++broadcast) {
        ASSERT_EQ(f.context->PrepareBroadcast(), 1);
        f.context->BeginBroadcast();
        // The log keeps growing over both rounds, so the video headers are counted from here and
        // the audio headers below are compared with the number of rounds so far.
        size_t headers = f.log.CountPrefix("avc-header");
        f.context->OnVideoEncoded(&nonKey);
        EXPECT_EQ(f.log.CountPrefix("avc-header"), headers) << "headers go with a key picture";
        f.context->OnVideoEncoded(&key);
        // The second key picture must not bring another header.
        f.context->OnVideoEncoded(&key);
        EXPECT_EQ(f.log.CountPrefix("avc-header"), headers + 1);
        // The audio header goes with the first sound unit and needs no key picture.
        f.context->OnAudioEncoded(&audio);
        f.context->OnAudioEncoded(&audio);
        EXPECT_EQ(f.log.CountPrefix("aac-header 2"), size_t(broadcast + 1));
        f.context->StopBroadcast();
    }

    // A request queues them again with the next key picture.
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    f.context->OnVideoEncoded(&key);
    size_t headers = f.log.CountPrefix("avc-header");
    f.context->RequestSequenceHeaders();
    f.context->OnVideoEncoded(&key);
    EXPECT_EQ(f.log.CountPrefix("avc-header"), headers + 1);
    // The header comes right before the picture it belongs to.
    auto lines = f.log.Lines();
    // The last line is the picture itself, so the header is the one before it. Its sizes are the
    // 11 bytes of the SPS and the 8 of the PPS.
    EXPECT_EQ(lines[lines.size() - 2], "avc-header 11+8");
}

TEST_F(LiveContextTest, AKeyPictureRequestReachesTheEncoderWithTheNextPictureOnly) {
    LiveFixture f;
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    // A picture before the request, so that the count of 1 below also proves that an encode
    // without a request does not ask for a key picture.
    f.context->EncodeVideo(nullptr, 0, 0);
    // Asked by the send thread for a new publish session.
    f.context->RequestKeyPicture();
    f.context->EncodeVideo(nullptr, 0, 40);
    // The request is used up by the picture at 40; if it stayed set, this one would raise the
    // count to 2.
    f.context->EncodeVideo(nullptr, 0, 80);
    EXPECT_EQ(f.log.CountPrefix("key-picture-wanted"), 1u);
    EXPECT_TRUE(f.log.Contains("key-picture-wanted 40"));
}

// Each sequence header is queued again once more than five minutes have passed since it last
// was, the video one with the next key picture; not before.
TEST_F(LiveContextTest, SequenceHeadersAreQueuedAgainAfterFiveMinutes) {
    LiveFixture f;
    const EncodedUnit key = KeyPictureUnit();
    const EncodedUnit nonKey = PictureUnit();
    const EncodedUnit audio = SoundUnit();
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    f.context->OnVideoEncoded(&key);
    f.context->OnAudioEncoded(&audio);
    // The margins of a second stand for the moments the test itself takes.
    struct Step {
        int64_t advanceMs;
        size_t headers;  // of each kind, after a non-key picture, a key picture and an audio unit
    } steps[] = {{299000, 1}, {2000, 2}, {298000, 2}, {1000, 2}, {2000, 3}, {600000, 4}};
    int64_t advanced = 0;
    // Traced from the first headers at 0: at 299 s none are due, at 301 s the second ones go out
    // and the interval starts over. At 599 s and 600 s just 298 s and 299 s have passed since
    // then, and at 602 s it is 301 s, so the third ones follow. The final ten minutes bring one
    // more header of each kind, not one for each interval missed.
    for (const Step& step : steps) {
        AdvanceClocksForTest(step.advanceMs);
        advanced += step.advanceMs;
        SCOPED_TRACE(std::to_string(advanced) + " ms on");
        const size_t videoHeaders = f.log.CountPrefix("avc-header");
        // The non-key picture goes first, so that when a header is due it meets a picture that
        // must neither carry it nor use up its turn.
        f.context->OnVideoEncoded(&nonKey);
        EXPECT_EQ(f.log.CountPrefix("avc-header"), videoHeaders) << "only with a key picture";
        f.context->OnVideoEncoded(&key);
        f.context->OnAudioEncoded(&audio);
        EXPECT_EQ(f.log.CountPrefix("avc-header"), step.headers);
        EXPECT_EQ(f.log.CountPrefix("aac-header"), step.headers);
    }
    f.context->StopBroadcast();
}

TEST_F(LiveContextTest, KeyPicturesSplitTheRecordingEveryEightHours) {
    LiveFixture f;
    fs::create_directories(folder);
    f.context->recordLocal = 1;
    f.context->saveFolder = folder.string();
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    // The bytes are an IDR slice in each case, so what makes a unit a key picture here is the
    // kKeyFrame flag alone.
    static const uint8_t idr[] = {0, 0, 0, 1, 0x65, 1};
    struct Case {
        // Eight hours are 28800000 ms. The picture exactly there is not a key picture, so the
        // split waits for the one at 28800040. The next split comes at 57600000, which is 28799960
        // ms later and thus less than eight hours: the limits are multiples of eight hours, not
        // counted from the last split, and a late split does not push back the next.
        int64_t pts;
        int frameType;
        size_t splitsAfter;
    } cases[] = {
        {0, kKeyFrame, 0},        {28799999, kKeyFrame, 0}, {28800000, 0, 0},
        {28800040, kKeyFrame, 1}, {28800080, kKeyFrame, 1}, {57599999, kKeyFrame, 1},
        {57600000, kKeyFrame, 2},
    };
    for (const auto& c : cases) {
        EncodedUnit unit{idr, sizeof(idr), 4, kMediaVideo, c.frameType, 0, c.pts, c.pts};
        f.context->OnVideoEncoded(&unit);
        EXPECT_EQ(f.log.CountPrefix("rec-split"), c.splitsAfter) << c.pts;
    }
    // After a split the recorder and the context must agree on the name of the current file.
    EXPECT_EQ(f.recorder->fileName, f.context->recordFilePath);
}

TEST_F(LiveContextTest, StopWaitsForAnEncodeInProgress) {
    LiveFixture f;
    // Encodes that long keep one in progress nearly all the time.
    f.videoEncodeTime = std::chrono::milliseconds(2);
    ASSERT_EQ(f.context->PrepareBroadcast(), 1);
    f.context->BeginBroadcast();
    std::atomic<bool> producing{true};
    std::atomic<int> encodes{0};
    std::thread producer([&] {
        while (producing) {
            // The counter is raised before the call starts, so a value of 20 means that at least
            // 19 encodes have finished. It also gives each picture a new timestamp.
            f.context->EncodeVideo(nullptr, 0, uint32_t(encodes++));
        }
    });
    while (encodes < 20) {
        std::this_thread::yield();
    }
    // The producer keeps calling during and after the stop, so this covers both an encode that the
    // close has to wait for and encodes that find no encoder any more.
    ASSERT_EQ(f.context->StopBroadcast(), 1);
    EXPECT_FALSE(f.context->HasVideoEncoder());
    EXPECT_TRUE(f.log.Contains("video-close"));
    // The encoder double writes this longer line when it is closed while an encode is running.
    EXPECT_EQ(f.log.CountPrefix("video-close during an encode"), 0u);
    producing = false;
    // Joined before the units are counted, so that the other thread cannot change the log between
    // the two counts below.
    producer.join();
    // Nothing encoded after the stop reached the publisher, and none of it crashed.
    size_t sent = f.log.CountPrefix("nalu");
    f.context->EncodeVideo(nullptr, 0, 1);
    EXPECT_EQ(f.log.CountPrefix("nalu"), sent);
}
