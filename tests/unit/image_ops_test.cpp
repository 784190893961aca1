// The image operations on each conversion route: BT.601 colours, the integer formula, odd sizes at
// the very edge of their buffers, row steps.
#include "codec/image_ops.h"

#include <gtest/gtest.h>
#include <libyuv/cpu_id.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Exactly `size` bytes ending where an inaccessible page begins: a read or write past the end
// faults even inside libyuv, which the address sanitizer does not instrument.
class GuardedBuffer {
  public:
    // Rounds the size up to whole pages and adds one more page as the guard. With 4096-byte pages,
    // a size of 10 maps 8192 bytes: one usable page and one guard page. A size that already fills
    // its pages, such as 4096, gets no extra slack.
    explicit GuardedBuffer(size_t size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (size + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not as null. Throwing here leaves nothing to
        // release, since the destructor doesn't run for an object whose constructor threw.
        if (base == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        base_ = static_cast<uint8_t*>(base);
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        // Placed from the guard backwards: a size of 10 starts at offset 4086 of a 4096-byte page,
        // so index 10 is the guard's first byte. The start therefore has whatever alignment the
        // size gives it, and callers can't count on an aligned pointer.
        data_ = base_ + mapped_ - page - size;
        // The known fill lets a test tell bytes that were written from bytes that were left alone,
        // and gives two buffers of equal size equal padding.
        std::memset(data_, kUntouched, size);
    }
    // Must be given base_ and the full mapped_, guard page included; data_ usually lies inside a
    // page and munmap needs a page-aligned address.
    ~GuardedBuffer() { munmap(base_, mapped_); }
    // A copy would unmap the same pages a second time. Declaring these also keeps the compiler
    // from generating moves, so a buffer stays where it was made.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    // Not bounds-checked: an index equal to the size lands on the guard page and stops the process
    // with a fault instead of failing an assertion.
    uint8_t operator[](size_t i) const { return data_[i]; }

    static constexpr uint8_t kUntouched = 0x5a;

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

// Bytes of a plane whose last row ends the buffer.
size_t PlaneBytes(int step, int rowBytes, int rows) {
    // The last row counts without its padding: step 18, row bytes 15 and 3 rows give 2 * 18 + 15 =
    // 51, not 54. Needs at least one row, because rows - 1 is converted to an unsigned type before
    // the multiplication.
    return size_t(rows - 1) * step + rowBytes;
}

// Rounds up, so an odd last column or row still gets its own chroma sample: 5 gives 3, 4 gives 2,
// 1 gives 1.
int Half(int n) {
    return (n + 1) / 2;
}

// Values wrap modulo 256: at x = 10, y = 0 green is 200 - 230 = -30, stored as 226. Neighbouring
// columns differ in all three channels, so a shifted or doubled pixel shows up in a comparison.
std::array<uint8_t, 3> PatternBgr(int x, int y) {
    return {uint8_t(37 * x + 11 * y), uint8_t(200 - 23 * x + 5 * y), uint8_t(90 + 50 * y - 3 * x)};
}

// The pattern at `width` by `height`; columns from `patternWidth` on repeat the last pattern
// column, so an even-width picture can stand beside an odd-width one.
void DrawPattern(uint8_t* bgr, int step, int width, int height, int patternWidth) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With width 6 and patternWidth 5, column 5 repeats column 4. When both widths are
            // equal nothing repeats. Only the pixels' own bytes are written, so row padding keeps
            // what it held.
            const auto pixel = PatternBgr(std::min(x, patternWidth - 1), y);
            std::memcpy(bgr + size_t(y) * step + x * 3, pixel.data(), 3);
        }
    }
}

// Planar 4:2:0: y has one sample per pixel, u and v one per 2 by 2 block.
struct I420 {
    std::vector<uint8_t> y, u, v;
};

