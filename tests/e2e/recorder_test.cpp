// zarnith-rec end to end: the virtual display recorded to MP4 and published to the real RTMP
// server.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "build_settings.h"
#include "recorder_folder.h"
#include "rtmp_relay.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Runs zarnith-rec against a desktop of known colours and tones, then checks what it said, the MP4
// it wrote, the FLV copies the server kept and the RTMP messages it sent. The recording tests set
// up a RecorderFolder and a PaintedDesktop first, and read files only once the run has ended.
// Those that publish through a relay look at the server's copy for playability and at the relay's
// sessions for exact timestamps and order. The last two tests cover runs that are refused or only
// answer a question, and check that nothing was recorded.
struct FlvTag {
    int type;  // 8 audio, 9 video
    uint32_t timestamp;
    std::vector<uint8_t> data;
};

// Walks the file tag by tag: an 11-byte header, the data, then 4 bytes repeating the tag's size. A
// data size of 300 therefore puts the next tag 315 bytes on. A file that cannot be opened gives no
// tags, which the caller has to notice.
std::vector<FlvTag> ReadFlvTags(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<FlvTag> tags;
    size_t at = 9 + 4;  // file header, first previous-tag size
    while (at + 11 <= bytes.size()) {
        size_t size = bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        // The timestamp's top byte is stored after its lower three: bytes 4 to 7 of 01 00 00 00
        // mean 65536 ms, and a last byte of 01 would add 16777216.
        uint32_t ts =
            bytes[at + 7] << 24 | bytes[at + 4] << 16 | bytes[at + 5] << 8 | bytes[at + 6];
        // A last tag that was cut off is dropped rather than read past the end of the buffer.
        if (at + 11 + size > bytes.size()) {
            break;
        }
        tags.push_back({bytes[at], ts, {bytes.begin() + at + 11, bytes.begin() + at + 11 + size}});
        at += 11 + size + 4;
    }
    return tags;
}

// The first video and audio tags are the sequence headers a player needs to decode what follows.
void ExpectSequenceHeadersFirst(const fs::path& flv) {
    // Only the first tag of each medium is judged, so later sequence headers do no harm. A failed
    // ASSERT leaves this helper, not the test that called it.
    bool sawVideo = false, sawAudio = false;
    for (const FlvTag& tag : ReadFlvTags(flv)) {
        if (tag.type == 9 && !sawVideo) {
            sawVideo = true;
            ASSERT_GE(tag.data.size(), 2u);
            // The high half of the byte, 1, marks a key frame and the low half, 7, marks AVC.
            EXPECT_EQ(tag.data[0], 0x17) << flv;
            EXPECT_EQ(tag.data[1], 0x00) << "AVC sequence header first in " << flv;
        }
        if (tag.type == 8 && !sawAudio) {
            sawAudio = true;
            ASSERT_GE(tag.data.size(), 2u);
            EXPECT_EQ(tag.data[1], 0x00) << "AAC sequence header first in " << flv;
        }
    }
    // This also catches an empty or unreadable file, for which the loop body never ran.
    EXPECT_TRUE(sawVideo && sawAudio) << flv;
}

