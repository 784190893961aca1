// The picture path's image operations over libyuv, with the odd-width edges done by hand.
#include "codec/image_ops.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kNeutralChroma = 128;

bool ValidRegion(int width, int height) {
    return width > 0 && height > 0;
}

int HalfWidth(int width) {
    return (width + 1) / 2;
}

// libyuv writes and reads whole Y0 Cb Y1 Cr groups, one pair more than an odd-width row of
// width * 2 bytes holds, so the libyuv calls cover the even part of a row and the last column
// is done here. That pixel keeps its Y and Cb; its Cr has no room in the row, so the 4:2:0
// converters take the Cr of the pair before it, or a neutral one in a one-pixel row.
int EvenWidth(int width) {
    return width & ~1;
}

// One row in the 4:2:2 planar form between BGR and YUY2, kept per thread so the capture loop
// reuses it picture after picture.
struct Planar422Row {
    std::vector<uint8_t> argb, y, u, v;
};

Planar422Row& ThreadRow(int width) {
    thread_local Planar422Row row;
    if (row.y.size() < size_t(width)) {
        row.argb.resize(size_t(width) * 4);
        row.y.resize(width);
        row.u.resize(HalfWidth(width));
        row.v.resize(HalfWidth(width));
    }
    return row;
}

// libyuv has no direct BGR to YUY2. Its route goes through ARGB and planar 4:2:2 one row at a
// time, so that the intermediates stay in the first-level cache.
void BgrxRowToYuy2ThroughI422(const uint8_t* bgrx, uint8_t* yuy2, int width) {
    Planar422Row& row = ThreadRow(width);
    const int chromaWidth = HalfWidth(width);
    const int even = EvenWidth(width);
    libyuv::ARGBToI422(bgrx, width * 4, row.y.data(), width, row.u.data(), chromaWidth,
                       row.v.data(), chromaWidth, width, 1);
    if (even > 0) {
        libyuv::I422ToYUY2(row.y.data(), width, row.u.data(), chromaWidth, row.v.data(),
                           chromaWidth, yuy2, width * 2, even, 1);
    }
    if (width != even) {
        yuy2[even * 2] = row.y[even];
        yuy2[even * 2 + 1] = row.u[even / 2];
    }
}

void BgrRowToYuy2ThroughI422(const uint8_t* bgr, uint8_t* yuy2, int width) {
    Planar422Row& row = ThreadRow(width);
    libyuv::RGB24ToARGB(bgr, width * 3, row.argb.data(), width * 4, width, 1);
    BgrxRowToYuy2ThroughI422(row.argb.data(), yuy2, width);
}

// Where the 4:2:0 planes go for one pair of rows: the Y rows, and the chroma row of I420 (u and
// v) or of NV12 (u alone, its pairs interleaved).
struct ChromaRowTarget {
    uint8_t* yTop;
    uint8_t* yBottom;  // null for a last row without a partner
    uint8_t* u;
    uint8_t* v;
};

#if defined(__x86_64__)
constexpr int kBlockPixels = 32;

// One pass from BGR to YUY2, about 1.4 times as fast as the libyuv route over the whole picture
// path. Integer BT.601 limited range, rounded: Y = (25 B + 129 G + 66 R + 0x1080) >> 8 and, of
// the average of a pixel pair, U = (112 B - 74 G - 38 R + 0x8080) >> 8 and
// V = (112 R - 94 G - 18 B + 0x8080) >> 8.
struct Bt601Avx2 {
    __m256i toBgr0;
    // Y takes unsigned coefficients times signed pixels (each less 128, added back in yOffset);
    // a pair's chroma takes unsigned pixels times signed coefficients, U in the first pixel's
    // place and V in the second's, which is the YUY2 order.
    __m256i yCoefficients, uvCoefficients;
    __m256i ones, signFlip, yOffset, uvOffset;
};