// The even-width conversion of the pattern, its last column doubled: what libyuv gives for
// whole pixel pairs.
struct EvenReference {
    // The member width is the parameter rounded up to even: 5 becomes 6, 6 stays 6, 1 becomes 2.
    // The parameter hides the member inside this body, so each use of the rounded width has to say
    // this->width; a bare width is the unrounded one.
    EvenReference(int width, int height) : width((width + 1) & ~1) {
        std::vector<uint8_t> bgr(size_t(this->width) * 3 * height);
        // Passing the unrounded width as patternWidth is what doubles the last column of an odd
        // size.
        DrawPattern(bgr.data(), this->width * 3, this->width, height, width);
        yuy2.resize(size_t(this->width) * 2 * height);
        planes = {std::vector<uint8_t>(size_t(this->width) * height),
                  std::vector<uint8_t>(size_t(this->width / 2) * Half(height)),
                  std::vector<uint8_t>(size_t(this->width / 2) * Half(height))};
        // EXPECT instead of ASSERT, because ASSERT returns from the enclosing function and can't
        // be used in a constructor.
        EXPECT_EQ(BgrToYuy2(bgr.data(), this->width * 3, yuy2.data(), this->width * 2, this->width,
                            height),
                  0);
        EXPECT_EQ(
            Yuy2ToI420(yuy2.data(), this->width * 2, planes.y.data(), this->width, planes.u.data(),
                       this->width / 2, planes.v.data(), this->width / 2, this->width, height),
            0);
    }
    int width;
    std::vector<uint8_t> yuy2;
    I420 planes;
};

// BgrToYuy2 takes the fused route where the processor has AVX2 and libyuv's route elsewhere; the
// other operations are libyuv's own, which also picks its code by these flags.
struct Route {
    const char* name;
    // A mask of the features libyuv may use: -1 leaves every detected one on, and a cleared bit
    // hides that feature. It can't turn on what the processor lacks.
    int cpuFlags;  // for libyuv::MaskCpuFlags
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Route's namespace;
// failures then show the route's name instead of its raw bytes.
void PrintTo(const Route& route, std::ostream* out) {
    *out << route.name;
}

class ImageOpsRoute : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override { libyuv::MaskCpuFlags(GetParam().cpuFlags); }
    // The mask is process-wide state, so it's lifted after each test, also when an ASSERT ended
    // the body early. Otherwise later tests would run on the restricted route.
    void TearDown() override { libyuv::MaskCpuFlags(-1); }

    // The fused route rounds chroma to the nearest value, libyuv's rounds it down.
    static int ChromaSlack() { return libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) ? 0 : 1; }
};

// Integer form scaled by 256. 0x1080 is 16 * 256 + 128: the black level of 16 plus half a unit for
// rounding. White gives 220 * 255 + 4224 = 60324, and 60324 >> 8 = 235; black gives 4224 >> 8 =
// 16.
int Bt601Y(int b, int g, int r) {
    return (25 * b + 129 * g + 66 * r + 0x1080) >> 8;
}
// The weights add up to zero, so any grey gives 0x8080 >> 8 = 128. Pure blue gives 28560 + 32896 =
// 61456, shifted to 240. The lowest sum, for yellow, is 4336, so the shift never sees a negative
// number.
int Bt601U(int b, int g, int r) {
    return (112 * b - 74 * g - 38 * r + 0x8080) >> 8;
}
int Bt601V(int b, int g, int r) {
    return (112 * r - 94 * g - 18 * b + 0x8080) >> 8;
}

}  // namespace

