// The hardware-pair AAC encoder and its Media SDK style audio layer: decoder configuration,
// framing and times, statuses, and what FFmpeg's decoder makes of the units.
#include "codec/intel_aac_codec.h"
#include "codec/libfaac_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tone_level.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 44100 Hz for 40 ms is 1764 stereo samples of 4 bytes. That is not a multiple of kFrameBytes
// (7056 = 4096 + 2960), so blocks straddle encoder frames and leave a remainder to buffer.
constexpr int kBlockBytes = 7056;  // 40 ms of 44100 Hz stereo
constexpr int kFrameBytes = 4096;  // 1024 stereo samples

struct Unit {
    // This copy keeps the data pointer the callback saw. Read the payload from bytes, which owns
    // its own copy.
    EncodedUnit fields;
    Bytes bytes;
};

struct Received {
    std::vector<Unit> units;
    bool wellFormed = true;  // every call had kind 17, a matching size and reserved 0
};

// userData is the Received that AudioParams stored in the parameters.
void Collect(int kind, void* userData, int size, int reserved, EncodedUnit* unit) {
    auto* received = static_cast<Received*>(userData);
    // The flag is only ever ANDed, so one malformed call leaves it false for the rest of the test.
    received->wellFormed =
        received->wellFormed && kind == kEncodedAudio && size == unit->size && reserved == 0;
    received->units.push_back({*unit, Bytes(unit->data, unit->data + unit->size)});
}

// The parameters keep a pointer to received, which therefore has to outlive the codec's last
// callback. Close emits units too, so the tests declare received before the codec.
CodecParams AudioParams(Received& received, int bitrate = 128000, int sampleRate = 44100,
                        int channels = 2) {
    CodecParams params;
    params.bitrate = bitrate;
    params.sampleRate = sampleRate;
    params.channels = channels;
    params.callback = Collect;
    params.callbackUserData = &received;
    return params;
}

// Interleaved stereo s16 frames from `firstFrame`, the same in both channels.
template <typename Signal>
Bytes Pcm(int64_t firstFrame, int bytes, Signal signal) {
    // The vector starts zeroed, and the loop fills whole 4-byte stereo frames. A byte count that
    // is not a multiple of 4 would end in zero bytes.
    Bytes pcm(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes / 4; ++i) {
        // The signal has to stay within -1 to 1, or the scaled value no longer fits 16 bits. An
        // amplitude of 0.3 peaks at 9830.
        int16_t v = int16_t(std::lround(signal(firstFrame + i) * 32767));
        std::memcpy(&pcm[size_t(i) * 4], &v, 2);
        std::memcpy(&pcm[size_t(i) * 4 + 2], &v, 2);
    }
    return pcm;
}

// The phase comes from the absolute frame number, so a tone cut into blocks of any size continues
// without a jump, provided the caller passes the right first frame.
double Tone(int64_t frame, double frequency, double amplitude) {
    return amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / 44100.0);
}

// The input pointer refers to the caller's vector, so the input fields are set afresh for every
// block. A status of 0 is expected even from a codec whose encoder was never opened.
void EncodeBlock(CBaseCodec& codec, CodecParams& params, const Bytes& pcm, uint32_t timestamp) {
    params.inputData = pcm.data();
    params.inputLength = int(pcm.size());
    params.audioTimestamp = timestamp;
    EXPECT_EQ(codec.Encode(&params), 0);
}

// Decodes raw frames as an MP4 or FLV reader does, with the AudioSpecificConfig as the stream's
// decoder configuration; interleaved s16.
struct Decoded {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> pcm;
};

