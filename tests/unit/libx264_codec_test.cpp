// The software H.264 encoder: its library parameters, its units, and their stream decoded by
// ffmpeg.
#include "codec/libx264_codec.h"

#include "../support/run_command.h"
#include "video_units.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/image_ops.h"

// Encodes generated pictures and checks the outcome at three depths: the library parameters, the
// units handed to the callback, and the stream as ffprobe and ffmpeg read it. Encode does the
// driving for most tests: it opens a codec, copies the parameter sets, feeds the pictures and
// closes, while Collect gathers the units in the Received object passed as user data. Totals are
// only complete after Close, because the library holds pictures back until then. The decoding test
// works in a temporary folder that its fixture makes and removes.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrameRate = 25;
constexpr int kKeyInterval = 3 * kFrameRate;
// 160 pictures, two whole key intervals of 75 and ten more, so the limit on the interval is put to
// the test more than once.
constexpr int kPictures = 2 * kKeyInterval + 10;
constexpr uint32_t kPictureMs = 40;

using namespace video_units;

// Skips the start code and takes the low five bits of the NAL header byte: 0x65 gives 5, a slice
// of an IDR picture, and 0x41 gives 1, a slice of another picture. The unit must hold at least one
// byte after its start code.
int NalType(const Unit& unit) {
    return unit.bytes[unit.headerLength] & 0x1f;
}

// Four flat quadrants (red, green / blue, white) and a black square moving along the middle.
const std::array<uint8_t, 3> kQuadrantsBgr[4] = {
    {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};

Bytes PatternBgrx(int index) {
    const int step = kWidth * 4;
    Bytes bgrx(size_t(step) * kHeight);
    for (int q = 0; q < 4; ++q) {
        const auto& c = kQuadrantsBgr[q];
        // q / 2 picks the row of quadrants and q % 2 the column. For q = 3 the corner lies 60 rows
        // down and 80 pixels in, at byte 60 * 640 + 320 = 38720.
        uint8_t* corner = bgrx.data() + (q / 2) * (kHeight / 2) * step + (q % 2) * (kWidth / 2) * 4;
        FillBgrx(c[0], c[1], c[2], corner, step, kWidth / 2, kHeight / 2);
    }
    const int square = 16;
    // The square covers rows 52 to 67. Its left edge moves two pixels a picture and wraps at 144,
    // so it is 142 at most and the right edge stays inside the 160 pixels.
    FillBgrx(0, 0, 0,
             bgrx.data() + (kHeight - square) / 2 * step + (index * 2 % (kWidth - square)) * 4,
             step, square, square);
    return bgrx;
}

// A textured grey picture that moves by three pixels a picture, for the rate control to work on.
Bytes TexturedBgrx(int index) {
    Bytes bgrx(size_t(kWidth) * 4 * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Unsigned arithmetic wraps, which is wanted for this hash. Column x of one picture
            // has the value of column x + 3 of the picture before, so the texture shifts left
            // without changing, and motion search can find it again.
            const unsigned u = unsigned(x + index * 3) * 2654435761u ^ unsigned(y) * 40503u;
            std::fill_n(&bgrx[(size_t(y) * kWidth + x) * 4], 3, uint8_t(u >> 24));
        }
    }
    return bgrx;
}

// The result keeps a pointer to `received`, which must stay in place until the codec is closed.
CodecParams VideoParams(Received& received) {
    CodecParams params;
    params.width = kWidth;
    params.height = kHeight;
    params.frameRate = kFrameRate;
    params.bitrate = 500000;
    params.inputPitch = kWidth * 4;
    params.callback = Collect;
    params.callbackUserData = &received;
    return params;
}

struct EncodedStream {
    Bytes sps, pps;
    Received received;
    size_t unitsAfterFirstPicture = 0;
    // Stays -1 if nothing came out before Close.
    int picturesBeforeFirstUnit = -1;  // pictures given before the first unit came out
    size_t unitsBeforeClose = 0;
    std::set<int64_t> inputTimes;
    size_t TotalBytes() const {
        size_t total = 0;
        for (const Unit& unit : received.units) {
            total += unit.bytes.size();
        }
        return total;
    }
};