// Compares channel by channel, since scaling, colour conversion and lossy encoding shift the
// values. Against kGreen (20,200,40), a pixel of 55,170,70 is off by 35, 30 and 30 and passes. The
// four desktop colours differ from each other by more than 80 in some channel, so at the default
// tolerance a pixel matches one of them at most.
bool Near(std::array<uint8_t, 3> got, std::array<uint8_t, 3> want, int tolerance = 40) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string Show(std::array<uint8_t, 3> c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

constexpr std::array<uint8_t, 3> kRed{230, 20, 20}, kGreen{20, 200, 40}, kBlue{30, 40, 220},
    kWhite{250, 250, 250};

// The screen in four coloured quadrants, and sound on both sources (the MP4 needs both media).
struct PaintedDesktop {
    // The four windows cover 1920x1080 exactly, so the tests can work out which colour belongs at
    // a point of a scaled picture. Windows and tones last as long as this object, which must
    // outlive the run.
    e2e::ColourWindow topLeft{0, 0, 960, 540, kRed};
    e2e::ColourWindow topRight{960, 0, 960, 540, kGreen};
    e2e::ColourWindow bottomLeft{0, 540, 960, 540, kBlue};
    e2e::ColourWindow bottomRight{960, 540, 960, 540, kWhite};
    e2e::SineTone mic{e2e::StackEnv("ZARNITH_MIC_FEED"), 440};
    e2e::SineTone system{e2e::StackEnv("ZARNITH_TEST_SINK"), 1000};
};

// The sound and pictures of a session, in the order sent.
std::vector<e2e::RtmpMessage> MediaOf(const e2e::RtmpSession& session) {
    std::vector<e2e::RtmpMessage> media;
    std::copy_if(session.begin(), session.end(), std::back_inserter(media),
                 [](const e2e::RtmpMessage& m) { return m.IsMedia(); });
    return media;
}

// What the program sent in one publish session, in its order: metadata if any, the two sequence
// headers at 0, then a key picture at 0 before any other picture or sound, and the pictures in
// decoding order, each later than the one before.
void ExpectDecodableFromItsFirstMessage(const e2e::RtmpSession& session) {
    const std::vector<e2e::RtmpMessage> media = MediaOf(session);
    // The checks below index media[0] to media[2], so a shorter session has to stop here.
    ASSERT_GT(media.size(), 3u);
    EXPECT_TRUE(media[0].IsSequenceHeader() && media[1].IsSequenceHeader());
    EXPECT_NE(media[0].type, media[1].type) << "one AVC and one AAC sequence header";
    EXPECT_EQ(media[0].timestamp, 0u);
    EXPECT_EQ(media[1].timestamp, 0u);
    EXPECT_TRUE(media[2].IsKeyPicture()) << "type " << int(media[2].type);
    EXPECT_EQ(media[2].timestamp, 0u);
    // Timestamps of the session's own time: from 0 to well within its run, never wrapped below 0.
    uint32_t lastPicture = 0;
    for (size_t i = 0; i < media.size(); ++i) {
        // In milliseconds. A timestamp that slipped to -1 would arrive as 4294967295 and fail this
        // limit.
        EXPECT_LT(media[i].timestamp, 60000u);
        // The first three messages were checked above, and the key picture among them was at 0,
        // where lastPicture starts. Sound is left out of the ordering, and so is a repeated
        // sequence header. Two pictures with the same timestamp fail.
        if (i > 2 && media[i].type == 9 && !media[i].IsSequenceHeader()) {
            EXPECT_GT(media[i].timestamp, lastPicture) << "picture " << i;
            lastPicture = media[i].timestamp;
        }
    }
}

// A broadcast's first session: pictures and sound were taken from the same moment on, so the
// sound starts where the first picture is shown, within a picture's time.
void ExpectSoundStartsWithThePictures(const e2e::RtmpSession& session) {
    const std::vector<e2e::RtmpMessage> media = MediaOf(session);
    // The AAC sequence header is also type 8 but carries no sound, so it is passed over.
    auto sound = std::find_if(media.begin(), media.end(), [](const e2e::RtmpMessage& m) {
        return m.type == 8 && !m.IsSequenceHeader();
    });
    auto key = std::find_if(media.begin(), media.end(),
                            [](const e2e::RtmpMessage& m) { return m.IsKeyPicture(); });
    ASSERT_TRUE(sound != media.end() && key != media.end());
    // The offset is read from bytes 2 to 4 of the picture's body.
    ASSERT_GE(key->head.size(), 5u);
    const std::vector<uint8_t>& body = key->head;
    // A signed 24-bit offset from decoding time to display time. Putting it in the top three bytes
    // and shifting back by 8 carries the sign along: 00 00 50 gives 80, FF FF D8 gives -40.
    const int32_t offset = int32_t(uint32_t(body[2]) << 24 | body[3] << 16 | body[4] << 8) >> 8;
    // The message timestamp is the decoding time, so the offset is added to get the moment the
    // picture is shown. With a key picture at 0 and an offset of 80, sound may start from 40 to
    // 120 ms.
    EXPECT_NEAR(double(sound->timestamp), double(key->timestamp) + offset, 40.0);
}

// The sessions through the relay that carried media.
std::vector<e2e::RtmpSession> MediaSessions(e2e::RtmpRelay& relay) {
    std::vector<e2e::RtmpSession> sessions;
    for (const e2e::RtmpSession& session : relay.Sessions()) {
        // A connection that ended before any sound or picture was sent is not counted, so the
        // tests can compare the number of sessions with the number of broadcasts.
        if (std::any_of(session.begin(), session.end(),
                        [](const e2e::RtmpMessage& m) { return m.IsMedia(); })) {
            sessions.push_back(session);
        }
    }
    return sessions;
}

// The video packets in file order, with their key flags.
std::vector<double> VideoPacketTimes(const fs::path& file, std::vector<bool>& keys) {
    // The times are display times listed in file order, so they need not rise if pictures are
    // reordered for encoding. One flag is appended to keys for each time; pass it in empty, or the
    // two lists no longer match by index.
    Json::Value probe = e2e::Probe(
        e2e::MediaInput(file.string()),
        {"-show_packets", "-select_streams", "v", "-show_entries", "packet=pts_time,flags"});
    std::vector<double> times;
    for (const auto& packet : probe["packets"]) {
        times.push_back(std::stod(packet["pts_time"].asString()));
        keys.push_back(packet["flags"].asString().find('K') != std::string::npos);
    }
    return times;
}
}  // namespace