__attribute__((target("avx2"), always_inline)) inline Bt601Avx2 MakeBt601Avx2() {
    // A lane's 16-byte load covers its four pixels; an upper lane is loaded from 4 bytes before
    // its pixels, so that no load leaves the block's 96 bytes.
    const __m128i lowerLane = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i upperLane =
        _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    return {_mm256_setr_m128i(lowerLane, upperLane),
            _mm256_set1_epi32(0x00428119),           // 25, 129, 66, 0
            _mm256_set1_epi64x(0x0070a2ee00dab670),  // U: 112, -74, -38, 0; V: -18, -94, 112, 0
            _mm256_set1_epi16(1),
            _mm256_set1_epi8(char(0x80)),
            _mm256_set1_epi16(short(128 * (25 + 129 + 66) + 0x1080)),
            _mm256_set1_epi16(short(0x8080))};
}

// The 32-bit Y and chroma sums of eight pixels laid out B, G, R and a byte that meets a zero
// coefficient.
__attribute__((target("avx2"), always_inline)) inline void SumPixelLanes(__m256i pixels,
                                                                         const Bt601Avx2& k,
                                                                         __m256i& ySums,
                                                                         __m256i& chromaSums) {
    ySums = _mm256_madd_epi16(
        _mm256_maddubs_epi16(k.yCoefficients, _mm256_xor_si256(pixels, k.signFlip)), k.ones);
    const __m256i pairs = _mm256_avg_epu8(pixels, _mm256_shuffle_epi32(pixels, 0xb1));
    chromaSums = _mm256_madd_epi16(_mm256_maddubs_epi16(pairs, k.uvCoefficients), k.ones);
}

// The sums of four 24-bit pixels at `lower` in the lower lane and the four pixels 8 further on
// in the upper lane.
__attribute__((target("avx2"), always_inline)) inline void SumPixels(const uint8_t* lower,
                                                                     const Bt601Avx2& k,
                                                                     __m256i& ySums,
                                                                     __m256i& chromaSums) {
    const __m256i loaded = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 20)), 1);
    SumPixelLanes(_mm256_shuffle_epi8(loaded, k.toBgr0), k, ySums, chromaSums);
}

// Y and chroma of 16 pixels, one 16-bit lane each in pixel order; chroma is U, V, U, V by pairs.
struct SixteenPixels {
    __m256i y, chroma;
};

// Packs the sums of pixels [0-3 | 8-11] and [4-7 | 12-15] into 16 pixels in order.
__attribute__((target("avx2"), always_inline)) inline SixteenPixels PackSums(
    __m256i ySumsA, __m256i ySumsB, __m256i chromaSumsA, __m256i chromaSumsB, const Bt601Avx2& k) {
    return {_mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(ySumsA, ySumsB), k.yOffset), 8),
            _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_packs_epi32(chromaSumsA, chromaSumsB), k.uvOffset), 8)};
}

__attribute__((target("avx2"), always_inline)) inline void StoreYuy2(SixteenPixels pixels,
                                                                     uint8_t* yuy2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yuy2),
                        _mm256_or_si256(pixels.y, _mm256_slli_epi16(pixels.chroma, 8)));
}

__attribute__((target("avx2"), always_inline)) inline void BgrBlockToYuy2(const uint8_t* bgr,
                                                                          uint8_t* yuy2,
                                                                          const Bt601Avx2& k) {
    __m256i y0, chroma0, y1, chroma1, y2, chroma2, y3, chroma3;
    SumPixels(bgr, k, y0, chroma0);       // pixels 0-3 | 8-11
    SumPixels(bgr + 12, k, y1, chroma1);  // 4-7 | 12-15
    SumPixels(bgr + 48, k, y2, chroma2);  // 16-19 | 24-27
    SumPixels(bgr + 60, k, y3, chroma3);  // 20-23 | 28-31
    StoreYuy2(PackSums(y0, y1, chroma0, chroma1, k), yuy2);
    StoreYuy2(PackSums(y2, y3, chroma2, chroma3, k), yuy2 + 32);
}