// Each unit goes in as one packet and whatever is ready comes out before the next, then a flush
// collects the rest. Raw units carry no header of their own, so rate and channel count reach the
// decoder through the extradata, which must be set before avcodec_open2.
Decoded DecodeUnits(const std::vector<Unit>& units, const uint8_t* config, int configLength) {
    Decoded decoded;
    const AVCodec* aac = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* context = avcodec_alloc_context3(aac);
    // The context takes ownership, and avcodec_free_context releases this buffer, so it must come
    // from FFmpeg's allocator. The zeroed padding is there because FFmpeg's bit readers may read
    // past the end of the data.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(configLength) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config, size_t(configLength));
    context->extradata_size = configLength;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    EXPECT_GE(avcodec_open2(context, aac, nullptr), 0);
    // Runs until the decoder reports that it needs more input or, after the flush, that the stream
    // has ended. One packet need not yield exactly one frame.
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            decoded.sampleRate = frame->sample_rate;
            decoded.channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < decoded.channels; ++c) {
                    // FLTP is planar, one float array per channel, while the result is
                    // interleaved. Hence the sample loop outside and the channel loop inside.
                    const float x = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                    // A lossy decoder can overshoot full scale. Without the clamp, 1.1 would
                    // become 36044 and wrap to -29492 in 16 bits.
                    decoded.pcm.push_back(int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
                }
            }
        }
    };
    for (const Unit& unit : units) {
        EXPECT_GE(av_new_packet(packet, int(unit.bytes.size())), 0);
        std::memcpy(packet->data, unit.bytes.data(), unit.bytes.size());
        EXPECT_GE(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        receive();
    }
    // A null packet switches the decoder to draining, so the frames it still holds come out of the
    // last receive.
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return decoded;
}

// Returns a copy, so the result stays usable after the codec is closed or gone. The call is
// expected to succeed even when there is no stream to describe, and that case comes back as an
// empty vector.
Bytes Config(CBaseCodec& codec) {
    uint8_t* config = nullptr;
    int length = -1;
    EXPECT_EQ(codec.GetAudioConfig(&config, &length), 0);
    return length > 0 ? Bytes(config, config + length) : Bytes{};
}

}  // namespace

// The pairs one apart pin each switch between indexes. The switch lies below the arithmetic
// middle: 92017 is closer to 88200 than to 96000, yet gives index 0. Rates under the last switch,
// down to 0, give index 11.
TEST(AacLcConfig, NearestRateIndexAndConfigBytes) {
    struct Case {
        int rate;
        int index;
    } indexes[] = {{192000, 0}, {96000, 0},  {92017, 0}, {92016, 1}, {88200, 1}, {75132, 1},
                   {75131, 2},  {64000, 2},  {55426, 2}, {55425, 3}, {48000, 3}, {46009, 3},
                   {46008, 4},  {44100, 4},  {37566, 4}, {32000, 5}, {27713, 5}, {24000, 6},
                   {23004, 6},  {22050, 7},  {18783, 7}, {16000, 8}, {13856, 8}, {12000, 9},
                   {11502, 9},  {11025, 10}, {9391, 10}, {9390, 11}, {8000, 11}, {0, 11}};
    for (const Case& c : indexes) {
        EXPECT_EQ(NearestSamplingIndex(c.rate), c.index) << c.rate;
    }
    // The two bytes pack 5 bits of object type (2 for AAC LC), 4 of rate index, 4 of channel count
    // and 3 zero bits. For 44100 Hz stereo that is 00010 0100 0010 000, or 0x12 0x10.
    struct Config {
        int rate, channels;
        std::array<uint8_t, 2> bytes;
    } configs[] = {
        {44100, 2, {0x12, 0x10}}, {48000, 2, {0x11, 0x90}},
        {22050, 1, {0x13, 0x88}}, {96000, 2, {0x10, 0x10}},
        {8000, 2, {0x15, 0x90}},  {44100, 32, {0x12, 0x00}}};  // channels * 8 wraps at a byte
    for (const Config& c : configs) {
        EXPECT_EQ(MakeAacLcConfig(c.rate, c.channels), c.bytes) << c.rate << "/" << c.channels;
    }
}