// Opens an encoder the way the live context does, feeds it `count` pictures `spacingMs` apart
// (asking for a key picture at the pictures `keyWanted` lists) and closes it.
EncodedStream Encode(int count, uint32_t spacingMs, Bytes (*picture)(int),
                     const std::set<int>& keyWanted = {}) {
    EncodedStream stream;
    CodecParams params = VideoParams(stream.received);
    CLibx264Codec codec;
    EXPECT_EQ(codec.OpenWithRateControl(&params, 3, 1), 0);
    uint8_t *sps = nullptr, *pps = nullptr;
    int spsLength = 0, ppsLength = 0;
    EXPECT_EQ(codec.GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength), 0);
    // Copied because the codec is local to this function, while the result outlives it.
    stream.sps.assign(sps, sps + spsLength);
    stream.pps.assign(pps, pps + ppsLength);
    for (int i = 0; i < count; ++i) {
        const Bytes bgrx = picture(i);
        params.inputData = bgrx.data();
        // Picture i gets 1000 + i * spacingMs, so picture 30 at 40 ms has the time 2200. The key
        // picture test reverses this to get from times back to picture numbers.
        params.videoPts = params.videoDts = 1000 + i * spacingMs;
        // Set anew for every picture, so a request holds for one picture only.
        params.keyPictureWanted = keyWanted.contains(i);
        stream.inputTimes.insert(params.videoPts);
        EXPECT_EQ(codec.Encode(&params), 0);
        if (i == 0) {
            stream.unitsAfterFirstPicture = stream.received.units.size();
        }
        // Notes only the first unit. If it comes out of the call for picture 6, the value is 6:
        // pictures 0 to 5 went in without any output.
        if (stream.picturesBeforeFirstUnit < 0 && !stream.received.units.empty()) {
            stream.picturesBeforeFirstUnit = i;
        }
    }
    // Taken before Close, so that a test can tell the units delivered while feeding from those
    // flushed at the end.
    stream.unitsBeforeClose = stream.received.units.size();
    EXPECT_EQ(codec.Close(&params), 0);
    return stream;
}

// Runs `argv` from PATH without a shell, its standard output into `outputFile`; the exit status.
int RunTool(const std::vector<std::string>& argv, const fs::path& outputFile) {
    test_support::CommandResult result = test_support::RunCommand(argv);
    // The temporary stream is closed at the end of this statement, so the caller can read the file
    // at once. It is written whatever the exit status, which the caller has to check.
    std::ofstream(outputFile, std::ios::binary) << result.out;
    return result.exitStatus;
}

Bytes ReadFile(const fs::path& path) {
    // A file that cannot be opened gives empty bytes and no error, so callers check the size
    // before indexing.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Libx264Encoding : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "x264-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the writable string; afterwards it
        // holds the name of the new folder.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

}  // namespace