// Sixteen 32-bit pixels: two plain loads of pixels 0-7 and 8-15, regrouped into the lanes the
// packing expects.
__attribute__((target("avx2"), always_inline)) inline SixteenPixels ConvertBgrxSixteen(
    const uint8_t* bgrx, const Bt601Avx2& k) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgrx + 32));
    __m256i yA, chromaA, yB, chromaB;
    SumPixelLanes(_mm256_permute2x128_si256(first, second, 0x20), k, yA, chromaA);
    SumPixelLanes(_mm256_permute2x128_si256(first, second, 0x31), k, yB, chromaB);
    return PackSums(yA, yB, chromaA, chromaB, k);
}

__attribute__((target("avx2"), always_inline)) inline void BgrxBlockToYuy2(const uint8_t* bgrx,
                                                                           uint8_t* yuy2,
                                                                           const Bt601Avx2& k) {
    StoreYuy2(ConvertBgrxSixteen(bgrx, k), yuy2);
    StoreYuy2(ConvertBgrxSixteen(bgrx + 64, k), yuy2 + 32);
}

// Blocks of 32 pixels, the last part block through a padded copy as below.
__attribute__((target("avx2"))) void BgrxRowToYuy2Fused(const uint8_t* bgrx, uint8_t* yuy2,
                                                        int width) {
    const Bt601Avx2 k = MakeBt601Avx2();
    const int whole = width / kBlockPixels * kBlockPixels;
    for (int x = 0; x < whole; x += kBlockPixels) {
        BgrxBlockToYuy2(bgrx + x * 4, yuy2 + x * 2, k);
    }
    const int rest = width - whole;
    if (rest == 0) {
        return;
    }
    uint32_t block[kBlockPixels];
    uint8_t converted[kBlockPixels * 2];
    std::memcpy(block, bgrx + whole * 4, rest * 4);
    std::fill(block + rest, block + kBlockPixels, block[rest - 1]);
    BgrxBlockToYuy2(reinterpret_cast<const uint8_t*>(block), converted, k);
    std::memcpy(yuy2 + whole * 2, converted, rest * 2);
}

// The last part block goes through a padded copy, its last pixel repeated: an odd width's last
// pixel then gets the chroma of itself alone.
__attribute__((target("avx2"))) void BgrRowToYuy2Fused(const uint8_t* bgr, uint8_t* yuy2,
                                                       int width) {
    const Bt601Avx2 k = MakeBt601Avx2();
    const int whole = width / kBlockPixels * kBlockPixels;
    for (int x = 0; x < whole; x += kBlockPixels) {
        BgrBlockToYuy2(bgr + x * 3, yuy2 + x * 2, k);
    }
    const int rest = width - whole;
    if (rest == 0) {
        return;
    }
    uint8_t block[kBlockPixels * 3];
    uint8_t converted[kBlockPixels * 2];
    std::memcpy(block, bgr + whole * 3, rest * 3);
    for (int i = rest; i < kBlockPixels; ++i) {
        std::memcpy(block + i * 3, block + (rest - 1) * 3, 3);
    }
    BgrBlockToYuy2(block, converted, k);
    std::memcpy(yuy2 + whole * 2, converted, rest * 2);
}

// Two runs of sixteen 16-bit values below 256 as 32 bytes, in order.
__attribute__((target("avx2"), always_inline)) inline __m256i PackInOrder(__m256i first,
                                                                          __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xd8);
}

