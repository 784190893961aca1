// zarnith-rec end to end: the virtual display recorded to MP4 and published to the real RTMP
// server.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/lang_strings.h"
#include "recorder_folder.h"
#include "rtmp_relay.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
struct FlvTag {
    int type;  // 8 audio, 9 video
    uint32_t timestamp;
    std::vector<uint8_t> data;
};

std::vector<FlvTag> ReadFlvTags(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<FlvTag> tags;
    size_t at = 9 + 4;  // file header, first previous-tag size
    while (at + 11 <= bytes.size()) {
        size_t size = bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        uint32_t ts =
            bytes[at + 7] << 24 | bytes[at + 4] << 16 | bytes[at + 5] << 8 | bytes[at + 6];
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
    bool sawVideo = false, sawAudio = false;
    for (const FlvTag& tag : ReadFlvTags(flv)) {
        if (tag.type == 9 && !sawVideo) {
            sawVideo = true;
            ASSERT_GE(tag.data.size(), 2u);
            EXPECT_EQ(tag.data[0], 0x17) << flv;
            EXPECT_EQ(tag.data[1], 0x00) << "AVC sequence header first in " << flv;
        }
        if (tag.type == 8 && !sawAudio) {
            sawAudio = true;
            ASSERT_GE(tag.data.size(), 2u);
            EXPECT_EQ(tag.data[1], 0x00) << "AAC sequence header first in " << flv;
        }
    }
    EXPECT_TRUE(sawVideo && sawAudio) << flv;
}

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
        EXPECT_LT(media[i].timestamp, 60000u);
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
    auto sound = std::find_if(media.begin(), media.end(), [](const e2e::RtmpMessage& m) {
        return m.type == 8 && !m.IsSequenceHeader();
    });
    auto key = std::find_if(media.begin(), media.end(),
                            [](const e2e::RtmpMessage& m) { return m.IsKeyPicture(); });
    ASSERT_TRUE(sound != media.end() && key != media.end());
    ASSERT_GE(key->head.size(), 5u);
    const std::vector<uint8_t>& body = key->head;
    const int32_t offset = int32_t(uint32_t(body[2]) << 24 | body[3] << 16 | body[4] << 8) >> 8;
    EXPECT_NEAR(double(sound->timestamp), double(key->timestamp) + offset, 40.0);
}

// The sessions through the relay that carried media.
std::vector<e2e::RtmpSession> MediaSessions(e2e::RtmpRelay& relay) {
    std::vector<e2e::RtmpSession> sessions;
    for (const e2e::RtmpSession& session : relay.Sessions()) {
        if (std::any_of(session.begin(), session.end(),
                        [](const e2e::RtmpMessage& m) { return m.IsMedia(); })) {
            sessions.push_back(session);
        }
    }
    return sessions;
}

// The video packets in file order, with their key flags.
std::vector<double> VideoPacketTimes(const fs::path& file, std::vector<bool>& keys) {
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
    e2e::RunCommand({"xdotool", "mousemove", "1100", "200"});
    const std::string stream = "screen" + std::to_string(::getpid());
    e2e::RtmpRelay relay(e2e::StackEnv("ZARNITH_RTMP_URL"));
    auto run = folder.Start({"--seconds", "6", "--software", "--size", "960x540", "--record",
                             folder.Videos().string(), "--rtmp", relay.Url() + "/" + stream});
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
    std::sort(times.begin(), times.end());
    double rate = (times.size() - 1) / (times.back() - times.front());
    EXPECT_LE(rate, 26.0);
    EXPECT_GE(rate, 10.0);
    EXPECT_TRUE(keys.front());
    int sinceKey = 0;
    for (bool key : keys) {
        sinceKey = key ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, 75);
    }

    e2e::RgbFrame frame = e2e::DecodeVideoFrame(e2e::MediaInput(mp4.string()), 1.0);
    ASSERT_EQ(frame.width, 960);
    EXPECT_TRUE(Near(frame.At(240, 135), kRed)) << Show(frame.At(240, 135));
    EXPECT_TRUE(Near(frame.At(720, 80), kGreen)) << Show(frame.At(720, 80));
    EXPECT_TRUE(Near(frame.At(240, 405), kBlue)) << Show(frame.At(240, 405));
    EXPECT_TRUE(Near(frame.At(720, 405), kWhite)) << Show(frame.At(720, 405));
    // The pointer at (1100, 200) of the screen lands at (550, 100): the cursor is drawn there,
    // its top-left at the pointer, and nowhere else.
    int cursorPixels = 0;
    for (int y = 100; y < 112; ++y) {
        for (int x = 550; x < 562; ++x) {
            cursorPixels += !Near(frame.At(x, y), kGreen, 60);
        }
    }
    EXPECT_GE(cursorPixels, 4);
    EXPECT_TRUE(Near(frame.At(540, 90), kGreen)) << "above and left of the pointer";

    std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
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
    ASSERT_GE(copies.size(), 2u) << "one copy before the restart, one after";
    ExpectSequenceHeadersFirst(copies.back());
    e2e::RgbFrame after = e2e::DecodeVideoFrame(e2e::MediaInput(copies.back().string()), 0.5);
    EXPECT_TRUE(Near(after.At(80, 45), kRed)) << Show(after.At(80, 45));
    // The new session shows picture and sound from its start and decodes cleanly.
    const e2e::MediaInput copy(copies.back().string());
    for (const char* medium : {"v", "a"}) {
        std::vector<double> copyTimes = e2e::PacketTimes(copy, medium);
        ASSERT_FALSE(copyTimes.empty()) << medium;
        EXPECT_LT(copyTimes.front(), 0.5) << medium;
    }
    EXPECT_EQ(e2e::DecodeErrors(copies.back()), "");

    std::vector<e2e::RtmpSession> sessions = MediaSessions(relay);
    ASSERT_GE(sessions.size(), 2u) << "the program's sessions before and after the restart";
    ExpectDecodableFromItsFirstMessage(sessions.front());
    ExpectSoundStartsWithThePictures(sessions.front());
    ExpectDecodableFromItsFirstMessage(sessions.back());

    // The recording went on through the outage without a gap.
    std::vector<double> times = e2e::PacketTimes(e2e::MediaInput(folder.Recording().string()), "v");
    ASSERT_GT(times.size(), 100u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_LT(times[i] - times[i - 1], 0.5) << "at " << times[i];
    }
}

TEST(Recorder, AFrameSizeFromConfigXmlThatCannotBeEncodedIsRefusedWithItsOwnMessage) {
    RecorderFolder folder;
    std::ofstream(folder.Path() / "Config.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><FrameSizeCX>641</FrameSizeCX>"
           "<FrameSizeCY>360</FrameSizeCY></Config>";
    const std::string stream = "oddsize" + std::to_string(getpid());
    auto run = folder.Start({"--seconds", "3", "--software", "--record", folder.Videos().string(),
                             "--rtmp", e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    e2e::CommandResult result = run.get();
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    char cause[512];
    std::snprintf(cause, sizeof cause, LoadLangString(kBadFrameSizeEntry).c_str(), 641, 360);
    EXPECT_NE(result.out.find(LoadLangString(26) + cause), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("硬件编码"), std::string::npos) << result.out;
    // Refused before the server or the disk is touched.
    EXPECT_TRUE(folder.Recordings().empty());
    EXPECT_TRUE(fs::is_empty(folder.Videos()));
    EXPECT_TRUE(e2e::RecordedFlvFiles(stream).empty());
}