TEST(Recorder, RecordsAndPublishesTheScreenWithTheCursor) {
    RecorderFolder folder;
    PaintedDesktop desktop;
    // The pointer is placed before the run starts, so it already stands there in every picture
    // checked below.
    e2e::RunCommand({"xdotool", "mousemove", "1100", "200"});
    // The process id keeps this run's copies on the server apart from those of an earlier run.
    const std::string stream = "screen" + std::to_string(::getpid());
    e2e::RtmpRelay relay(e2e::StackEnv("ZARNITH_RTMP_URL"));
    auto run = folder.Start({"--seconds", "6", "--software", "--size", "960x540", "--record",
                             folder.Videos().string(), "--rtmp", relay.Url() + "/" + stream});
    // Waits for the program to end; the MP4, the server's copies and the relay's sessions are read
    // after this.
    e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_NE(result.out.find("state: Streaming"), std::string::npos) << result.out;

    fs::path mp4 = folder.Recording();
    ASSERT_FALSE(mp4.empty());
    Json::Value streams = e2e::Probe(e2e::MediaInput(mp4.string()));
    EXPECT_EQ(e2e::StreamCodecs(streams), (std::set<std::string>{"h264", "aac"}));
    const Json::Value& video = streams["streams"][0];
    EXPECT_EQ(video["codec_name"].asString(), "h264");
    EXPECT_EQ(video["width"].asInt(), 960);
    EXPECT_EQ(video["height"].asInt(), 540);
    EXPECT_EQ(video["pix_fmt"].asString(), "yuv420p");

    // About 25 pictures a second, never more than the 39 ms pacing allows; a key picture at
    // least every 75 pictures.
    std::vector<bool> keys;
    std::vector<double> times = VideoPacketTimes(mp4, keys);
    ASSERT_GT(times.size(), 20u);
    // Sorted so that front and back are the earliest and latest display times. The flags in keys
    // stay in file order, which is what the key checks below need.
    std::sort(times.begin(), times.end());
    // Counts intervals, not pictures: 151 pictures spread over 6 seconds are 150 / 6 = 25 a
    // second.
    double rate = (times.size() - 1) / (times.back() - times.front());
    // One picture every 39 ms is 25.6 a second, just under this limit.
    EXPECT_LE(rate, 26.0);
    EXPECT_GE(rate, 10.0);
    EXPECT_TRUE(keys.front());
    int sinceKey = 0;
    for (bool key : keys) {
        // Counts the pictures since the last key picture. With a key at index 0, index 74 gives 74
        // and passes; if index 75 is not a key picture either, the count reaches 75 and fails.
        sinceKey = key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 75);
    }

    e2e::RgbFrame frame = e2e::DecodeVideoFrame(e2e::MediaInput(mp4.string()), 1.0);
    // Checked first because the pixel positions below assume the half-size picture, whose
    // quadrants are 480x270 each.
    ASSERT_EQ(frame.width, 960);
    EXPECT_TRUE(Near(frame.At(240, 135), kRed)) << Show(frame.At(240, 135));
    EXPECT_TRUE(Near(frame.At(720, 80), kGreen)) << Show(frame.At(720, 80));
    EXPECT_TRUE(Near(frame.At(240, 405), kBlue)) << Show(frame.At(240, 405));
    EXPECT_TRUE(Near(frame.At(720, 405), kWhite)) << Show(frame.At(720, 405));
    // The pointer at (1100, 200) of the screen lands at (550, 100): the cursor is drawn there,
    // its top-left at the pointer, and nowhere else.
    int cursorPixels = 0;
    // Looks at the 12x12 pixels right and below the pointer, on the green quadrant. A pixel counts
    // as cursor when some channel is more than 60 away from green, a wider margin than the default
    // 40, so that slight encoding errors are not taken for a cursor.
    for (int y = 100; y < 112; ++y) {
        for (int x = 550; x < 562; ++x) {
            cursorPixels += !Near(frame.At(x, y), kGreen, 60);
        }
    }
    EXPECT_GE(cursorPixels, 4);
    EXPECT_TRUE(Near(frame.At(540, 90), kGreen)) << "above and left of the pointer";

    std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    // Exactly one copy, and one media session below: the program did not have to reconnect during
    // a quiet run.
    ASSERT_EQ(copies.size(), 1u);
    ExpectSequenceHeadersFirst(copies[0]);
    e2e::RgbFrame published = e2e::DecodeVideoFrame(e2e::MediaInput(copies[0].string()), 0.5);
    EXPECT_TRUE(Near(published.At(240, 405), kBlue)) << Show(published.At(240, 405));
    EXPECT_EQ(e2e::DecodeErrors(copies[0]), "");
    std::vector<e2e::RtmpSession> sessions = MediaSessions(relay);
    ASSERT_EQ(sessions.size(), 1u);
    ExpectDecodableFromItsFirstMessage(sessions[0]);
    ExpectSoundStartsWithThePictures(sessions[0]);
}

