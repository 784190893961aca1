// Video frames, the layer placement arithmetic and the bilinear resize.
#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "capture/base_layer.h"
#include "capture/video_frame.h"
#include "codec/image_scale.h"

namespace {

TEST(NewVideoFrame, PitchFollowsTheFourccAndTheBufferHoldsEveryRow) {
    struct Case {
        uint32_t fourcc;
        int pitch;
    };
    for (const Case& c :
         {Case{kFourccRV24, 9}, Case{kFourccRV32, 12}, Case{kFourccYUY2, 6}, Case{0x3231564e, 6}}) {
        SCOPED_TRACE(c.fourcc);
        const VideoFramePtr frame = NewVideoFrame(3, 2, c.fourcc);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, 3);
        EXPECT_EQ(frame->height, 2);
        EXPECT_EQ(frame->fourcc, c.fourcc);
        EXPECT_EQ(frame->pitches[0], c.pitch);
        EXPECT_EQ(frame->pitches[1] | frame->pitches[2] | frame->pitches[3], 0);
        EXPECT_EQ(frame->planes[1], nullptr);
        EXPECT_EQ(frame->planes[2], nullptr);
        EXPECT_EQ(frame->planes[3], nullptr);
        std::memset(frame->planes[0], 0xab, size_t(c.pitch) * 2);  // overruns show under ASan
    }
}

TEST(NewVideoFrame, RefusesSizesWithoutPixelsOrBeyondAPitch) {
    EXPECT_FALSE(NewVideoFrame(0, 2, kFourccRV24));
    EXPECT_FALSE(NewVideoFrame(3, 0, kFourccRV24));
    EXPECT_FALSE(NewVideoFrame(-3, 2, kFourccRV24));
    EXPECT_FALSE(NewVideoFrame(3, -2, kFourccRV24));
    EXPECT_FALSE(NewVideoFrame(0x40000000, 1, kFourccRV32));
}

struct FitCase {
    const char* name;
    int sourceWidth, sourceHeight, border;
    int areaWidth, areaHeight, fitWidth, fitHeight;
    float scale;
    int width, height;  // of the resulting placement
};

TEST(FitPlacement, FitsOrScalesFromAnUnchangedOrigin) {
    const FitCase cases[] = {
        {"fits, halved by the scale", 640, 480, 0, 1920, 1080, 1920, 1080, 2.0f, 320, 240},
        {"wider than the area", 1920, 1080, 0, 1280, 1024, 1280, 1024, 1.0f, 1280, 720},
        {"taller than the area", 1080, 1920, 0, 1280, 1024, 1280, 1024, 1.0f, 576, 1024},
        {"half a pixel rounds down", 1001, 1, 0, 1920, 1080, 1920, 1080, 2.0f, 500, 0},
        {"border fits exactly", 100, 50, 10, 120, 70, 60, 35, 1.0f, 120, 70},
        {"border one pixel too wide", 100, 50, 10, 119, 70, 60, 35, 1.0f, 60, 30},
        {"border too high", 100, 50, 10, 120, 69, 60, 35, 1.0f, 70, 35},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        CBaseLayer layer;
        layer.sourceFrame = NewVideoFrame(c.sourceWidth, c.sourceHeight, kFourccRV24);
        layer.aspect = float(c.sourceWidth) / float(c.sourceHeight);
        layer.border = c.border;
        layer.placement = {7, 9, 0, 0};
        layer.FitPlacement(c.areaWidth, c.areaHeight, c.fitWidth, c.fitHeight, c.scale);
        EXPECT_EQ(layer.placement.left, 7);
        EXPECT_EQ(layer.placement.top, 9);
        EXPECT_EQ(layer.placement.Width(), c.width);
        EXPECT_EQ(layer.placement.Height(), c.height);
    }
}

TEST(FitPlacement, WithoutASourcePictureOrWithAZeroScaleNothingBreaks) {
    CBaseLayer layer;
    layer.placement = {1, 2, 3, 4};
    layer.FitPlacement(1920, 1080, 1920, 1080, 1.0f);
    EXPECT_EQ(layer.placement.right, 3);
    EXPECT_EQ(layer.placement.bottom, 4);

    layer.sourceFrame = NewVideoFrame(4, 4, kFourccRV24);
    layer.FitPlacement(1920, 1080, 1920, 1080, 0.0f);
    EXPECT_EQ(layer.placement.left, 1);  // the size saturates instead of being undefined
    EXPECT_GT(layer.placement.right, 1);
}

