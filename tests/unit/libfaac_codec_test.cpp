// The software AAC encoder: its configuration, unit framing and times, and what ffmpeg decodes.
#include "codec/libfaac_codec.h"

#include "../support/run_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "tone_level.h"

extern char** environ;

namespace {

constexpr int kBlockBytes = 7056;  // 40 ms of 44100 Hz stereo

struct Unit {
    int kind;
    int size;
    EncodedUnit fields;
    std::vector<uint8_t> bytes;
};
std::vector<Unit> g_units;

void Collect(int kind, void*, int size, int reserved, EncodedUnit* unit) {
    EXPECT_EQ(reserved, 0);
    g_units.push_back(
        {kind, size, *unit, std::vector<uint8_t>(unit->data, unit->data + unit->size)});
}

CodecParams AudioParams(int bitrate = 128000, int sampleRate = 44100, int channels = 2) {
    CodecParams params;
    params.bitrate = bitrate;
    params.sampleRate = sampleRate;
    params.channels = channels;
    params.callback = Collect;
    return params;
}

// Interleaved stereo s16 frames from `firstFrame`, the same in both channels.
template <typename Signal>
std::vector<uint8_t> Pcm(int64_t firstFrame, int bytes, Signal signal) {
    std::vector<uint8_t> pcm(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes / 4; ++i) {
        int16_t v = int16_t(std::lround(signal(firstFrame + i) * 32767));
        std::memcpy(&pcm[size_t(i) * 4], &v, 2);
        std::memcpy(&pcm[size_t(i) * 4 + 2], &v, 2);
    }
    return pcm;
}

void EncodeBlock(CBaseCodec& codec, CodecParams& params, const std::vector<uint8_t>& pcm,
                 uint32_t timestamp) {
    params.inputData = pcm.data();
    params.inputLength = int(pcm.size());
    params.audioTimestamp = timestamp;
    EXPECT_EQ(codec.Encode(&params), 0);
}

class LibfaacCodec : public testing::Test {
  protected:
    void SetUp() override { g_units.clear(); }
};

// Writes the units as the MP4 writer does: raw frames, the configuration as the stream's
// decoder configuration.
void WriteM4a(const std::string& path, const std::vector<Unit>& units, const uint8_t* config,
              int configLength) {
    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&format, nullptr, "ipod", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(format, nullptr);
    ASSERT_NE(stream, nullptr);
    stream->time_base = AVRational{1, 44100};
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_AUDIO;
    codec->codec_id = AV_CODEC_ID_AAC;
    codec->sample_rate = 44100;
    codec->frame_size = 1024;
    av_channel_layout_default(&codec->ch_layout, 2);
    codec->extradata = static_cast<uint8_t*>(av_mallocz(size_t(configLength) + 64));
    std::memcpy(codec->extradata, config, size_t(configLength));
    codec->extradata_size = configLength;
    ASSERT_GE(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(format, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int64_t pts = 0;
    for (const Unit& unit : units) {
        ASSERT_GE(av_new_packet(packet, unit.size), 0);
        std::memcpy(packet->data, unit.bytes.data(), size_t(unit.size));
        packet->pts = packet->dts = av_rescale_q(pts, AVRational{1, 44100}, stream->time_base);
        packet->duration = av_rescale_q(1024, AVRational{1, 44100}, stream->time_base);
        packet->flags = AV_PKT_FLAG_KEY;
        pts += 1024;
        ASSERT_GE(av_interleaved_write_frame(format, packet), 0);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(format), 0);
    avio_closep(&format->pb);
    avformat_free_context(format);
}

std::vector<int16_t> ReadPcm(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zarnith-aac-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    std::string File(const char* name) const { return path_ + "/" + name; }
    bool Ok() const { return !path_.empty(); }

  private:
    std::string path_;
};

}  // namespace

TEST_F(LibfaacCodec, DescribesAacLcStereoAt44100) {
    CLibfaacCodec codec;
    CodecParams params = AudioParams();
    EXPECT_EQ(codec.Open(&params), 0);
    uint8_t* config = nullptr;
    int length = 0;
    EXPECT_EQ(codec.GetAudioConfig(&config, &length), 0);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(config[0], 0x12);
    EXPECT_EQ(config[1], 0x10);
    EXPECT_EQ(codec.Close(&params), 0);
    EXPECT_EQ(codec.GetAudioConfig(&config, &length), 0);
    EXPECT_EQ(length, 2);
}

// 4096-byte frames cut from 7056-byte blocks: 1000 bytes buffered complete one frame, 2000 bytes
// two. A unit comes out two frames (2048 samples, 46 ms) after the audio it carries begins: one
// frame the encoder holds back, one of its priming. It carries the time of that audio; the unit
// of priming alone would start before the first frame and is not emitted.
TEST_F(LibfaacCodec, StampsEachUnitWithTheTimeOfTheAudioItCarries) {
    CLibfaacCodec codec;
    CodecParams params = AudioParams();
    ASSERT_EQ(codec.Open(&params), 0);
    auto tone = [](int64_t i) { return 0.3 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0); };
    struct Call {
        int bytes;
        uint32_t timestamp;
    } calls[] = {{8192, 0},   {1000, 100}, {kBlockBytes, 200}, {kBlockBytes, 300},
                 {1272, 400}, {2000, 500}, {kBlockBytes, 600}};
    int64_t frame = 0;
    for (const Call& call : calls) {
        EncodeBlock(codec, params, Pcm(frame, call.bytes, tone), call.timestamp);
        frame += call.bytes / 4;
    }
    // 200 - 1000 * 250 / 44100; 300 - 3960 * 250 / 44100 and 23 later; 400 - 2824 * 250 / 44100;
    // 600 - 2000 * 250 / 44100 and 23 later.
    const std::vector<int64_t> frameTimes = {0, 23, 195, 278, 301, 384, 589, 612};
    constexpr int64_t kDelayMs = 46;  // 2048 * 1000 / 44100, rounded
    ASSERT_EQ(g_units.size(), frameTimes.size() - 2);
    const size_t delayed = frameTimes.size() - g_units.size();
    for (size_t i = 0; i < g_units.size(); ++i) {
        const Unit& unit = g_units[i];
        EXPECT_EQ(unit.kind, kEncodedAudio);
        EXPECT_EQ(unit.size, unit.fields.size);
        EXPECT_GT(unit.size, 0);
        EXPECT_EQ(unit.fields.mediaKind, kMediaAudio);
        EXPECT_EQ(unit.fields.duration, 23);
        EXPECT_EQ(unit.fields.headerLength, 0);
        EXPECT_EQ(unit.fields.frameType, 0);
        EXPECT_EQ(unit.fields.pts, frameTimes[delayed + i] - kDelayMs) << "unit " << i;
        EXPECT_EQ(unit.fields.dts, unit.fields.pts);
        // A raw frame, not an ADTS one: no 12-bit sync word in front.
        EXPECT_FALSE(unit.bytes[0] == 0xFF && (unit.bytes[1] & 0xF0) == 0xF0) << "unit " << i;
    }
}

// What the live context writes to the MP4 file and sends over RTMP decodes as the tone it was.
TEST_F(LibfaacCodec, EncodedToneDecodesAsThatTone) {
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    CLibfaacCodec codec;
    CodecParams params = AudioParams();
    ASSERT_EQ(codec.Open(&params), 0);
    auto tone = [](int64_t i) { return 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 44100.0); };
    const int blocks = 75;  // 3 s
    for (int b = 0; b < blocks; ++b) {
        EncodeBlock(codec, params, Pcm(int64_t(b) * kBlockBytes / 4, kBlockBytes, tone),
                    uint32_t(b * 40));
    }
    uint8_t* config = nullptr;
    int configLength = 0;
    codec.GetAudioConfig(&config, &configLength);
    codec.Close(&params);
    ASSERT_GE(g_units.size(), size_t(blocks * kBlockBytes / 4096 - 2));

