// The RTMP publisher over librtmp against the test stack's nginx: what it records, and a session
// the server drops being replaced by a new one that starts decodable.
#include "output/rtmp_publisher.h"

#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../support/state_recording_host.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

struct MediaUnit {
    uint32_t timestamp = 0;  // dts, ms
    uint32_t compositionOffset = 0;
    bool key = false;
    Bytes data;  // video: one NAL unit without start code; audio: one raw AAC frame
};

// What an encoder pair would hand the live context: parameter sets with start codes, the
// AudioSpecificConfig, and the units of each medium in decoding order.
struct EncodedMedia {
    Bytes sps, pps, audioConfig;
    std::vector<MediaUnit> video, audio;
};

Bytes WithStartCode(const uint8_t* nal, size_t length) {
    Bytes out(4 + length);
    out[3] = 1;
    std::copy(nal, nal + length, out.begin() + 4);
    return out;
}

// The first SPS and PPS of an avcC record.
void ReadParameterSets(const uint8_t* avcc, size_t size, EncodedMedia& media) {
    size_t at = 6;
    auto next = [&]() {
        if (at + 2 > size) {
            throw std::runtime_error("short avcC record");
        }
        size_t length = size_t(avcc[at]) << 8 | avcc[at + 1];
        if (at + 2 + length > size) {
            throw std::runtime_error("short avcC record");
        }
        Bytes set = WithStartCode(avcc + at + 2, length);
        at += 2 + length;
        return set;
    };
    media.sps = next();
    ++at;  // number of PPS
    media.pps = next();
}

// Encodes `seconds` of a moving test picture and a 440 Hz tone with ffmpeg, and reads the units
// back from the MP4 file; times start at 0.
EncodedMedia MakeEncodedMedia(const fs::path& folder, int seconds) {
    const fs::path file = folder / "source.mp4";
    const std::string source =
        "testsrc2=size=320x240:rate=25 [out0]; sine=frequency=440:sample_rate=44100 [out1]";
    const e2e::CommandResult made = e2e::RunCommand(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",    "-y",
         "-f",     "lavfi",    "-i",           source,      "-t",       std::to_string(seconds),
         "-c:v",   "libx264",  "-preset",      "veryfast",  "-pix_fmt", "yuv420p",
         "-g",     "25",       "-c:a",         "aac",       "-ac",      "2",
         "-b:a",   "64k",      file.string()});
    if (made.exitStatus != 0) {
        throw std::runtime_error("ffmpeg could not make " + file.string());
    }

    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        throw std::runtime_error("cannot read " + file.string());
    }
    EncodedMedia media;
    int videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audioIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecParameters* video = input->streams[videoIndex]->codecpar;
    const AVCodecParameters* audio = input->streams[audioIndex]->codecpar;
    ReadParameterSets(video->extradata, size_t(video->extradata_size), media);
    media.audioConfig.assign(audio->extradata, audio->extradata + audio->extradata_size);

    // B-frames make the first dts negative.
    const int64_t shift = 1000;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        const AVRational tb = input->streams[packet->stream_index]->time_base;
        const int64_t dts = av_rescale_q(packet->dts, tb, {1, 1000}) + shift;
        const int64_t pts = av_rescale_q(packet->pts, tb, {1, 1000}) + shift;
        MediaUnit unit{
            uint32_t(dts), uint32_t(pts - dts), (packet->flags & AV_PKT_FLAG_KEY) != 0, {}};
        if (packet->stream_index == audioIndex) {
            unit.data.assign(packet->data, packet->data + packet->size);
            media.audio.push_back(std::move(unit));
        } else if (packet->stream_index == videoIndex) {
            // 4-byte length prefixes; the encoders hand over slices only.
            for (int at = 0; at + 4 <= packet->size;) {
                const uint8_t* p = packet->data + at;
                const uint32_t length = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
                if (length == 0 || length > uint32_t(packet->size - at - 4)) {
                    break;
                }
                const int type = p[4] & 0x1F;
                if (type == 1 || type == 5) {
                    unit.data.assign(p + 4, p + 4 + length);
                    media.video.push_back(unit);
                }
                at += 4 + int(length);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return media;
}

// Plays the live context's part: state, and the sequence headers of the first session (the
// encoded media cannot honour a key picture request).
class TestHost : public test_support::StateRecordingHost {
  public:
    explicit TestHost(std::string url) : url_(std::move(url)) {}
    void RestartElapsedTime() override {}
    void RequestKeyPicture() override {}
    int FrameRate() const override { return 25; }
    bool PushLive() const override { return true; }
    std::string RtmpUrl() const override { return url_; }

    std::atomic<bool> videoHeaderDue{true};
    std::atomic<bool> audioHeaderDue{true};

  private:
    const std::string url_;
};

// Queues each medium on its own thread at the pace of its timestamps, as the capture thread and
// the mixer do. At `dropAt` ms a video message beyond nginx's 1 MB limit makes it drop us.
void Feed(CRtmpPublisher& publisher, TestHost& host, const EncodedMedia& media, uint32_t dropAt) {
    const auto start = std::chrono::steady_clock::now();
    auto waitFor = [&](uint32_t timestamp) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(timestamp));
    };
    std::thread video([&] {
        bool dropped = false;
        for (const MediaUnit& unit : media.video) {
            waitFor(unit.timestamp);
            if (unit.key && host.videoHeaderDue.exchange(false)) {
                publisher.QueueAvcSequenceHeader(media.sps.data(), int(media.sps.size()),
                                                 media.pps.data(), int(media.pps.size()));
            }
            publisher.QueueAvcNalu(unit.data.data(), int(unit.data.size()), unit.key,
                                   unit.timestamp, unit.compositionOffset);
            if (!dropped && unit.timestamp >= dropAt) {
                Bytes oversized(2 << 20, 0);
                oversized[0] = 0x41;
                publisher.QueueAvcNalu(oversized.data(), int(oversized.size()), false,
                                       unit.timestamp, 0);
                dropped = true;
            }
        }
    });
    for (const MediaUnit& unit : media.audio) {
        waitFor(unit.timestamp);
        if (host.audioHeaderDue.exchange(false)) {
            publisher.QueueAacSequenceHeader(media.audioConfig.data(),
                                             int(media.audioConfig.size()));
        }
        publisher.QueueAacFrame(unit.data.data(), int(unit.data.size()), unit.timestamp);
    }
    video.join();
}