TEST(IntelAACCodec, DescribesItsStream) {
    struct Case {
        int rate, channels;
        Bytes config;
        int duration;  // ms of one frame
    } cases[] = {{44100, 2, {0x12, 0x10}, 23},
                 {48000, 2, {0x11, 0x90}, 21},
                 {22050, 1, {0x13, 0x88}, 23},
                 {96000, 2, {0x10, 0x10}, 10}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.rate) + "/" + std::to_string(c.channels);
        Received received;
        CIntelAACCodec codec;
        CodecParams params = AudioParams(received, 64000, c.rate, c.channels);
        EXPECT_TRUE(Config(codec).empty()) << what;
        ASSERT_EQ(codec.Open(&params), 0) << what;
        EXPECT_EQ(Config(codec), c.config) << what;
        // Four frames of 1024 samples, at 2 bytes per sample and channel. That is enough to get
        // past the encoder's two-frame delay for either channel count.
        const Bytes silence(size_t(c.channels) * 2 * 1024 * 4, 0);
        EncodeBlock(codec, params, silence, 0);
        // Four frames in give two units out. The assertion stops the test here because the next
        // line indexes the first unit.
        ASSERT_EQ(received.units.size(), 2u) << what;
        EXPECT_EQ(received.units[0].fields.duration, c.duration) << what;
        EXPECT_EQ(codec.Close(&params), 0) << what;
        // The configuration has to survive Close, so a file writer can still ask for it when it
        // finishes.
        EXPECT_EQ(Config(codec), c.config) << what;

        // What the configuration says is what the frames are.
        const Bytes config = c.config;
        const Decoded decoded = DecodeUnits(received.units, config.data(), int(config.size()));
        EXPECT_EQ(decoded.sampleRate, c.rate) << what;
        EXPECT_EQ(decoded.channels, c.channels) << what;
    }
}

// 4096-byte frames cut from the caller's blocks, each timed from the caller's timestamp minus
// what was buffered. A unit comes out two frames (2048 samples, 46 ms) after the audio it carries
// begins: one frame the encoder holds back, one of its priming. It carries the time of that
// audio; the unit of priming alone is not emitted. Close emits the rest: the part frame, then
// the frames the encoder still holds.
TEST(IntelAACCodec, StampsEachUnitWithTheTimeOfTheAudioItCarries) {
    Received received;
    CIntelAACCodec codec;
    CodecParams params = AudioParams(received);
    ASSERT_EQ(codec.Open(&params), 0);
    // Sizes are chosen to leave different remainders. After 1000 bytes wait, 7056 more make 8056:
    // one frame and 3960 left. The next 7056 make 11016: two frames and 2824 left. Then 1272
    // completes a frame exactly, leaving nothing. The unit count trails the frame count by two
    // throughout.
    struct Call {
        int bytes;
        uint32_t timestamp;
        size_t unitsAfter;
    } calls[] = {{8192, 0, 0},   {1000, 100, 0}, {kBlockBytes, 200, 1}, {kBlockBytes, 300, 3},
                 {1272, 400, 4}, {2000, 500, 4}, {kBlockBytes, 600, 6}};
    int64_t frame = 0;
    for (const Call& call : calls) {
        EncodeBlock(codec, params,
                    Pcm(frame, call.bytes, [](int64_t i) { return Tone(i, 440, 0.3); }),
                    call.timestamp);
        // Counts stereo samples, so the tone runs on unbroken although the timestamps do not match
        // the amount of audio.
        frame += call.bytes / 4;
        EXPECT_EQ(received.units.size(), call.unitsAfter) << "after " << call.timestamp;
    }
    EXPECT_EQ(codec.Close(&params), 0);
    // 200 - 1000 * 250 / 44100; 300 - 3960 * 250 / 44100 and 23 later; 400 - 2824 * 250 / 44100;
    // 600 - 2000 * 250 / 44100 and 23 later; the part frame of 864 bytes 23 after that.
    const std::vector<int64_t> frameTimes = {0, 23, 195, 278, 301, 384, 589, 612, 635};
    constexpr int64_t kDelayMs = 46;  // 2048 * 1000 / 44100, rounded
    std::vector<int64_t> unitTimes;
    // The unit released by frame n is stamped with that frame's time less the delay, so the first
    // two frames release nothing. The first unit gets 195 - 46 = 149: the irregular timestamps of
    // this test show through.
    for (size_t n = 2; n < frameTimes.size(); ++n) {
        unitTimes.push_back(frameTimes[n] - kDelayMs);
    }
    // Every frame passed in comes out: the two held last follow at their own times.
    unitTimes.insert(unitTimes.end(), {frameTimes.back() - 23, frameTimes.back()});
    // Nine frames went in, the part frame included, and nine units come out: seven released by a
    // later frame and two from the final drain, ending at 589, 612 and 635.
    ASSERT_EQ(received.units.size(), unitTimes.size());
    EXPECT_TRUE(received.wellFormed);
    for (size_t i = 0; i < received.units.size(); ++i) {
        const EncodedUnit& unit = received.units[i].fields;
        const Bytes& bytes = received.units[i].bytes;
        EXPECT_EQ(unit.mediaKind, kMediaAudio);
        EXPECT_EQ(unit.duration, 23);
        EXPECT_EQ(unit.headerLength, 0);
        EXPECT_EQ(unit.frameType, 0);
        EXPECT_EQ(unit.pts, unitTimes[i]) << "unit " << i;
        EXPECT_EQ(unit.dts, unit.pts);
        // Guards the two byte reads below, which would otherwise run past an empty unit.
        ASSERT_GT(bytes.size(), 2u);
        // A raw frame, not an ADTS one: no 12-bit sync word in front.
        EXPECT_FALSE(bytes[0] == 0xFF && (bytes[1] & 0xF0) == 0xF0) << "unit " << i;
    }
}