TEST(ScaledOrigin, TruncatesTowardZero) {
    struct Case {
        int left, top;
        float scale;
        int x, y;
    };
    for (const Case& c : {Case{3, 5, 1.5f, 4, 7}, Case{-3, 5, 1.5f, -4, 7},
                          Case{10, 20, 0.5f, 5, 10}, Case{7, 9, 1.0f, 7, 9}}) {
        CBaseLayer layer;
        layer.placement = {c.left, c.top, c.left + 10, c.top + 10};
        const Point origin = layer.ScaledOrigin(c.scale);
        EXPECT_EQ(origin.x, c.x) << c.left << " x " << c.scale;
        EXPECT_EQ(origin.y, c.y) << c.top << " x " << c.scale;
    }
}

// A packed picture of `bytesPerPixel`, with rows padded by a few bytes so that steps matter.
struct Picture {
    Picture(int width, int height, int bytesPerPixel)
        : width(width),
          height(height),
          step(width * bytesPerPixel + 5),
          bytes(size_t(step) * height, 0) {}
    uint8_t* At(int x, int y, int bytesPerPixel) {
        return bytes.data() + size_t(y) * step + size_t(x) * bytesPerPixel;
    }
    int width, height, step;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t kSentinel = 0x5a;

// A destination frame with a sentinel-filled margin of `margin` pixels around the region.
struct Target {
    Target(int width, int height, int margin)
        : frame(width + 2 * margin, height + 2 * margin, 3), margin(margin) {
        std::fill(frame.bytes.begin(), frame.bytes.end(), kSentinel);
    }
    uint8_t* Region() { return frame.At(margin, margin, 3); }
    uint8_t* At(int x, int y) { return frame.At(margin + x, margin + y, 3); }
    bool OnlyRegionWritten() {
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.step; ++x) {
                const bool inside = y >= margin && y < frame.height - margin && x >= margin * 3 &&
                                    x < (frame.width - margin) * 3;
                if (!inside && frame.bytes[size_t(y) * frame.step + x] != kSentinel) {
                    return false;
                }
            }
        }
        return true;
    }
    Picture frame;
    int margin;
};

int Resize(Picture& source, Target& target, int width, int height) {
    return ResizeImageLinear(source.bytes.data(), source.width, source.height, source.step,
                             target.Region(), width, height, target.frame.step);
}

TEST(ResizeImageLinear, EqualSizesCopyTheRegionAndLeaveTheFrameAround) {
    Picture source(5, 3, 3);
    for (size_t i = 0; i < source.bytes.size(); ++i) {
        source.bytes[i] = uint8_t(i * 7 + 1);
    }
    Target target(5, 3, 2);
    ASSERT_EQ(Resize(source, target, 5, 3), 0);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(target.At(0, y), source.At(0, y, 3), 15), 0) << "row " << y;
    }
    EXPECT_TRUE(target.OnlyRegionWritten());
}

// libyuv's bilinear filter weighs neighbours by 127/128 in all, so its results may lie up to a
// hundredth below the exact value; `slack` allows for where it puts the sample positions.
void ExpectNearScaled(int actual, double exact, double slack = 1.5) {
    EXPECT_LE(actual, exact + slack);
    EXPECT_GE(actual, exact * 127 / 128 - slack);
}