// nginx closes a recording shortly after its session ends.
std::vector<fs::path> WaitForRecordings(const std::string& stream, size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
        std::vector<fs::path> files = e2e::RecordedFlvFiles(stream);
        if (files.size() >= count &&
            e2e::StreamCodecs(e2e::Probe(e2e::MediaInput(files.back().string()))).size() == 2) {
            return files;
        }
    }
    return e2e::RecordedFlvFiles(stream);
}

}  // namespace

TEST(RtmpPublisherEndToEnd, PublishedStreamIsRecordedAndADroppedSessionIsReplaced) {
    const std::string stream = "publisher-" + std::to_string(getpid());
    const fs::path folder = fs::temp_directory_path() / stream;
    fs::create_directories(folder);
    const EncodedMedia media = MakeEncodedMedia(folder, 6);
    fs::remove_all(folder);
    ASSERT_FALSE(media.video.empty());
    ASSERT_FALSE(media.audio.empty());

    TestHost host(e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream);
    CRtmpPublisher publisher(host);
    ASSERT_TRUE(publisher.OpenConnection(host.RtmpUrl()));
    publisher.StartSendThread();
    // Media times run from about 1000 ms. The new session starts at the first key picture after
    // the drop (4000 ms), with the sequence headers in front of it.
    Feed(publisher, host, media, 3000);
    host.state = Stopping;
    publisher.StopSendThread();
    publisher.CloseConnection();
    publisher.FreeQueuedPackets();

    const std::vector<int> messages = host.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), Streaming);
    EXPECT_NE(std::find(messages.begin(), messages.end(), Reconnecting), messages.end());
    EXPECT_EQ(messages.back(), Streaming);
    EXPECT_GE(publisher.Stats().reconnects, 1u);

    const std::vector<fs::path> recordings = WaitForRecordings(stream, 2);
    ASSERT_EQ(recordings.size(), 2u) << "one recording per session";
    for (const fs::path& path : recordings) {
        SCOPED_TRACE(path.string());
        const e2e::MediaInput recording(path.string());
        EXPECT_EQ(e2e::StreamCodecs(e2e::Probe(recording)), (std::set<std::string>{"aac", "h264"}));
        const Json::Value first = e2e::Probe(
            recording, {"-show_packets", "-select_streams", "v", "-read_intervals", "%+#1"});
        ASSERT_EQ(first["packets"].size(), 1u);
        EXPECT_EQ(first["packets"][0]["flags"].asString().substr(0, 1), "K");
        const e2e::RgbFrame picture = e2e::DecodeVideoFrame(recording);
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        EXPECT_NEAR(e2e::DominantFrequency(e2e::DecodeAudio(recording, 0.2, 0.5)), 440, 3);
    }
}