// What the live context writes to the MP4 file and sends over RTMP decodes as the tone it was.
TEST(IntelAACCodec, UnitsDecodeAsTheTone) {
    Received received;
    CIntelAACCodec codec;
    CodecParams params = AudioParams(received);
    ASSERT_EQ(codec.Open(&params), 0);
    const int blocks = 100;  // 4 s
    for (int b = 0; b < blocks; ++b) {
        EncodeBlock(codec, params,
                    Pcm(int64_t(b) * kBlockBytes / 4, kBlockBytes,
                        [](int64_t i) { return Tone(i, 1000, 0.5); }),
                    uint32_t(b * 40));
    }
    const Bytes config = Config(codec);
    codec.Close(&params);
    // Every frame, the last part one too.
    ASSERT_EQ(received.units.size(), size_t(blocks * kBlockBytes / kFrameBytes + 1));

    const Decoded decoded = DecodeUnits(received.units, config.data(), int(config.size()));
    ASSERT_EQ(decoded.channels, 2);
    // pcm holds two values per stereo sample, hence the division. The measurement below needs the
    // stream to reach well past its window.
    ASSERT_GE(decoded.pcm.size() / 2, size_t(3 * 44100));
    for (int channel = 0; channel < 2; ++channel) {
        // One second, a whole number of cycles, well inside the stream.
        ToneLevel level = MeasureTone(decoded.pcm, 2, channel, 44100, 44100, 1000, 44100);
        EXPECT_NEAR(level.amplitude, 0.5, 0.01) << "channel " << channel;
        EXPECT_LT(level.residual, 0.01) << "channel " << channel;
    }
}

// Both pairs: a sound that starts 1000 ms after the broadcast start is heard at 1000 ms by a
// player that places each decoded frame at its unit's time.
TEST(AacTiming, SoundIsHeardAtTheTimeItWasStamped) {
    // Cases hold a factory rather than a codec, so each run starts with a fresh instance behind
    // the common base class.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CBaseCodec>()> make;
    } cases[] = {{"software", [] { return std::make_unique<CLibfaacCodec>(); }},
                 {"hardware", [] { return std::make_unique<CIntelAACCodec>(); }}};
    constexpr int64_t kOnsetFrame = 44100;
    // The onset is the first sample of block 25 (25 * 1764 = 44100), which is stamped 25 * 40 =
    // 1000 ms. The sine is at zero there, so the tone starts without a click.
    auto signal = [](int64_t i) { return i < kOnsetFrame ? 0.0 : Tone(i, 1000, 0.5); };
    for (const Case& c : cases) {
        Received received;
        std::unique_ptr<CBaseCodec> codec = c.make();
        CodecParams params = AudioParams(received);
        ASSERT_EQ(codec->Open(&params), 0) << c.what;
        for (int b = 0; b < 50; ++b) {
            EncodeBlock(*codec, params, Pcm(int64_t(b) * kBlockBytes / 4, kBlockBytes, signal),
                        uint32_t(b * 40));
        }
        const Bytes config = Config(*codec);
        codec->Close(&params);
        const Decoded decoded = DecodeUnits(received.units, config.data(), int(config.size()));
        // The search below maps a sample to its unit by dividing by 1024, which is valid only if
        // every unit decoded to exactly 1024 stereo samples.
        ASSERT_EQ(decoded.pcm.size(), received.units.size() * 1024 * 2) << c.what;
        size_t heard = 0;
        // The threshold is a quarter of full scale, half the tone's peak, so faint coding noise
        // ahead of the onset is not taken for the sound. The sine reaches it in about 0.08 ms, far
        // inside the 3 ms tolerance. The first channel alone is searched.
        while (heard * 2 < decoded.pcm.size() && std::abs(decoded.pcm[heard * 2]) < 8192) {
            ++heard;
        }
        ASSERT_LT(heard * 2, decoded.pcm.size()) << c.what;
        // For example, sample 46000 would lie in unit 44 at offset 944, so it is heard 21.4 ms
        // after that unit's pts.
        const EncodedUnit& unit = received.units[heard / 1024].fields;
        const double heardMs = double(unit.pts) + double(heard % 1024) * 1000 / 44100;
        EXPECT_NEAR(heardMs, 1000, 3) << c.what;
    }
}