TEST(Libx264Params, FollowTheBroadcastParameters) {
    // The expected figures follow from frame rate and bit rate. At 25 pictures a second the key
    // interval is 3 * 25 = 75; 1500000 bit/s gives 1500 kbit/s, a maximum 1.2 times that, 1800,
    // and a buffer of a tenth of the maximum, 180. Fractions are cut off, so 999 bit/s gives a
    // rate of 0, but the buffer is kept at 1 or more.
    struct Case {
        int frameRate, bitrate, keyint, kbps, vbvMaxKbps, vbvBufferKbit;
    } cases[] = {
        {25, 1500000, 75, 1500, 1800, 180},
        {15, 999, 45, 0, 1, 1},  // a buffer of 0 would switch the maximum rate off
        {30, 20971520, 90, 20971, 25165, 2516},
    };
    x264_param_t defaults;
    // Values meant to stay untouched are compared with what the linked library itself sets, not
    // with fixed numbers.
    x264_param_default(&defaults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitrate);
        CodecParams params;
        params.width = 1280;
        params.height = 720;
        params.frameRate = c.frameRate;
        params.bitrate = c.bitrate;
        x264_param_t p;
        ASSERT_GE(FillX264Params(p, params), 0);
        EXPECT_EQ(p.i_keyint_max, c.keyint);
        EXPECT_EQ(p.rc.i_bitrate, c.kbps);
        EXPECT_EQ(p.rc.i_vbv_max_bitrate, c.vbvMaxKbps);
        EXPECT_EQ(p.rc.i_vbv_buffer_size, c.vbvBufferKbit);
        EXPECT_EQ(p.i_fps_num, c.frameRate);
        EXPECT_EQ(p.i_fps_den, 1);
        EXPECT_EQ(p.i_width, 1280);
        EXPECT_EQ(p.i_height, 720);
        EXPECT_EQ(p.i_csp, X264_CSP_I420);
        EXPECT_EQ(p.i_level_idc, 51);
        // With a constant rate factor it is the quality that steers the encoder, and the maximum
        // rate and buffer above are what limits the stream.
        EXPECT_EQ(p.rc.i_rc_method, X264_RC_CRF);
        EXPECT_FLOAT_EQ(p.rc.f_rf_constant, 35.0f);
        EXPECT_FLOAT_EQ(p.rc.f_rf_constant_max, 45.0f);
        EXPECT_FLOAT_EQ(p.rc.f_rate_tolerance, 0.1f);
        // The library does not repeat the parameter sets in front of key pictures, so whoever
        // writes the stream has to put them there from GetVideoHeaders.
        EXPECT_EQ(p.b_repeat_headers, 0);
        // Left at the library defaults: no preset or tune, Annex B start codes.
        EXPECT_EQ(p.b_annexb, defaults.b_annexb);
        EXPECT_EQ(p.i_bframe, defaults.i_bframe);
        EXPECT_EQ(p.rc.i_lookahead, kLookaheadPictures);
        // 0 would let the library choose the number of threads.
        EXPECT_GE(p.i_threads, 1);
        EXPECT_LE(p.i_threads, kMaxThreads);
    }
}

TEST(Libx264Codec, RefusesWhatItCannotEncodeAndStaysClosed) {
    Received received;
    CodecParams params = VideoParams(received);
    params.width = kWidth + 1;  // 4:2:0 needs even sizes
    CLibx264Codec refused;
    EXPECT_LT(refused.OpenWithRateControl(&params, 3, 1), 0);
    // Big enough for the odd width, so the refusal below comes from the encoder being closed and
    // not from a short input.
    const Bytes bgrx(size_t(kWidth + 1) * 4 * kHeight);
    params.inputData = bgrx.data();
    params.inputPitch = (kWidth + 1) * 4;
    EXPECT_LT(refused.Encode(&params), 0);
    EXPECT_EQ(refused.Close(&params), 0);

    params = VideoParams(received);
    CLibx264Codec opened;
    ASSERT_EQ(opened.Open(&params), 0);
    params.inputData = bgrx.data();
    // The call must fail before it reads the picture, since a row of 320 pixels does not fit the
    // pitch of 640 bytes.
    params.width = kWidth * 2;  // larger than the planes made at open
    EXPECT_LT(opened.Encode(&params), 0);
    // Back to the valid width, so that the missing picture is the only reason left to refuse.
    params.width = kWidth;
    params.inputData = nullptr;
    EXPECT_LT(opened.Encode(&params), 0);
    EXPECT_EQ(opened.Close(&params), 0);
    // Both codecs report to the same object, so this covers the refused one, the opened one and
    // their Close calls.
    EXPECT_TRUE(received.units.empty());
}