// Runs each ImageOpsRoute test once per route. The generator's result becomes part of the test
// name, so a route's name must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(, ImageOpsRoute,
                         ::testing::Values(Route{"Fastest", -1},
                                           Route{"WithoutAvx2", ~libyuv::kCpuHasAVX2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ImageOpsRoute, Bt601LimitedRangeColours) {
    struct Colour {
        const char* name;
        uint8_t b, g, r;
        int y, u, v;
    } colours[] = {
        {"red", 0, 0, 255, 82, 90, 240},   {"green", 0, 255, 0, 145, 54, 34},
        {"blue", 255, 0, 0, 41, 240, 110}, {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
    };
    // Wide enough for a whole block of the fused route and a part block after it.
    constexpr int kWidth = 36, kHeight = 2, kTolerance = 2;
    // The expected values are written out instead of taken from the Bt601 helpers, so this checks
    // the colours independently of that formula. Flat pictures keep chroma averaging from
    // mattering, which lets every sample be compared with one value.
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bgr(kWidth * 3 * kHeight), yuy2(kWidth * 2 * kHeight);
        ASSERT_EQ(FillBgr(c.b, c.g, c.r, bgr.data(), kWidth * 3, kWidth, kHeight), 0);
        ASSERT_EQ(BgrToYuy2(bgr.data(), kWidth * 3, yuy2.data(), kWidth * 2, kWidth, kHeight), 0);
        // A YUY2 group is four bytes for two pixels: Y, Cb, Y, Cr.
        for (size_t i = 0; i < yuy2.size(); i += 4) {
            EXPECT_NEAR(yuy2[i], c.y, kTolerance);
            EXPECT_NEAR(yuy2[i + 1], c.u, kTolerance);
            EXPECT_NEAR(yuy2[i + 2], c.y, kTolerance);
            EXPECT_NEAR(yuy2[i + 3], c.v, kTolerance);
        }
        // The chroma buffers hold a single row, which suffices only because kHeight is 2: 18
        // samples each in u and v, 36 interleaved bytes in uv.
        std::vector<uint8_t> y(kWidth * kHeight), u(kWidth / 2), v(kWidth / 2), uv(kWidth);
        ASSERT_EQ(Yuy2ToI420(yuy2.data(), kWidth * 2, y.data(), kWidth, u.data(), kWidth / 2,
                             v.data(), kWidth / 2, kWidth, kHeight),
                  0);
        for (uint8_t sample : y) {
            EXPECT_NEAR(sample, c.y, kTolerance);
        }
        for (int i = 0; i < kWidth / 2; ++i) {
            EXPECT_NEAR(u[i], c.u, kTolerance);
            EXPECT_NEAR(v[i], c.v, kTolerance);
        }
        ASSERT_EQ(Yuy2ToNv12(yuy2.data(), kWidth * 2, y.data(), kWidth, uv.data(), kWidth, kWidth,
                             kHeight),
                  0);
        // NV12 stores Cb first, then Cr, for each pixel pair.
        for (int i = 0; i < kWidth; i += 2) {
            EXPECT_NEAR(uv[i], c.u, kTolerance);
            EXPECT_NEAR(uv[i + 1], c.v, kTolerance);
        }
    }
}

// Every converter on exact-size buffers, with and without row padding. An odd width's last
// pixel keeps its Y and Cb (a YUY2 row of width * 2 bytes has no room for its Cr); the 4:2:0
// forms take the last Cr from the pair before it, neutral in a one-pixel row.
TEST_P(ImageOpsRoute, VariedPixelsFollowTheIntegerFormula) {
    constexpr int kWidth = 70, kHeight = 3;
    std::vector<uint8_t> bgr(kWidth * 3 * kHeight), yuy2(kWidth * 2 * kHeight);
    for (size_t i = 0; i < bgr.size(); ++i) {
        // The byte depends on its index alone, so the picture looks like noise yet is the same in
        // every run and a failing pair can be reproduced.
        bgr[i] = uint8_t((i * 2654435761u) >> 13);
    }
    ASSERT_EQ(BgrToYuy2(bgr.data(), kWidth * 3, yuy2.data(), kWidth * 2, kWidth, kHeight), 0);
    // Pairs can be counted straight across row ends because the width is even and neither buffer
    // has padding: 35 pairs a row, 105 in all.
    for (int pair = 0; pair < kWidth / 2 * kHeight; ++pair) {
        const uint8_t* p = bgr.data() + pair * 6;
        const uint8_t* out = yuy2.data() + pair * 4;
        // Chroma comes from the pair's averaged colour, with halves rounded up: 10 and 13 give 24
        // >> 1 = 12.
        auto average = [&](int c) { return (p[c] + p[c + 3] + 1) >> 1; };
        const int b = average(0), g = average(1), r = average(2);
        // Luma has to match exactly on both routes; only chroma gets the route's slack.
        ASSERT_EQ(out[0], Bt601Y(p[0], p[1], p[2])) << "pair " << pair;
        ASSERT_EQ(out[2], Bt601Y(p[3], p[4], p[5])) << "pair " << pair;
        ASSERT_NEAR(out[1], Bt601U(b, g, r), ChromaSlack()) << "pair " << pair;
        ASSERT_NEAR(out[3], Bt601V(b, g, r), ChromaSlack()) << "pair " << pair;
    }
}

TEST_P(ImageOpsRoute, OddSizesStayInsideTheirBuffersAndMatchWholePairs) {
    for (int width : {1, 2, 3, 5, 17, 35}) {
        for (int height : {1, 2, 3}) {
            for (int padding : {0, 3}) {
                SCOPED_TRACE(testing::Message()
                             << width << "x" << height << " padding " << padding);
                // Built under the same CPU mask as the conversions below, so both sides round
                // chroma alike and the comparisons can be exact.
                const EvenReference reference(width, height);
                const int chromaWidth = Half(width), chromaHeight = Half(height);
                // Width 5 with padding 3 gives steps of 18 for BGR, 13 for YUY2, 8 for Y, 6 for
                // each chroma plane and 9 for NV12 chroma.
                const int bgrStep = width * 3 + padding, yuy2Step = width * 2 + padding;
                const int yStep = width + padding, uvStep = chromaWidth + padding;
                const int nv12Step = chromaWidth * 2 + padding;

                GuardedBuffer bgr(PlaneBytes(bgrStep, width * 3, height));
                DrawPattern(bgr.data(), bgrStep, width, height, width);
                GuardedBuffer yuy2(PlaneBytes(yuy2Step, width * 2, height));
                ASSERT_EQ(BgrToYuy2(bgr.data(), bgrStep, yuy2.data(), yuy2Step, width, height), 0);

                GuardedBuffer y(PlaneBytes(yStep, width, height));
                GuardedBuffer u(PlaneBytes(uvStep, chromaWidth, chromaHeight));
                GuardedBuffer v(PlaneBytes(uvStep, chromaWidth, chromaHeight));
                // The source is guarded too: reading the Cr that an odd width's last row lacks
                // would touch the inaccessible page.
                ASSERT_EQ(Yuy2ToI420(yuy2.data(), yuy2Step, y.data(), yStep, u.data(), uvStep,
                                     v.data(), uvStep, width, height),
                          0);
                GuardedBuffer nv12Y(PlaneBytes(yStep, width, height));
                GuardedBuffer nv12Uv(PlaneBytes(nv12Step, chromaWidth * 2, chromaHeight));
                ASSERT_EQ(Yuy2ToNv12(yuy2.data(), yuy2Step, nv12Y.data(), yStep, nv12Uv.data(),
                                     nv12Step, width, height),
                          0);

                for (int row = 0; row < height; ++row) {
                    // Stops at the tested width's own bytes. At width 5 a reference row has 12
                    // bytes and the tested row 10; the extra Y and Cr have no counterpart.
                    for (int i = 0; i < width * 2; ++i) {
                        ASSERT_EQ(yuy2[size_t(row) * yuy2Step + i],
                                  reference.yuy2[size_t(row) * reference.width * 2 + i])
                            << "yuy2 row " << row << " byte " << i;
                    }
                    for (int x = 0; x < width; ++x) {
                        const uint8_t expected =
                            reference.planes.y[size_t(row) * reference.width + x];
                        ASSERT_EQ(y[size_t(row) * yStep + x], expected) << "y " << x << "," << row;
                        ASSERT_EQ(nv12Y[size_t(row) * yStep + x], expected);
                    }
                }
                for (int row = 0; row < chromaHeight; ++row) {
                    for (int x = 0; x < chromaWidth; ++x) {
                        // The reference width is even, so the division is exact: at width 5, row
                        // 1, x = 2 this is 6 / 2 + 2 = 5.
                        const size_t at = size_t(row) * reference.width / 2 + x;
                        const bool lastOfOdd = width % 2 == 1 && x == chromaWidth - 1;
                        const uint8_t cb = reference.planes.u[at];
                        // At width 5 the third Cr of a row must equal the reference's second; at
                        // width 1 there is no earlier pair, hence 128.
                        const uint8_t cr = !lastOfOdd ? reference.planes.v[at]
                                           : x > 0    ? reference.planes.v[at - 1]
                                                      : 128;
                        ASSERT_EQ(u[size_t(row) * uvStep + x], cb) << "u " << x << "," << row;
                        ASSERT_EQ(v[size_t(row) * uvStep + x], cr) << "v " << x << "," << row;
                        ASSERT_EQ(nv12Uv[size_t(row) * nv12Step + 2 * x], cb);
                        ASSERT_EQ(nv12Uv[size_t(row) * nv12Step + 2 * x + 1], cr);
                    }
                }
            }
        }
    }
}

TEST_P(ImageOpsRoute, PackedBgrOperationsWriteEveryPixelAndNoPadding) {
    for (int width : {1, 2, 3, 5, 17}) {
        for (int height : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            constexpr int kPadding = 5;
            const int bgrxStep = width * 4, bgrStep = width * 3 + kPadding;
            GuardedBuffer bgrx(PlaneBytes(bgrxStep, width * 4, height));
            for (int i = 0; i < bgrxStep * height; ++i) {
                // The marker 0xee can't be mistaken for a colour: i * 7 + 1 wraps to it only at i
                // = 107 plus multiples of 256, which are fourth-byte positions themselves.
                bgrx.data()[i] = uint8_t(i % 4 == 3 ? 0xee : i * 7 + 1);
            }
            GuardedBuffer copied(PlaneBytes(bgrStep, width * 3, height));
            ASSERT_EQ(CopyDropAlpha(bgrx.data(), bgrxStep, copied.data(), bgrStep, width, height),
                      0);
            GuardedBuffer filled(PlaneBytes(bgrStep, width * 3, height));
            ASSERT_EQ(FillBgr(10, 20, 30, filled.data(), bgrStep, width, height), 0);

            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        const size_t at = size_t(row) * bgrStep + x * 3 + c;
                        ASSERT_EQ(copied[at], bgrx[size_t(row) * bgrxStep + x * 4 + c]);
                        // Blue, green and red were filled as 10, 20 and 30, so the expected value
                        // also proves the byte order in memory.
                        ASSERT_EQ(filled[at], 10 * (c + 1));
                    }
                }
                // The last row is left out because its buffer ends with its pixels; reading
                // padding there would hit the guard page.
                for (int i = width * 3; row + 1 < height && i < bgrStep; ++i) {
                    ASSERT_EQ(copied[size_t(row) * bgrStep + i], GuardedBuffer::kUntouched);
                    ASSERT_EQ(filled[size_t(row) * bgrStep + i], GuardedBuffer::kUntouched);
                }
            }
        }
    }
}