// The bit rate asked for is the stream's, shared by its channels.
TEST(IntelAACCodec, KeepsToTheBitRate) {
    for (int bitrate : {64000, 128000}) {
        Received received;
        CIntelAACCodec codec;
        CodecParams params = AudioParams(received, bitrate);
        ASSERT_EQ(codec.Open(&params), 0);
        // A fixed seed keeps the input the same from run to run. Noise is hard to compress, so the
        // encoder has reason to spend its whole budget, which a plain tone might not need.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-0.3, 0.3);
        for (int b = 0; b < 100; ++b) {
            EncodeBlock(codec, params, Pcm(0, kBlockBytes, [&](int64_t) { return noise(random); }),
                        uint32_t(b * 40));
        }
        codec.Close(&params);
        size_t bytes = 0;
        for (const Unit& unit : received.units) {
            bytes += unit.bytes.size();
        }
        // Time is taken from the units that came out, not from the input, so the padded last frame
        // and the encoder's delay do not skew the rate.
        const double seconds = double(received.units.size()) * 1024 / 44100;
        // The tolerance scales with the target: 3200 bit/s either way at 64000, 6400 at 128000.
        EXPECT_NEAR(double(bytes) * 8 / seconds, bitrate, bitrate * 0.05) << bitrate;
    }
}

// Slot 1 does not open the encoder, and neither does an Open whose parameters the encoder
// refuses: such an encoder emits nothing and describes no stream.
TEST(IntelAACCodec, EncoderNotOpenedEmitsNothing) {
    // A false open stops after the rate control call. The 12345 Hz case shows that Open refuses an
    // unlisted rate, although NearestSamplingIndex would map it to index 9.
    struct Case {
        const char* what;
        bool open;
        int bitrate, rate, channels;
    } cases[] = {
        {"rate control only", false, 128000, 44100, 2},
        {"unknown rate", true, 128000, 12345, 2},
        {"no channels", true, 128000, 44100, 0},
        {"three channels", true, 128000, 44100, 3},
        {"no bit rate", true, 0, 44100, 2},
    };
    const Bytes pcm(kBlockBytes, 0x11);
    for (const Case& c : cases) {
        Received received;
        CIntelAACCodec codec;
        CodecParams params = AudioParams(received, c.bitrate, c.rate, c.channels);
        // Succeeds for every row, including those whose parameters Open refuses afterwards.
        EXPECT_EQ(codec.OpenWithRateControl(&params, 3, 1), 0) << c.what;
        if (c.open) {
            EXPECT_EQ(codec.Open(&params), MFX_ERR_UNSUPPORTED) << c.what;
        }
        // Five blocks are 35280 bytes, or eight whole frames. An open encoder would have released
        // six units by now, so an empty list cannot be put down to the delay.
        for (int b = 0; b < 5; ++b) {
            EncodeBlock(codec, params, pcm, uint32_t(b * 40));
        }
        EXPECT_TRUE(received.units.empty()) << c.what;
        EXPECT_TRUE(Config(codec).empty()) << c.what;
        EXPECT_EQ(codec.Close(&params), 0) << c.what;
    }
}