TEST(Recorder, ReconnectsWhenTheServerComesBackAndKeepsRecording) {
    RecorderFolder folder;
    PaintedDesktop desktop;
    const std::string stream = "restart" + std::to_string(::getpid());
    // nginx's recordings are cut and filtered: the relay shows what the program sent.
    e2e::RtmpRelay relay(e2e::StackEnv("ZARNITH_RTMP_URL"));
    // The 16 seconds have to hold the whole sequence: 5 of normal broadcast, 3 with the server
    // stopped, and the remaining time, less what the two stack commands take, for reconnecting and
    // broadcasting again.
    auto run = folder.Start({"--seconds", "16", "--software", "--size", "320x180", "--record",
                             folder.Videos().string(), "--rtmp", relay.Url() + "/" + stream});
    std::this_thread::sleep_for(5s);
    e2e::RunStackCommand("nginx-stop");
    std::this_thread::sleep_for(3s);
    e2e::RunStackCommand("nginx-start");
    e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_NE(result.out.find("state: Reconnecting"), std::string::npos) << result.out;

    std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    // More than two copies are accepted; the checks that follow use the last one, which has to
    // come from after the restart.
    ASSERT_GE(copies.size(), 2u) << "one copy before the restart, one after";
    ExpectSequenceHeadersFirst(copies.back());
    e2e::RgbFrame after = e2e::DecodeVideoFrame(e2e::MediaInput(copies.back().string()), 0.5);
    // At 320x180 each quadrant is 160x90, so this is the middle of the red one.
    EXPECT_TRUE(Near(after.At(80, 45), kRed)) << Show(after.At(80, 45));
    // The new session shows picture and sound from its start and decodes cleanly.
    const e2e::MediaInput copy(copies.back().string());
    for (const char* medium : {"v", "a"}) {
        std::vector<double> copyTimes = e2e::PacketTimes(copy, medium);
        ASSERT_FALSE(copyTimes.empty()) << medium;
        // A copy that kept counting from the start of the broadcast would begin several seconds in
        // and fail.
        EXPECT_LT(copyTimes.front(), 0.5) << medium;
    }
    EXPECT_EQ(e2e::DecodeErrors(copies.back()), "");

    std::vector<e2e::RtmpSession> sessions = MediaSessions(relay);
    ASSERT_GE(sessions.size(), 2u) << "the program's sessions before and after the restart";
    // Only the first session is tested for sound and picture starting together. The last one still
    // has to open with its own headers and a key picture at 0, although the broadcast is seconds
    // old by then.
    ExpectDecodableFromItsFirstMessage(sessions.front());
    ExpectSoundStartsWithThePictures(sessions.front());
    ExpectDecodableFromItsFirstMessage(sessions.back());

    // The recording went on through the outage without a gap.
    std::vector<double> times = e2e::PacketTimes(e2e::MediaInput(folder.Recording().string()), "v");
    ASSERT_GT(times.size(), 100u);
    for (size_t i = 1; i < times.size(); ++i) {
        // The server was away for at least 3 seconds, so a recording that paused with the
        // broadcast would show a step far above half a second.
        EXPECT_LT(times[i] - times[i - 1], 0.5) << "at " << times[i];
    }
}