// The encoders convert the grabbed 32-bit picture in one pass; what they get must be, byte for
// byte, what narrowing it to BGR, converting to YUY2 and reducing to 4:2:0 gives, at any size,
// any row step and whatever the fourth byte holds, without a write outside the planes.
TEST_P(ImageOpsRoute, FromBgrxMatchesTheWayThroughBgrAndYuy2) {
    // Widths below, at and just past 32, and larger ones, vary how many pixels remain after whole
    // blocks; 1 and the other odd widths exercise the unpaired last pixel.
    for (int width : {1, 2, 3, 31, 32, 33, 64, 66, 97, 131}) {
        for (int height : {1, 2, 5}) {
            for (int padding : {0, 12}) {
                SCOPED_TRACE(testing::Message()
                             << width << "x" << height << " padding " << padding);
                const int chromaWidth = Half(width), chromaHeight = Half(height);
                const int bgrxStep = width * 4 + padding, yStep = width + padding;
                const int uvStep = chromaWidth + padding, nv12Step = chromaWidth * 2 + padding;
                GuardedBuffer bgrx(PlaneBytes(bgrxStep, width * 4, height));
                // Fills the row padding and the fourth bytes with noise as well, so a one-pass
                // conversion that let either into its result would differ from the reference.
                for (size_t i = 0; i < PlaneBytes(bgrxStep, width * 4, height); ++i) {
                    bgrx.data()[i] = uint8_t((i * 2654435761u) >> 13);
                }

                // The intermediate pictures stay tightly packed for both paddings; only the source
                // and the final planes carry the row step under test.
                std::vector<uint8_t> bgr(size_t(width) * 3 * height);
                std::vector<uint8_t> yuy2(size_t(width) * 2 * height);
                ASSERT_EQ(
                    CopyDropAlpha(bgrx.data(), bgrxStep, bgr.data(), width * 3, width, height), 0);
                ASSERT_EQ(BgrToYuy2(bgr.data(), width * 3, yuy2.data(), width * 2, width, height),
                          0);
                const size_t yBytes = PlaneBytes(yStep, width, height);
                const size_t uvBytes = PlaneBytes(uvStep, chromaWidth, chromaHeight);
                const size_t nv12Bytes = PlaneBytes(nv12Step, chromaWidth * 2, chromaHeight);
                GuardedBuffer refY(yBytes), refU(uvBytes), refV(uvBytes);
                GuardedBuffer refNv12Y(yBytes), refNv12Uv(nv12Bytes);
                ASSERT_EQ(Yuy2ToI420(yuy2.data(), width * 2, refY.data(), yStep, refU.data(),
                                     uvStep, refV.data(), uvStep, width, height),
                          0);
                ASSERT_EQ(Yuy2ToNv12(yuy2.data(), width * 2, refNv12Y.data(), yStep,
                                     refNv12Uv.data(), nv12Step, width, height),
                          0);

                GuardedBuffer y(yBytes), u(uvBytes), v(uvBytes), nv12Y(yBytes), nv12Uv(nv12Bytes);
                ASSERT_EQ(BgrxToI420(bgrx.data(), bgrxStep, y.data(), yStep, u.data(), uvStep,
                                     v.data(), uvStep, width, height),
                          0);
                ASSERT_EQ(BgrxToNv12(bgrx.data(), bgrxStep, nv12Y.data(), yStep, nv12Uv.data(),
                                     nv12Step, width, height),
                          0);
                // Compares the whole buffer, padding included. That works because both sides share
                // the same steps and start with the same fill, so padding written on one side only
                // is a mismatch. The parameters aren't const because data() isn't.
                const auto same = [](GuardedBuffer& a, GuardedBuffer& b, size_t size) {
                    return std::memcmp(a.data(), b.data(), size) == 0;
                };
                EXPECT_TRUE(same(y, refY, yBytes));
                EXPECT_TRUE(same(u, refU, uvBytes));
                EXPECT_TRUE(same(v, refV, uvBytes));
                EXPECT_TRUE(same(nv12Y, refNv12Y, yBytes));
                EXPECT_TRUE(same(nv12Uv, refNv12Uv, nv12Bytes));
            }
        }
    }
}