// The low bit of the second byte set means no CRC, so 0xf1 gives 7, while 0xf0 gives 9 for the two
// CRC bytes that follow. 0xf9 differs in the MPEG version bit, which does not affect the length. A
// result of 0 means the data does not start with an ADTS header.
TEST(IntelAACCodec, AdtsHeaderLengthFromItsProtectionBit) {
    struct Case {
        const char* what;
        Bytes header;
        int length;
    } cases[] = {
        {"MPEG-4, no CRC", {0xff, 0xf1, 0x50, 0x80, 0x2e, 0x7f, 0xfc}, 7},
        {"MPEG-4 with CRC", {0xff, 0xf0, 0x50, 0x80, 0x2e, 0x7f, 0xfc, 0x12, 0x34}, 9},
        {"MPEG-2, no CRC", {0xff, 0xf9, 0x50, 0x80, 0x2e, 0x7f, 0xfc}, 7},
        {"layer bits set", {0xff, 0xf3, 0x50, 0x80, 0x2e, 0x7f, 0xfc}, 0},
        {"no sync word", {0x21, 0x10, 0x05, 0x00, 0x00, 0x00, 0x00}, 0},
        {"shorter than a header", {0xff, 0xf1, 0x50, 0x80, 0x2e}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AdtsHeaderLength(c.header.data(), uint32_t(c.header.size())), c.length) << c.what;
    }
}