    const std::string m4a = folder.File("tone.m4a"), pcm = folder.File("tone.pcm");
    WriteM4a(m4a, g_units, config, configLength);
    ASSERT_EQ(test_support::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", m4a, "-f",
                                        "s16le", "-ac", "2", "-ar", "44100", pcm})
                  .exitStatus,
              0);
    std::vector<int16_t> decoded = ReadPcm(pcm);
    ASSERT_GE(decoded.size() / 2, size_t(2 * 44100));
    for (int channel = 0; channel < 2; ++channel) {
        // One second, a whole number of cycles, well inside the stream.
        ToneLevel level = MeasureTone(decoded, 2, channel, 22050, 44100, 1000, 44100);
        EXPECT_NEAR(level.amplitude, 0.5, 0.01) << "channel " << channel;
        EXPECT_LT(level.residual, 0.01) << "channel " << channel;
    }
}

// The bit rate asked for is the stream's: half of it for each of the two channels.
TEST_F(LibfaacCodec, KeepsToTheBitRate) {
    for (int bitrate : {64000, 128000}) {
        g_units.clear();
        CLibfaacCodec codec;
        CodecParams params = AudioParams(bitrate);
        ASSERT_EQ(codec.Open(&params), 0);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-0.3, 0.3);
        const int blocks = 100;  // 4 s
        for (int b = 0; b < blocks; ++b) {
            EncodeBlock(codec, params, Pcm(0, kBlockBytes, [&](int64_t) { return noise(random); }),
                        uint32_t(b * 40));
        }
        size_t bytes = 0;
        for (const Unit& unit : g_units) {
            bytes += size_t(unit.size);
        }
        const double seconds = double(g_units.size()) * 1024 / 44100;
        EXPECT_NEAR(double(bytes) * 8 / seconds, bitrate, bitrate * 0.05) << bitrate;
    }
}

// Slot 1 does not open the encoder, and neither does an Open it cannot honour: such an encoder
// emits nothing and describes no stream.
TEST_F(LibfaacCodec, EncoderNotOpenedEmitsNothing) {
    struct Case {
        const char* what;
        bool open;
        CodecParams params;
    } cases[] = {
        {"rate control only", false, AudioParams()},
        {"unknown rate", true, AudioParams(128000, 12345)},
        {"no channels", true, AudioParams(128000, 44100, 0)},
    };
    const std::vector<uint8_t> pcm(kBlockBytes, 0x11);
    for (Case& c : cases) {
        g_units.clear();
        CLibfaacCodec codec;
        EXPECT_EQ(codec.OpenWithRateControl(&c.params, 3, 1), 0) << c.what;
        if (c.open) {
            EXPECT_LT(codec.Open(&c.params), 0) << c.what;
        }
        for (int b = 0; b < 5; ++b) {
            EncodeBlock(codec, c.params, pcm, uint32_t(b * 40));
        }
        EXPECT_TRUE(g_units.empty()) << c.what;
        uint8_t* config = nullptr;
        int length = -1;
        EXPECT_EQ(codec.GetAudioConfig(&config, &length), 0);
        EXPECT_EQ(length, 0) << c.what;
        EXPECT_EQ(codec.Close(&c.params), 0);
    }
}