// The values of a pair of YUY2 rows reduced by Yuy2ToI420 or Yuy2ToNv12 (a pair's chroma is the
// rounded-up average of its two rows), made from 32 pixels of each row without the YUY2 rows.
template <bool interleaved>
__attribute__((target("avx2"), always_inline)) inline void BgrxBlockPairTo420(
    const uint8_t* top, const uint8_t* bottom, const ChromaRowTarget& target, int x,
    const Bt601Avx2& k) {
    const SixteenPixels top0 = ConvertBgrxSixteen(top, k), top1 = ConvertBgrxSixteen(top + 64, k);
    const SixteenPixels bottom0 = ConvertBgrxSixteen(bottom, k);
    const SixteenPixels bottom1 = ConvertBgrxSixteen(bottom + 64, k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target.yTop + x), PackInOrder(top0.y, top1.y));
    if (target.yBottom) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target.yBottom + x),
                            PackInOrder(bottom0.y, bottom1.y));
    }
    const __m256i chroma0 = _mm256_avg_epu16(top0.chroma, bottom0.chroma);
    const __m256i chroma1 = _mm256_avg_epu16(top1.chroma, bottom1.chroma);
    if constexpr (interleaved) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target.u + x),
                            PackInOrder(chroma0, chroma1));
        return;
    }
    // Each 32-bit lane holds a pair's U below its V.
    const __m256i lowHalves = _mm256_set1_epi32(0xffff);
    const __m256i u = _mm256_packus_epi32(_mm256_and_si256(chroma0, lowHalves),
                                          _mm256_and_si256(chroma1, lowHalves));
    const __m256i v =
        _mm256_packus_epi32(_mm256_srli_epi32(chroma0, 16), _mm256_srli_epi32(chroma1, 16));
    // Bytes in groups of four pairs: U 0-3, 8-11, V 0-3, 8-11 | U 4-7, 12-15, V 4-7, 12-15.
    const __m256i ordered = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(u, v),
                                                        _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target.u + x / 2), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target.v + x / 2),
                     _mm256_extracti128_si256(ordered, 1));
}

// The first `columns` pixels (a multiple of 32) of a pair of rows; `bottom` is `top` again for a
// last row without a partner.
template <bool interleaved>
__attribute__((target("avx2"))) void BgrxRowPairTo420(const uint8_t* top, const uint8_t* bottom,
                                                      const ChromaRowTarget& target, int columns) {
    const Bt601Avx2 k = MakeBt601Avx2();
    for (int x = 0; x < columns; x += kBlockPixels) {
        BgrxBlockPairTo420<interleaved>(top + x * 4, bottom + x * 4, target, x, k);
    }
}
#endif

using RowConverter = void (*)(const uint8_t* packed, uint8_t* yuy2, int width);

// Chosen per call through libyuv's processor flags, which tests can mask to reach the portable
// route.
RowConverter ChooseBgrRowConverter() {
#if defined(__x86_64__)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) {
        return BgrRowToYuy2Fused;
    }
#endif
    return BgrRowToYuy2ThroughI422;
}

RowConverter ChooseBgrxRowConverter() {
#if defined(__x86_64__)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) {
        return BgrxRowToYuy2Fused;
    }
#endif
    return BgrxRowToYuy2ThroughI422;
}

// Two rows of YUY2, kept per thread, for the columns the 4:2:0 conversions from 32-bit pixels do
// not make directly.
uint8_t* ThreadYuy2Rows(int width) {
    thread_local std::vector<uint8_t> rows;
    if (rows.size() < size_t(width) * 4) {
        rows.resize(size_t(width) * 4);
    }
    return rows.data();
}

// Columns of each row that go straight to 4:2:0: whole blocks, where the processor has AVX2. The
// rest goes through YUY2 and is never a single pixel, so that an odd width's last pixel finds
// the pair before it there (ConvertLastYuy2Column).
int DirectColumns(int width) {
#if defined(__x86_64__)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) && width > kBlockPixels) {
        return (width - (width & 1) * 2) / kBlockPixels * kBlockPixels;
    }
#endif
    return 0;
}

// The 4:2:0 planes a conversion writes; for NV12 `u` holds the interleaved pairs and `v` is
// unused.
struct Planes420 {
    uint8_t* y;
    int yStep;
    uint8_t* u;
    int uStep;
    uint8_t* v;
    int vStep;
};