// The stack's screen split into two monitors side by side for one test, as one screen again at
// its end.
class TwoMonitors {
  public:
    TwoMonitors() {
        // The geometry is width/millimetres x height/millimetres + position. L takes the left 960
        // pixels and the output named screen; R starts at x = 960 and has no output of its own.
        Set({"--setmonitor", "L", "960/254x1080/286+0+0", "screen"});
        Set({"--setmonitor", "R", "960/254x1080/286+960+0", "none"});
    }
    ~TwoMonitors() {
        for (const char* name : {"R", "L"}) {
            // The exit status is ignored, since a destructor has no good way to report it.
            e2e::RunCommand({"xrandr", "--delmonitor", name});
        }
    }
    TwoMonitors(const TwoMonitors&) = delete;
    TwoMonitors& operator=(const TwoMonitors&) = delete;

  private:
    static void Set(std::vector<std::string> args) {
        args.insert(args.begin(), "xrandr");
        // Throwing from the constructor ends the test at once, instead of letting it capture the
        // undivided screen and fail on colours.
        if (e2e::RunCommand(args).exitStatus != 0) {
            throw std::runtime_error("cannot set a monitor: " + test_support::Describe(args));
        }
    }
};

TEST(Recorder, MonitorOptionCapturesTheMonitorInXrandrOrder) {
    RecorderFolder folder;
    PaintedDesktop desktop;
    const TwoMonitors monitors;
    const e2e::CommandResult result =
        folder.Run({"--seconds", "3", "--software", "--size", "480x540", "--monitor", "2",
                    "--record", folder.Videos().string()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    e2e::RgbFrame frame = e2e::DecodeVideoFrame(e2e::MediaInput(folder.Recording().string()), 1.0);
    ASSERT_EQ(frame.width, 480);
    EXPECT_TRUE(Near(frame.At(240, 135), kGreen)) << Show(frame.At(240, 135));
    EXPECT_TRUE(Near(frame.At(240, 405), kWhite)) << Show(frame.At(240, 405));

    // One past the last monitor. The run needs no --seconds because it is refused, and the
    // expected text ends in a newline, so nothing may follow the list of monitors.
    const e2e::CommandResult beyond =
        folder.Run({"--record", folder.Videos().string(), "--monitor", "3"});
    EXPECT_EQ(beyond.exitStatus, 1);
    EXPECT_NE(beyond.err.find("has no such monitor; its monitors are 1: 960x1080+0+0, 2: "
                              "960x1080+960+0\n"),
              std::string::npos)
        << beyond.err;
}

TEST(Recorder, AFrameSizeFromConfigXmlThatCannotBeEncodedIsRefusedWithItsOwnMessage) {
    RecorderFolder folder;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the program runs. The width of 641 is odd, while 4:2:0 pictures store
    // colour at half the width.
    std::ofstream(folder.ConfigFolder() / "Config.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><FrameSizeCX>641</FrameSizeCX>"
           "<FrameSizeCY>360</FrameSizeCY></Config>";
    const std::string stream = "oddsize" + std::to_string(getpid());
    e2e::CommandResult result =
        folder.Run({"--seconds", "3", "--software", "--record", folder.Videos().string(), "--rtmp",
                    e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(
        result.err.find("zarnith-rec: the picture size in " +
                        (folder.Path() / "Config.xml").string() + ", 641x360, cannot be encoded"),
        std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("--size WxH"), std::string::npos) << result.err;
    // The size is at fault, so the message must not send the user looking at hardware encoding.
    EXPECT_EQ(result.err.find("hardware"), std::string::npos) << result.err;
    // Refused before the server or the disk is touched.
    EXPECT_TRUE(folder.Recordings().empty());
    // Stricter than the line above: an empty dated subfolder would fail here too.
    EXPECT_TRUE(fs::is_empty(folder.Videos()));
    EXPECT_TRUE(e2e::RecordedFlvFiles(stream).empty());
}

// Every option, with values it takes and values it refuses: the exit status, and what the
// program says on which stream. Nothing here records: each run ends before a broadcast starts.
TEST(Recorder, EveryOptionAnswersWithItsExitStatusAndMessage) {
    RecorderFolder folder;
    const std::string videos = folder.Videos().string();
    const std::string display = e2e::StackEnv("DISPLAY");
    // An ordinary file where --record expects a folder, for the case in which recording cannot
    // begin.
    const fs::path notAFolder = folder.Path() / "a-file";
    std::ofstream(notAFolder) << "x";
    // The address is on the stack's own HTTP server but names a file the --from-server case
    // expects not to get; that case looks for the same address in the message.
    std::ofstream(folder.Path() / "Server.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Server><ConfigUrl>"
        << e2e::StackEnv("ZARNITH_HTTP_URL") << "/nothing-here.json</ConfigUrl></Server>";
    // Command unsets the locale variables before adding this, so LANG alone decides the language.
    const std::vector<std::string> chinese = {"LANG=zh_CN.UTF-8"};
    // Exit status 2 stands for arguments refused as written, 1 for valid arguments that fail when
    // acted on, and 0 for a question answered. The locale rows check precedence:
    // LC_MESSAGES=zh_TW.UTF-8 wins over an English LANG, and LC_ALL=en_US.UTF-8 wins over a
    // Chinese one.
    const struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exitStatus;
        std::string err;  // a part of standard error
        std::string out;  // a part of standard output
    } cases[] = {
        // Asking, and nothing else.
        {{"--version"}, {}, 0, "", std::string("zarnith-rec ") + build_settings::kVersion + "\n"},
        {{"--help"}, {}, 0, "", "  --list-devices"},
        {{"-h"}, chinese, 0, "", "  --mic-gain G"},
        {{"--list-devices"}, {}, 0, "", "  " + e2e::StackEnv("ZARNITH_TEST_MIC") + "  \""},
        // Bad arguments, in the language the locale asks for.
        {{},
         {},
         2,
         "zarnith-rec: nothing to do: give --record DIR, --rtmp URL or --from-server",
         ""},
        {{"--record"}, {}, 2, "--record needs a value", ""},
        {{"--bogus"}, {}, 2, "zarnith-rec: unknown option --bogus (zarnith-rec --help", ""},
        {{"--bogus"}, chinese, 2, "zarnith-rec: 未知选项 --bogus", ""},
        {{"--bogus"}, {"LC_MESSAGES=zh_TW.UTF-8", "LANG=en_US.UTF-8"}, 2, "未知选项", ""},
        {{"--bogus"}, {"LC_ALL=en_US.UTF-8", "LANG=zh_CN.UTF-8"}, 2, "unknown option", ""},
        {{"--record", videos, "--seconds", "0"}, {}, 2, "--seconds takes", ""},
        {{"--record", videos, "--size", "641x360"}, {}, 2, "not \"641x360\"", ""},
        {{"--record", videos, "--bitrate", "0"}, {}, 2, "--bitrate takes", ""},
        {{"--rtmp", "http://h/live/s"}, {}, 2, "--rtmp \"http://h/live/s\" cannot be used", ""},
        {{"--rtmp", "rtmp://h/l/s", "--from-server"}, {}, 2, "exclude each other", ""},
        {{"--record", videos, "--software", "--hardware"}, chinese, 2, "不能同时使用", ""},
        {{"--record", videos, "--monitor", "0"}, {}, 2, "--monitor takes", ""},
        {{"--record", videos, "--mic", ""}, {}, 2, "--mic takes a device name", ""},
        {{"--record", videos, "--speaker-gain", "1.01"}, {}, 2, "--speaker-gain takes a gain", ""},
        {{"--record", videos, "--mic-gain", "-1"}, chinese, 2, "增益，而不是“-1”", ""},
        // Values that parse, for things that are not there.
        {{"--record", videos, "--mic", "no such mic"},
         {},
         1,
         "zarnith-rec: there is no microphone \"no such mic\" (zarnith-rec --list-devices",
         ""},
        {{"--record", videos, "--speaker", "no such speaker"},
         chinese,
         1,
         "没有名为“no such speaker”的扬声器",
         ""},
        {{"--record", videos, "--monitor", "2"},
         {},
         1,
         "--monitor 2: the display \"" + display +
             "\" has no such monitor; its monitors are 1: 1920x1080+0+0",
         ""},
        {{"--record", videos}, {"-u", "DISPLAY"}, 1, "DISPLAY is not set", ""},
        {{"--record", videos},
         {"DISPLAY=:65123"},
         1,
         "cannot open the display \":65123\" that DISPLAY names",
         ""},
        {{"--record", notAFolder.string()},
         {},
         1,
         "cannot record into the folder " + notAFolder.string() + ": ",
         ""},
        {{"--rtmp", "rtmp://127.0.0.1:1/live/s", "--software"},
         {},
         1,
         "cannot publish to rtmp://127.0.0.1:1/live/s: the server did not answer",
         ""},
        {{"--from-server"},
         {},
         1,
         "cannot get the RTMP address from the server-configuration endpoint " +
             e2e::StackEnv("ZARNITH_HTTP_URL") + "/nothing-here.json",
         ""},
        {{"--record", videos, "--hardware"}, {}, 1, "leave out --hardware, or give --software", ""},
        {{"--record", videos, "--hardware"}, chinese, 1, "本机不支持硬件编码", ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& part : c.environment) {
            line += part + " ";
        }
        for (const std::string& arg : c.args) {
            line += "'" + arg + "' ";
        }
        // Adds the case to each failure message until the end of this pass, for example
        // LANG=zh_CN.UTF-8 '--bogus'. The checks are all EXPECT, so one failing case does not hide
        // the rest.
        SCOPED_TRACE(line);
        const e2e::CommandResult result = folder.Run(c.args, c.environment);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        // An empty err is a demand for silence, not a case left unchecked.
        if (c.err.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
            // One line, and the options' text is for --help alone.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
        // Unlike err, an empty out matches whatever was printed, because find returns 0 for an
        // empty string.
        EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    }
    // All cases share one folder, so a single look at the end covers every run.
    EXPECT_TRUE(folder.Recordings().empty());
}