// A ramp stays a ramp: bilinear interpolation of a linear picture is linear inside, with the edge
// pixels replicated outward, and every row of a picture of equal rows is the same.
TEST(ResizeImageLinear, ScalesAGradientInsideTheRegion) {
    struct Case {
        int sourceWidth, width;
    };
    for (const Case& c : {Case{64, 32}, Case{64, 40}, Case{16, 40}, Case{7, 3}, Case{3, 11}}) {
        SCOPED_TRACE(::testing::Message() << c.sourceWidth << " -> " << c.width);
        Picture source(c.sourceWidth, 5, 3);
        const double slope = 200.0 / (c.sourceWidth - 1);
        for (int y = 0; y < source.height; ++y) {
            for (int x = 0; x < source.width; ++x) {
                uint8_t* p = source.At(x, y, 3);
                p[0] = uint8_t(x * slope + 0.5);        // blue rises
                p[1] = 77;                              // green is flat
                p[2] = uint8_t(250 - x * slope + 0.5);  // red falls
            }
        }
        Target target(c.width, 9, 3);
        ASSERT_EQ(Resize(source, target, c.width, 9), 0);
        EXPECT_TRUE(target.OnlyRegionWritten());
        const double ratio = double(c.sourceWidth) / c.width;
        const double slack = 1.5 + slope / 2;  // half a source pixel
        for (int y = 0; y < 9; ++y) {
            EXPECT_EQ(std::memcmp(target.At(0, y), target.At(0, 0), c.width * 3), 0) << y;
        }
        for (int x = 0; x < c.width; ++x) {
            SCOPED_TRACE(::testing::Message() << "at " << x);
            const uint8_t* p = target.At(x, 0);
            const double sourceX = std::clamp((x + 0.5) * ratio - 0.5, 0.0, c.sourceWidth - 1.0);
            ExpectNearScaled(p[0], sourceX * slope, slack);
            ExpectNearScaled(p[1], 77);
            ExpectNearScaled(p[2], 250 - sourceX * slope, slack);
            if (x > 0) {
                EXPECT_GE(p[0], p[-3]);
                EXPECT_LE(p[2], p[-1]);
            }
        }
    }
}

TEST(ResizeImageLinear, OddAndTinySizesStayInsideTheirBuffers) {
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    };
    for (const Case& c :
         {Case{1, 1, 5, 3}, Case{7, 5, 1, 1}, Case{13, 3, 9, 17}, Case{5, 9, 5, 4}}) {
        SCOPED_TRACE(::testing::Message() << c.sourceWidth << "x" << c.sourceHeight << " -> "
                                          << c.width << "x" << c.height);
        // Exact-size buffers on the heap, so that any overrun is caught by ASan.
        std::vector<uint8_t> source(size_t(c.sourceWidth) * c.sourceHeight * 3, 200);
        std::vector<uint8_t> target(size_t(c.width) * c.height * 3, 0);
        ASSERT_EQ(ResizeImageLinear(source.data(), c.sourceWidth, c.sourceHeight, c.sourceWidth * 3,
                                    target.data(), c.width, c.height, c.width * 3),
                  0);
        for (uint8_t value : target) {
            ExpectNearScaled(value, 200);
        }
    }
}

TEST(ResizeImageLinear, RefusesEmptyRegionsAndShortSteps) {
    std::vector<uint8_t> pixels(64 * 3);
    uint8_t* p = pixels.data();
    EXPECT_LT(ResizeImageLinear(p, 0, 4, 12, p, 4, 4, 12), 0);
    EXPECT_LT(ResizeImageLinear(p, 4, 4, 12, p, 4, -1, 12), 0);
    EXPECT_LT(ResizeImageLinear(p, 4, 4, 11, p, 4, 4, 12), 0);
    EXPECT_LT(ResizeImageLinear(p, 4, 4, 12, p, 4, 4, 11), 0);
    EXPECT_LT(ResizeImageLinear(nullptr, 4, 4, 12, p, 4, 4, 12), 0);
    EXPECT_LT(ResizeBgrxImageLinear(p, 4, 4, 12, p, 4, 4, 12), 0);  // 32-bit rows need 16
}

// The screen layer scales its 32-bit grab directly; that must match narrowing it first.
TEST(ResizeBgrxImageLinear, MatchesNarrowingFirst) {
    Picture bgrx(37, 23, 4);
    Picture bgr(37, 23, 3);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            uint8_t* wide = bgrx.At(x, y, 4);
            uint8_t* narrow = bgr.At(x, y, 3);
            for (int c = 0; c < 3; ++c) {
                wide[c] = narrow[c] = uint8_t(x * 5 + y * 11 + c * 60 + (x * y) % 7);
            }
            wide[3] = uint8_t(x * 31 + y);  // must not leak into the result
        }
    }
    for (const auto& [width, height] : {std::pair{20, 11}, std::pair{37, 23}, std::pair{61, 40}}) {
        Target viaWide(width, height, 2);
        Target viaNarrow(width, height, 2);
        ASSERT_EQ(ResizeBgrxImageLinear(bgrx.bytes.data(), 37, 23, bgrx.step, viaWide.Region(),
                                        width, height, viaWide.frame.step),
                  0);
        ASSERT_EQ(Resize(bgr, viaNarrow, width, height), 0);
        EXPECT_EQ(viaWide.frame.bytes, viaNarrow.frame.bytes) << width << "x" << height;
        EXPECT_TRUE(viaWide.OnlyRegionWritten());
    }
}