// A pair of rows at a time (the last one alone for an odd height): the direct columns at once,
// the rest made into YUY2 while it is in the cache and reduced at once. The picture is read once
// and its planes written once, with the values of the whole-picture conversions.
template <bool interleaved>
void BgrxTo420(const uint8_t* bgrx, int bgrxStep, int width, int height, const Planes420& planes) {
    const int direct = DirectColumns(width);
    const int rest = width - direct;
    const RowConverter convert = ChooseBgrxRowConverter();
    uint8_t* yuy2 = ThreadYuy2Rows(rest);
    for (int row = 0; row < height; row += 2) {
        const int rows = std::min(2, height - row);
        const uint8_t* top = bgrx + size_t(row) * bgrxStep;
        const size_t chromaRow = size_t(row / 2);
        const ChromaRowTarget target{
            planes.y + size_t(row) * planes.yStep,
            rows == 2 ? planes.y + size_t(row + 1) * planes.yStep : nullptr,
            planes.u + chromaRow * planes.uStep,
            interleaved ? nullptr : planes.v + chromaRow * planes.vStep};
#if defined(__x86_64__)
        if (direct > 0) {
            BgrxRowPairTo420<interleaved>(top, rows == 2 ? top + bgrxStep : top, target, direct);
        }
#endif
        if (rest == 0) {
            continue;
        }
        for (int i = 0; i < rows; ++i) {
            convert(top + size_t(i) * bgrxStep + size_t(direct) * 4, yuy2 + i * rest * 2, rest);
        }
        if constexpr (interleaved) {
            Yuy2ToNv12(yuy2, rest * 2, target.yTop + direct, planes.yStep, target.u + direct,
                       planes.uStep, rest, rows);
        } else {
            Yuy2ToI420(yuy2, rest * 2, target.yTop + direct, planes.yStep, target.u + direct / 2,
                       planes.uStep, target.v + direct / 2, planes.vStep, rest, rows);
        }
    }
}

// cb and cr point at the first chroma sample of each plane; chromaSpacing is 1 for planar
// chroma and 2 for interleaved pairs.
void ConvertLastYuy2Column(const uint8_t* yuy2, int yuy2Step, uint8_t* y, int yStep, uint8_t* cb,
                           int cbStep, uint8_t* cr, int crStep, int chromaSpacing, int width,
                           int height) {
    const int last = width - 1;
    const int chromaColumn = (last / 2) * chromaSpacing;
    for (int row = 0; row < height; row += 2) {
        const bool pair = row + 1 < height;
        const uint8_t* top = yuy2 + size_t(row) * yuy2Step + last * 2;
        const uint8_t* bottom = pair ? top + yuy2Step : top;
        y[size_t(row) * yStep + last] = top[0];
        if (pair) {
            y[size_t(row + 1) * yStep + last] = bottom[0];
        }
        uint8_t* lastCb = cb + size_t(row / 2) * cbStep + chromaColumn;
        uint8_t* lastCr = cr + size_t(row / 2) * crStep + chromaColumn;
        *lastCb = uint8_t((top[1] + bottom[1] + 1) >> 1);
        *lastCr = width > 1 ? lastCr[-chromaSpacing] : kNeutralChroma;
    }
}

}  // namespace

int BgrToYuy2(const uint8_t* bgr, int bgrStep, uint8_t* yuy2, int yuy2Step, int width, int height) {
    if (!bgr || !yuy2 || !ValidRegion(width, height) || bgrStep < width * 3 ||
        yuy2Step < width * 2) {
        return -1;
    }
    const RowConverter convert = ChooseBgrRowConverter();
    for (int r = 0; r < height; ++r) {
        convert(bgr + size_t(r) * bgrStep, yuy2 + size_t(r) * yuy2Step, width);
    }
    return 0;
}

int CopyDropAlpha(const uint8_t* bgrx, int bgrxStep, uint8_t* bgr, int bgrStep, int width,
                  int height) {
    if (!bgrx || !bgr || !ValidRegion(width, height) || bgrxStep < width * 4 ||
        bgrStep < width * 3) {
        return -1;
    }
    return libyuv::ARGBToRGB24(bgrx, bgrxStep, bgr, bgrStep, width, height) == 0 ? 0 : -1;
}