// The audio flag is required along with a software or automatic choice. Versions 1.8 and 1.13 are
// accepted, and major version 2 is refused.
TEST(MfxAudio, SessionTakesSoftwareAudioOnly) {
    struct Case {
        mfxIMPL impl;
        mfxU16 major, minor;
        mfxStatus status;
    } cases[] = {
        {MFX_IMPL_AUDIO | MFX_IMPL_SOFTWARE, 1, 13, MFX_ERR_NONE},
        {MFX_IMPL_AUDIO | MFX_IMPL_AUTO_ANY, 1, 8, MFX_ERR_NONE},
        {MFX_IMPL_SOFTWARE, 1, 13, MFX_ERR_UNSUPPORTED},
        {MFX_IMPL_AUDIO | MFX_IMPL_HARDWARE, 1, 13, MFX_ERR_UNSUPPORTED},
        {MFX_IMPL_AUDIO | MFX_IMPL_SOFTWARE, 2, 0, MFX_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        CMfxAudioSession session;
        mfxVersion version{};
        version.Major = c.major;
        version.Minor = c.minor;
        EXPECT_EQ(session.Init(c.impl, &version), c.status) << std::hex << c.impl;
    }
}

// Statuses of the encoder calls, the suggested sizes, and the times its frames carry.
TEST(MfxAudio, EncoderStatusesSizesAndTimes) {
    CMfxAudioSession session;
    CMfxAudioEncode encoder(session);
    mfxAudioParam params{};
    params.mfx.CodecId = MFX_CODEC_AAC;
    params.mfx.CodecProfile = MFX_PROFILE_AAC_LC;
    params.mfx.Bitrate = 128000;
    params.mfx.SampleFrequency = 44100;
    params.mfx.NumChannel = 2;
    params.mfx.BitPerSample = 16;
    params.mfx.OutputFormat = MFX_AUDIO_AAC_ADTS;
    params.mfx.StereoMode = MFX_AUDIO_AAC_LR_STEREO;
    // The encoder was built on a session that is not initialised yet. The same encoder object
    // works once the session is, so it need not be rebuilt.
    EXPECT_EQ(encoder.Query(&params, &params), MFX_ERR_INVALID_HANDLE);

    mfxVersion version{};
    version.Major = 1;
    version.Minor = 13;
    ASSERT_EQ(session.Init(MFX_IMPL_AUDIO | MFX_IMPL_SOFTWARE, &version), MFX_ERR_NONE);
    // Differs from the accepted parameters in the output format alone, which pins the refusal on
    // raw output. The units of CIntelAACCodec are raw, whereas this layer produces ADTS.
    mfxAudioParam raw = params;
    raw.mfx.OutputFormat = MFX_AUDIO_AAC_RAW;
    mfxAudioParam out{};
    EXPECT_EQ(encoder.Query(&raw, &out), MFX_ERR_UNSUPPORTED);
    EXPECT_EQ(encoder.Query(&params, &out), MFX_ERR_NONE);
    EXPECT_EQ(out.mfx.SampleFrequency, 44100u);
    mfxAudioAllocRequest request{};
    ASSERT_EQ(encoder.QueryIOSurf(&params, &request), MFX_ERR_NONE);
    EXPECT_EQ(request.SuggestedInputSize, uint32_t(kFrameBytes));
    // Room for the 7-byte ADTS header and 768 bytes for each of the two channels, 1543 in all.
    EXPECT_EQ(request.SuggestedOutputSize, 7u + 2 * 768);

    Bytes input = Pcm(0, kFrameBytes, [](int64_t i) { return Tone(i, 440, 0.3); });
    mfxAudioFrame frame{};
    frame.Data = input.data();
    frame.DataLength = kFrameBytes;
    frame.MaxLength = kFrameBytes;
    Bytes output(request.SuggestedOutputSize);
    mfxBitstream bitstream{};
    bitstream.Data = output.data();
    bitstream.MaxLength = uint32_t(output.size());
    mfxSyncPoint sync = nullptr;
    // The session is ready and Query has succeeded, but encoding still requires the encoder's own
    // Init.
    EXPECT_EQ(encoder.EncodeFrameAsync(&frame, &bitstream, &sync), MFX_ERR_NOT_INITIALIZED);
    ASSERT_EQ(encoder.Init(&params), MFX_ERR_NONE);

    // Frames carry the time of their audio, 46 ms (4140 at 90 kHz) before the frame passed in;
    // the first, the encoder's priming alone, is held back. A drain gives the frames still held.
    struct Step {
        const char* what;
        bool drain;
        uint64_t inputTime;
        uint32_t capacity;
        mfxStatus status;
        uint64_t outputTime;
    } steps[] = {
        {"delay fills", false, 0, 0, MFX_ERR_MORE_DATA, 0},
        {"priming held back", false, 2070, 0, MFX_ERR_MORE_DATA, 0},
        {"no room", false, 4140, 100, MFX_ERR_NOT_ENOUGH_BUFFER, 0},
        {"first frame out", false, 4140, 0, MFX_ERR_NONE, 0},
        {"second frame out", false, 6210, 0, MFX_ERR_NONE, 2070},
        {"drain, no room", true, 0, 100, MFX_ERR_NOT_ENOUGH_BUFFER, 0},
        {"drain, third frame", true, 0, 0, MFX_ERR_NONE, 4140},
        {"drain, fourth frame", true, 0, 0, MFX_ERR_NONE, 6210},
        {"drained", true, 0, 0, MFX_ERR_MORE_DATA, 0},
    };
    for (const Step& s : steps) {
        frame.TimeStamp = s.inputTime;
        bitstream.MaxLength = s.capacity != 0 ? s.capacity : uint32_t(output.size());
        // Reset so that the frame lands at the start of output, where the header is parsed below,
        // and so that a zero length after a failed call means nothing was written.
        bitstream.DataLength = 0;
        // Cleared so that a null afterwards shows this call issued no sync point, rather than
        // leaving the previous step's in place.
        sync = nullptr;
        EXPECT_EQ(encoder.EncodeFrameAsync(s.drain ? nullptr : &frame, &bitstream, &sync), s.status)
            << s.what;
        if (s.status != MFX_ERR_NONE) {
            EXPECT_EQ(sync, nullptr) << s.what;
            EXPECT_EQ(bitstream.DataLength, 0u) << s.what;
            continue;
        }
        // The output is inspected after the sync point completes, as the asynchronous call pattern
        // requires.
        EXPECT_EQ(session.SyncOperation(sync, 6000), MFX_ERR_NONE) << s.what;
        EXPECT_EQ(bitstream.TimeStamp, s.outputTime) << s.what;
        // One ADTS frame whose length field covers all of it.
        ASSERT_GE(bitstream.DataLength, 7u) << s.what;
        EXPECT_EQ(AdtsHeaderLength(output.data(), bitstream.DataLength), 7) << s.what;
        // The ADTS frame length is 13 bits spread over three bytes: the low 2 bits of byte 3, all
        // of byte 4 and the top 3 of byte 5. Bytes 0x80 0x2e 0x7f give 0 + 368 + 3 = 371. The
        // header counts towards the length.
        const uint32_t frameLength =
            uint32_t(output[3] & 3) << 11 | uint32_t(output[4]) << 3 | output[5] >> 5;
        EXPECT_EQ(frameLength, bitstream.DataLength) << s.what;
    }
    EXPECT_EQ(session.SyncOperation(nullptr, 6000), MFX_ERR_NULL_PTR);
    // The encoder is closed before the session it was built on.
    EXPECT_EQ(encoder.Close(), MFX_ERR_NONE);
    EXPECT_EQ(session.Close(), MFX_ERR_NONE);
}