// The capture loop hands the encoders the scaled 32-bit picture; its colours must be those the
// 24-bit scaling gives, and the frame around the region must stay as it was.
TEST(ResizeBgrxToBgrxLinear, GivesTheNarrowedResizeInsideItsRegionOnly) {
    Picture source(37, 23, 4);
    for (size_t i = 0; i < source.bytes.size(); ++i) {
        source.bytes[i] = uint8_t(i * 13 + i / 7);
    }
    constexpr int kMargin = 2;
    for (const auto& [width, height] : {std::pair{20, 11}, std::pair{37, 23}, std::pair{61, 40}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        Picture wide(width + 2 * kMargin, height + 2 * kMargin, 4);
        std::fill(wide.bytes.begin(), wide.bytes.end(), kSentinel);
        ASSERT_EQ(ResizeBgrxToBgrxLinear(source.bytes.data(), 37, 23, source.step,
                                         wide.At(kMargin, kMargin, 4), width, height, wide.step),
                  0);
        Target narrow(width, height, 0);
        ASSERT_EQ(ResizeBgrxImageLinear(source.bytes.data(), 37, 23, source.step, narrow.Region(),
                                        width, height, narrow.frame.step),
                  0);
        for (int y = 0; y < wide.height; ++y) {
            for (int x = 0; x < wide.width; ++x) {
                const bool inside =
                    x >= kMargin && x < kMargin + width && y >= kMargin && y < kMargin + height;
                for (int c = 0; c < 3; ++c) {
                    const uint8_t expected =
                        inside ? narrow.At(x - kMargin, y - kMargin)[c] : kSentinel;
                    ASSERT_EQ(wide.At(x, y, 4)[c], expected) << x << "," << y;
                }
            }
        }
    }
}

}  // namespace

// The scaling of the grab into the encoders' picture is libyuv's bilinear scaling, byte for byte
// and with nothing written around the region, whichever way it is computed: screen sizes to the
// usual frame sizes, odd sizes, and the steps libyuv handles its own way (up, whole, a third).
TEST(ResizeBgrxToBgrxLinear, GivesLibyuvsBilinearScalingByteForByte) {
    struct Sizes {
        int srcWidth, srcHeight, dstWidth, dstHeight;
    };
    for (const Sizes& c : {Sizes{1920, 1080, 1280, 720}, Sizes{1366, 768, 1280, 720},
                           Sizes{2560, 1440, 1920, 1080}, Sizes{101, 67, 64, 45},
                           Sizes{37, 23, 20, 11}, Sizes{40, 30, 39, 29}, Sizes{37, 23, 61, 40},
                           Sizes{64, 32, 32, 16}, Sizes{66, 45, 22, 30}, Sizes{100, 50, 17, 9}}) {
        SCOPED_TRACE(testing::Message() << c.srcWidth << "x" << c.srcHeight << " to " << c.dstWidth
                                        << "x" << c.dstHeight);
        Picture source(c.srcWidth, c.srcHeight, 4);
        for (size_t i = 0; i < source.bytes.size(); ++i) {
            source.bytes[i] = uint8_t((i * 2654435761u) >> 11);
        }
        Picture ours(c.dstWidth, c.dstHeight, 4);
        Picture libyuvs(c.dstWidth, c.dstHeight, 4);
        std::fill(ours.bytes.begin(), ours.bytes.end(), kSentinel);
        std::fill(libyuvs.bytes.begin(), libyuvs.bytes.end(), kSentinel);
        ASSERT_EQ(ResizeBgrxToBgrxLinear(source.bytes.data(), c.srcWidth, c.srcHeight, source.step,
                                         ours.bytes.data(), c.dstWidth, c.dstHeight, ours.step),
                  0);
        ASSERT_EQ(libyuv::ARGBScale(source.bytes.data(), source.step, c.srcWidth, c.srcHeight,
                                    libyuvs.bytes.data(), libyuvs.step, c.dstWidth, c.dstHeight,
                                    libyuv::kFilterBilinear),
                  0);
        EXPECT_TRUE(ours.bytes == libyuvs.bytes);
    }
}