int FillBgr(uint8_t blue, uint8_t green, uint8_t red, uint8_t* bgr, int bgrStep, int width,
            int height) {
    if (!bgr || !ValidRegion(width, height) || bgrStep < width * 3) {
        return -1;
    }
    // libyuv fills only 8- and 32-bit pixels: build the first row, then copy it down.
    const size_t rowBytes = size_t(width) * 3;
    bgr[0] = blue;
    bgr[1] = green;
    bgr[2] = red;
    for (size_t filled = 3; filled < rowBytes; filled *= 2) {
        std::memcpy(bgr + filled, bgr, std::min(filled, rowBytes - filled));
    }
    for (int r = 1; r < height; ++r) {
        std::memcpy(bgr + size_t(r) * bgrStep, bgr, rowBytes);
    }
    return 0;
}

int FillBgrx(uint8_t blue, uint8_t green, uint8_t red, uint8_t* bgrx, int bgrxStep, int width,
             int height) {
    if (!bgrx || !ValidRegion(width, height) || bgrxStep < width * 4) {
        return -1;
    }
    const uint32_t value = uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    return libyuv::ARGBRect(bgrx, bgrxStep, 0, 0, width, height, value) == 0 ? 0 : -1;
}

int Yuy2ToI420(const uint8_t* yuy2, int yuy2Step, uint8_t* y, int yStep, uint8_t* u, int uStep,
               uint8_t* v, int vStep, int width, int height) {
    if (!yuy2 || !y || !u || !v || !ValidRegion(width, height) || yuy2Step < width * 2 ||
        yStep < width || uStep < HalfWidth(width) || vStep < HalfWidth(width)) {
        return -1;
    }
    const int even = EvenWidth(width);
    if (even > 0 &&
        libyuv::YUY2ToI420(yuy2, yuy2Step, y, yStep, u, uStep, v, vStep, even, height) != 0) {
        return -1;
    }
    if (width != even) {
        ConvertLastYuy2Column(yuy2, yuy2Step, y, yStep, u, uStep, v, vStep, 1, width, height);
    }
    return 0;
}

int Yuy2ToNv12(const uint8_t* yuy2, int yuy2Step, uint8_t* y, int yStep, uint8_t* uv, int uvStep,
               int width, int height) {
    if (!yuy2 || !y || !uv || !ValidRegion(width, height) || yuy2Step < width * 2 ||
        yStep < width || uvStep < HalfWidth(width) * 2) {
        return -1;
    }
    const int even = EvenWidth(width);
    if (even > 0 && libyuv::YUY2ToNV12(yuy2, yuy2Step, y, yStep, uv, uvStep, even, height) != 0) {
        return -1;
    }
    if (width != even) {
        ConvertLastYuy2Column(yuy2, yuy2Step, y, yStep, uv, uvStep, uv + 1, uvStep, 2, width,
                              height);
    }
    return 0;
}

int BgrxToI420(const uint8_t* bgrx, int bgrxStep, uint8_t* y, int yStep, uint8_t* u, int uStep,
               uint8_t* v, int vStep, int width, int height) {
    if (!bgrx || !y || !u || !v || !ValidRegion(width, height) || bgrxStep < width * 4 ||
        yStep < width || uStep < HalfWidth(width) || vStep < HalfWidth(width)) {
        return -1;
    }
    BgrxTo420<false>(bgrx, bgrxStep, width, height, {y, yStep, u, uStep, v, vStep});
    return 0;
}

int BgrxToNv12(const uint8_t* bgrx, int bgrxStep, uint8_t* y, int yStep, uint8_t* uv, int uvStep,
               int width, int height) {
    if (!bgrx || !y || !uv || !ValidRegion(width, height) || bgrxStep < width * 4 ||
        yStep < width || uvStep < HalfWidth(width) * 2) {
        return -1;
    }
    BgrxTo420<true>(bgrx, bgrxStep, width, height, {y, yStep, uv, uvStep, nullptr, 0});
    return 0;
}
