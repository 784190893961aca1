// The shared encoder behaviours: base operations, video unit emission and audio input framing.
#include "codec/base_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/audio_framer.h"

namespace {
// One callback invocation as Collect saw it. The size argument is kept beside the copied unit so
// that a test can check that the two agree.
struct Emitted {
    int kind;
    int size;
    EncodedUnit unit;
};
// Shared by Collect and the tests, and not emptied between tests, so a test that reads it has to
// clear it first.
std::vector<Emitted> g_emitted;
void Collect(int kind, void*, int size, int reserved, EncodedUnit* unit) {
    EXPECT_EQ(reserved, 0);
    g_emitted.push_back({kind, size, *unit});
}

// Hands a whole coded picture to the emission rule, as an encoder does.
class PictureCodec : public CBaseCodec {
  public:
    // The order matters: the unit is reset, then the picture's times and frame type are set once,
    // and each NAL emitted afterwards is expected to carry them.
    void EmitPicture(const CodecParams& params, const std::vector<std::vector<uint8_t>>& nals,
                     int64_t pts, int64_t dts, int frameType) {
        ResetUnit(kMediaVideo);
        BeginVideoPicture(pts, dts, frameType);
        for (const auto& nal : nals) {
            EmitVideoNal(params, nal.data(), int(nal.size()));
        }
    }
};
}  // namespace

TEST(BaseCodec, BaseOperationsDoNothingAndLeaveOutputsAlone) {
    CBaseCodec codec;
    CodecParams params;
    uint8_t marker = 0;
    // Pointing at a real byte rather than null makes any overwrite of the output pointers visible,
    // even one that stores null.
    uint8_t* sps = &marker;
    uint8_t* pps = &marker;
    int spsLength = 7, ppsLength = 9, configLength = 5;
    EXPECT_EQ(codec.OpenWithRateControl(&params, 3, 1), 0);
    EXPECT_EQ(codec.Open(&params), 0);
    EXPECT_EQ(codec.Encode(&params), 0);
    EXPECT_EQ(codec.GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength), 0);
    EXPECT_EQ(codec.GetAudioConfig(&sps, &configLength), 0);
    EXPECT_EQ(codec.Close(&params), 0);
    EXPECT_EQ(sps, &marker);
    EXPECT_EQ(pps, &marker);
    // The starting values 7, 9 and 5 add up to 21, so a change to any one length shows in the sum.
    EXPECT_EQ(spsLength + ppsLength + configLength, 21);
}

// In H.264 the low five bits of the byte after the start code give the NAL type: 0x65 is 5 and
// 0x41 is 1, both slices, while 0x09, 0x67, 0x68 and 0x06 are not. Eight NALs go in and three
// units come out.
TEST(BaseCodec, OnlySlicesAreEmittedEachWithThePictureTimes) {
    g_emitted.clear();
    CodecParams params;
    params.callback = Collect;
    PictureCodec codec;
    codec.EmitPicture(params,
                      {
                          {0, 0, 0, 1, 0x09, 0xf0},        // access unit delimiter
                          {0, 0, 0, 1, 0x67, 0x64, 0x00},  // SPS
                          {0, 0, 0, 1, 0x68, 0xeb},        // PPS
                          {0, 0, 1, 0x06, 0x05},           // SEI
                          {0, 0, 0, 1, 0x65, 0x88, 0x80},  // IDR slice
                          {0, 0, 1, 0x65, 0x88},           // second IDR slice, 3-byte start code
                          {0, 0, 1},                       // start code alone
                      },
                      120, 80, 1);
    // New times and a new frame type show that nothing from the first picture carries over.
    codec.EmitPicture(params, {{0, 0, 0, 1, 0x41, 0x9a}}, 160, 120, 2);
    // Has to stop the test on a mismatch, because the loop below indexes three elements.
    ASSERT_EQ(g_emitted.size(), 3u);
    struct Expect {
        int size, header, frameType;
        int64_t pts, dts;
    } expected[] = {{7, 4, 1, 120, 80}, {5, 3, 1, 120, 80}, {6, 4, 2, 160, 120}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_emitted[i].kind, kEncodedVideo);
        EXPECT_EQ(g_emitted[i].size, expected[i].size);
        EXPECT_EQ(g_emitted[i].unit.size, expected[i].size);
        EXPECT_EQ(g_emitted[i].unit.headerLength, expected[i].header);
        EXPECT_EQ(g_emitted[i].unit.frameType, expected[i].frameType);
        EXPECT_EQ(g_emitted[i].unit.pts, expected[i].pts);
        EXPECT_EQ(g_emitted[i].unit.dts, expected[i].dts);
        EXPECT_EQ(g_emitted[i].unit.mediaKind, kMediaVideo);
    }
}

TEST(AudioInputFramer, FramesAndTimesFromTheCallersTimestamp) {
    // 40 ms blocks of 44100 Hz stereo are 7056 bytes; the encoder frame is 4096 bytes (23 ms).
    CAudioInputFramer framer;
    // Stereo 16-bit frames take 4 bytes, so bytes * 1000 / (44100 * 4) reduces to bytes * 250 /
    // 44100 ms; 4096 bytes give 23 after truncation.
    framer.Open(4096, 44100, 4096 * 250 / 44100);
    struct Call {
        int length;
        uint32_t timestamp;
        std::vector<int64_t> frameTimes;
        int bufferedAfter;
    } calls[] = {
        {7056, 0, {0}, 2960},
        {7056, 40, {40 - 2960 * 250 / 44100, 40 - 2960 * 250 / 44100 + 23}, 1824},
        {1000, 80, {}, 2824},
        {0, 90, {}, 2824},
        {1272, 90, {90 - 2824 * 250 / 44100}, 0},
        {8192, 200, {200, 223}, 0},
    };
    std::vector<uint8_t> input(8192);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = uint8_t(i);
    }
    for (const auto& call : calls) {
        std::vector<int64_t> times;
        // The timestamp belongs to the first byte pushed, so a frame that starts in buffered bytes
        // is dated earlier. In the second call 2960 bytes are waiting, worth 16 ms: the frames get
        // 24 and 47, and 10016 - 8192 leaves 1824 bytes.
        framer.Push(input.data(), call.length, call.timestamp,
                    [&](const uint8_t*, int64_t t) { times.push_back(t); });
        EXPECT_EQ(times, call.frameTimes) << "at " << call.timestamp;
        EXPECT_EQ(framer.Buffered(), call.bufferedAfter) << "at " << call.timestamp;
    }
}

TEST(AudioInputFramer, FrameBytesArriveInOrderAcrossCalls) {
    CAudioInputFramer framer;
    framer.Open(8, 44100, 0);
    std::vector<uint8_t> seen;
    auto collect = [&](const uint8_t* frame, int64_t) {
        seen.insert(seen.end(), frame, frame + 8);
    };
    std::vector<uint8_t> input(20);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = uint8_t(i);
    }
    // Five bytes are less than one 8-byte frame, so the first frame has to join them with three
    // from the next push.
    framer.Push(input.data(), 5, 0, collect);
    framer.Push(input.data() + 5, 15, 0, collect);
    // Of the 20 bytes, two whole frames are delivered and the last four stay undelivered.
    ASSERT_EQ(seen.size(), 16u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i);
    }
}