TEST(ImageOps, RegionsTheyCannotHandleAreRefused) {
    std::vector<uint8_t> a(64), b(64), c(64), d(64);
    struct Case {
        const char* what;
        // Filled while the array is being initialised, so all the calls have already run, in
        // order, before the loop looks at the first result.
        int result;
    } cases[] = {
        {"no source", BgrToYuy2(nullptr, 6, a.data(), 4, 2, 2)},
        {"zero width", BgrToYuy2(a.data(), 6, b.data(), 4, 0, 2)},
        {"negative height", Yuy2ToI420(a.data(), 4, b.data(), 2, c.data(), 1, d.data(), 1, 2, -2)},
        {"short source step", BgrToYuy2(a.data(), 5, b.data(), 4, 2, 2)},
        {"short chroma step", Yuy2ToI420(a.data(), 8, b.data(), 4, c.data(), 1, d.data(), 2, 4, 2)},
        {"short interleaved step", Yuy2ToNv12(a.data(), 6, b.data(), 3, c.data(), 2, 3, 2)},
        {"short packed step", CopyDropAlpha(a.data(), 8, b.data(), 5, 2, 2)},
        {"no picture to fill", FillBgr(1, 2, 3, nullptr, 6, 2, 2)},
        {"short 32-bit fill step", FillBgrx(1, 2, 3, b.data(), 7, 2, 2)},
        {"short 32-bit source step",
         BgrxToI420(a.data(), 7, b.data(), 2, c.data(), 1, d.data(), 1, 2, 2)},
        {"short luma step", BgrxToNv12(a.data(), 8, b.data(), 1, c.data(), 2, 2, 2)},
    };
    for (const Case& testCase : cases) {
        EXPECT_LT(testCase.result, 0) << testCase.what;
    }
    // b is the output or the luma plane in every case except "no source" and "no picture to fill",
    // so this checks that refusal comes before writing. Black BGR would become Y 16 and chroma
    // 128, not zeros.
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; }));
}