TEST(Libx264Codec, RateControlCountsPicturesAtTheFrameRateNotByTheirTimestamps) {
    // Millisecond timestamps read as library time-base units would make pictures 40 ms apart
    // seem ten times as long as pictures 4 ms apart, and buy each of them far more bits.
    const EncodedStream captureSpaced = Encode(40, kPictureMs, TexturedBgrx);
    // The same 40 pictures again, now 4 ms apart, so only the timestamps can make the sizes
    // differ.
    const EncodedStream denselySpaced = Encode(40, kPictureMs / 10, TexturedBgrx);
    EXPECT_NEAR(double(captureSpaced.TotalBytes()) / double(denselySpaced.TotalBytes()), 1.0, 0.05);
}

TEST_F(Libx264Encoding, SlicesOnlyInDecodeOrderAndFfmpegDecodesThem) {
    const EncodedStream stream = Encode(kPictures, kPictureMs, PatternBgrx);
    // The comparisons below read five bytes of each parameter set, so shorter ones must stop the
    // test here.
    ASSERT_GT(stream.sps.size(), 5u);
    ASSERT_GT(stream.pps.size(), 5u);
    // A four-byte start code and the NAL header: 0x67 & 0x1f is 7, a sequence parameter set, and
    // 0x68 & 0x1f is 8, a picture parameter set.
    EXPECT_EQ(Bytes(stream.sps.begin(), stream.sps.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));
    EXPECT_EQ(Bytes(stream.pps.begin(), stream.pps.begin() + 5), (Bytes{0, 0, 0, 1, 0x68}));
    const Received& received = stream.received;
    EXPECT_EQ(stream.unitsAfterFirstPicture, 0u) << "the first picture fills the library's delay";
    // The audience sees the first picture a third of a second of capture after Start at most.
    EXPECT_GT(stream.picturesBeforeFirstUnit, 0);
    // 8 pictures of 40 ms are 320 ms.
    EXPECT_LE(stream.picturesBeforeFirstUnit, 8);
    EXPECT_GT(stream.unitsBeforeClose, 0u);
    EXPECT_GT(received.units.size(), stream.unitsBeforeClose) << "Close delivers the held pictures";
    EXPECT_TRUE(received.wellFormed);

    // Pictures in decode order: the slices of one picture share its times.
    std::set<int64_t> outputTimes;
    std::vector<int> keyPictures;
    int pictures = 0;
    for (size_t i = 0; i < received.units.size(); ++i) {
        const Unit& unit = received.units[i];
        // Start codes of three and four bytes both end in 1, so this checks that headerLength
        // points right behind one.
        ASSERT_EQ(unit.bytes[unit.headerLength - 1], 1);
        ASSERT_TRUE(NalType(unit) == 1 || NalType(unit) == 5) << NalType(unit);
        EXPECT_EQ(NalType(unit) == 5, unit.frameType == kKeyFrame);
        // A repeated decode time marks a further slice of the same picture. It must share the
        // display time too, and is not counted again.
        if (i > 0 && unit.dts == received.units[i - 1].dts) {
            EXPECT_EQ(unit.pts, received.units[i - 1].pts);
            continue;
        }
        if (i > 0) {
            EXPECT_GT(unit.dts, received.units[i - 1].dts);
        }
        if (unit.frameType == kKeyFrame) {
            keyPictures.push_back(pictures);
        }
        outputTimes.insert(unit.pts);
        ++pictures;
    }
    EXPECT_EQ(pictures, kPictures);
    // Compared as sets, because pictures may leave in another order than they came in. A set hides
    // duplicates, which is why the number of pictures is checked separately.
    EXPECT_EQ(outputTimes, stream.inputTimes);
    ASSERT_FALSE(keyPictures.empty());
    EXPECT_EQ(keyPictures.front(), 0);
    // The end of the stream is added as if it were a key picture, so the stretch after the last
    // real one is limited too. Keys at 0, 75 and 150 would give distances of 75, 75 and 10.
    keyPictures.push_back(pictures);
    for (size_t i = 1; i < keyPictures.size(); ++i) {
        EXPECT_LE(keyPictures[i] - keyPictures[i - 1], kKeyInterval);
    }

    const fs::path file = folder_ / "stream.h264";
    {
        // The inner block closes the file, so everything is flushed before ffprobe opens it.
        std::ofstream out(file, std::ios::binary);
        // The units hold slices only, and a decoder can do nothing with them until it has read
        // both parameter sets.
        for (const Bytes* header : {&stream.sps, &stream.pps}) {
            out.write(reinterpret_cast<const char*>(header->data()),
                      std::streamsize(header->size()));
        }
        for (const Unit& unit : received.units) {
            out.write(reinterpret_cast<const char*>(unit.bytes.data()),
                      std::streamsize(unit.bytes.size()));
        }
    }
    const fs::path probeFile = folder_ / "probe.json";
    // With -count_frames ffprobe decodes the whole stream, which fills the nb_read_frames compared
    // below; without it the field would not hold a count.
    ASSERT_EQ(RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json",
                       file.string()},
                      probeFile),
              0);
    Json::Value probe;
    std::ifstream probeJson(probeFile);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), probeJson, &probe, &errors))
        << errors;
    const Json::Value& video = probe["streams"][0];
    EXPECT_EQ(video["codec_name"].asString(), "h264");
    EXPECT_EQ(video["profile"].asString(), "High");
    EXPECT_EQ(video["pix_fmt"].asString(), "yuv420p");
    EXPECT_EQ(video["width"].asInt(), kWidth);
    EXPECT_EQ(video["height"].asInt(), kHeight);
    EXPECT_EQ(video["nb_read_frames"].asString(), std::to_string(kPictures));

    const fs::path rgbFile = folder_ / "first.rgb";
    ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-i", file.string(), "-frames:v", "1", "-f",
                       "rawvideo", "-pix_fmt", "rgb24", "-"},
                      rgbFile),
              0);
    const Bytes rgb = ReadFile(rgbFile);
    ASSERT_EQ(rgb.size(), size_t(kWidth) * kHeight * 3);
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        // Samples one point well inside each quadrant, away from the blurred borders. For q = 3 it
        // is x = 120, y = 75, and none of the four points lies in rows 52 to 67, where the black
        // square moves.
        const int x = (q % 2) * (kWidth / 2) + kWidth / 4;
        const int y = (q / 2) * (kHeight / 2) + kHeight / 8;
        const uint8_t* pixel = rgb.data() + (size_t(y) * kWidth + x) * 3;
        for (int c = 0; c < 3; ++c) {
            // The pattern is stored as blue, green, red and ffmpeg writes red, green, blue, hence
            // 2 - c. The tolerance leaves room for lossy coding and the colour conversion.
            EXPECT_NEAR(pixel[c], kQuadrantsBgr[q][2 - c], 12) << "channel " << c;
        }
    }
}

TEST(Libx264Codec, AKeyPictureAskedForIsCodedAtOnceAndTheIntervalRestartsThere) {
    // Far from the key interval: 30 pictures after the first one.
    constexpr int kAskedAt = 30;
    const EncodedStream stream = Encode(kPictures, kPictureMs, TexturedBgrx, {kAskedAt});
    // Keyed by display time, so the slices of a picture fall together and the pictures come out in
    // the order they were fed, not in decode order.
    std::map<int64_t, bool> keyAtPts;
    for (const Unit& unit : stream.received.units) {
        keyAtPts[unit.pts] = unit.frameType == kKeyFrame;
    }
    std::vector<int> keyPictures;
    for (const auto& [pts, key] : keyAtPts) {
        if (key) {
            // Turns a time back into a picture number: (2200 - 1000) / 40 = 30.
            keyPictures.push_back(int(pts - 1000) / int(kPictureMs));
        }
    }
    ASSERT_GE(keyPictures.size(), 2u);
    EXPECT_EQ(keyPictures[0], 0);
    EXPECT_EQ(keyPictures[1], kAskedAt);
    if (keyPictures.size() > 2) {
        // A request that stayed in force would make picture 31 a key picture as well.
        EXPECT_GT(keyPictures[2], kAskedAt + 1) << "only the picture asked for";
    }
}
