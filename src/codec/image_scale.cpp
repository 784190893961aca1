// Bilinear scaling over libyuv's ARGB scaler, which both pixel layouts go through; scaling 32-bit
// pictures down runs libyuv's steps with the column filter in AVX2.
#include "codec/image_scale.h"

#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>
#include <libyuv/scale_row.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "codec/image_ops.h"

namespace {

// Scales packed 24-bit and 32-bit pictures bilinearly with libyuv, after one shared check of both
// regions. Where source and destination have the same layout, the pixels go straight to the
// library. The 32-to-24-bit resize scales into a temporary 32-bit picture and then narrows it, so
// it needs memory of its own. No state is kept between calls.
constexpr int kBadArgument = -1;
constexpr int kNoMemory = -4;

// Every row of the region, the 32-bit intermediate included, must fit a step libyuv can hold.
bool ValidRegion(const uint8_t* pixels, int width, int height, int step, int bytesPerPixel) {
    return pixels && width > 0 && height > 0 && width <= std::numeric_limits<int>::max() / 4 &&
           step >= int64_t{width} * bytesPerPixel;
}

#if defined(__x86_64__)
constexpr int kGroupPixels = 8;
constexpr int kWindowPixels = 16;

// Eight output pixels of a row: their left source neighbours, as offsets into a window of 16
// source pixels, and the weights (127 - f, f) of each neighbour pair, f being the position's
// fraction in 1/128; pixels 0, 1, 4 and 5 in `lowWeights`, 2, 3, 6 and 7 in `highWeights`, in the
// order the byte unpacking puts them.
struct ColumnGroup {
    int32_t window = 0;
    int32_t left[kGroupPixels] = {};
    int8_t lowWeights[32] = {};
    int8_t highWeights[32] = {};
};

// The columns of a bilinear row scaling, computed once for a size and used for every row.
struct ColumnPlan {
    int srcWidth = 0, dstWidth = 0, x = 0, dx = 0;
    bool usable = false;  // every group's neighbours fit its window
    std::vector<ColumnGroup> groups;
};

// libyuv's column filter: pixel j blends source pixels xi and xi + 1, xi = x >> 16, with the
// fraction (x >> 9) & 127, x advancing by dx.
void PlanColumns(ColumnPlan& plan, int srcWidth, int dstWidth, int x, int dx) {
    plan = {srcWidth, dstWidth, x, dx, true, {}};
    plan.groups.resize((dstWidth + kGroupPixels - 1) / kGroupPixels);
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        ColumnGroup& group = plan.groups[g];
        for (int i = 0; i < kGroupPixels; ++i) {
            // Pixels past the row's end repeat its last one.
            const int64_t j = std::min<int64_t>(int64_t(g) * kGroupPixels + i, dstWidth - 1);
            const int64_t position = x + j * dx;
            const int left = int(position >> 16);
            const int fraction = int(position >> 9) & 0x7f;
            if (i == 0) {
                group.window = left;
            }
            group.left[i] = left - group.window;
            plan.usable = plan.usable && group.left[i] + 1 < kWindowPixels;
            int8_t* weights = (i & 2) ? group.highWeights : group.lowWeights;
            const int slot = (i & 1) * 8 + (i & 4) * 4;
            for (int channel = 0; channel < 4; ++channel) {
                weights[slot + channel * 2] = int8_t(0x7f ^ fraction);
                weights[slot + channel * 2 + 1] = int8_t(fraction);
            }
        }
    }
}

// The eight pixels at the window's `offsets`: from the first eight or the second eight.
__attribute__((target("avx2"), always_inline)) inline __m256i PickPixels(__m256i first,
                                                                         __m256i second,
                                                                         __m256i offsets) {
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(first, offsets),
                              _mm256_permutevar8x32_epi32(second, offsets),
                              _mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(kGroupPixels - 1)));
}

// One output row from an interpolated source row with room for a window past its end.
__attribute__((target("avx2"))) void FilterColumns(const ColumnPlan& plan, const uint8_t* row,
                                                   uint8_t* dst) {
    const __m256i one = _mm256_set1_epi32(1);
    alignas(32) uint8_t last[kGroupPixels * 4];
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        const ColumnGroup& group = plan.groups[g];
        const uint8_t* window = row + size_t(group.window) * 4;
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
        const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.left));
        const __m256i a = PickPixels(first, second, left);
        const __m256i b = PickPixels(first, second, _mm256_add_epi32(left, one));
        const __m256i low = _mm256_srli_epi16(
            _mm256_maddubs_epi16(
                _mm256_unpacklo_epi8(a, b),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.lowWeights))),
            7);
        const __m256i high = _mm256_srli_epi16(
            _mm256_maddubs_epi16(
                _mm256_unpackhi_epi8(a, b),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.highWeights))),
            7);
        const __m256i pixels = _mm256_packus_epi16(low, high);
        const int count = std::min(kGroupPixels, plan.dstWidth - int(g) * kGroupPixels);
        uint8_t* out = dst + g * kGroupPixels * 4;
        if (count == kGroupPixels) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(last), pixels);
            std::memcpy(out, last, size_t(count) * 4);
        }
    }
}

// What libyuv's ARGBScale does for a bilinear scaling down in both directions by a step that is
// not whole and at most about two (each source row pair interpolated, then its columns
// filtered), with the column filter in AVX2 instead of libyuv's SSSE3 (the same values). False,
// with nothing written, where that is not the path libyuv would take or the columns do not fit the
// windows.
bool ScaleBgrxDownFast(const uint8_t* src, int srcWidth, int srcHeight, int srcStep, uint8_t* dst,
                       int dstWidth, int dstHeight, int dstStep) {
    const bool bilinearDown = dstWidth < srcWidth && dstHeight < srcHeight && srcWidth > 1 &&
                              srcWidth < 32768 && dstHeight * 3 != srcHeight &&
                              dstWidth * 3 != srcWidth;
    if (!bilinearDown || !libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) {
        return false;
    }
    int x = 0, y = 0, dx = 0, dy = 0;
    libyuv::ScaleSlope(srcWidth, srcHeight, dstWidth, dstHeight, libyuv::kFilterBilinear, &x, &y,
                       &dx, &dy);
    if (((dx | dy) & 0xffff) == 0) {
        return false;  // whole steps take libyuv's own paths
    }
    thread_local ColumnPlan plan;
    if (plan.srcWidth != srcWidth || plan.dstWidth != dstWidth || plan.x != x || plan.dx != dx) {
        PlanColumns(plan, srcWidth, dstWidth, x, dx);
    }
    if (!plan.usable) {
        return false;
    }
    thread_local std::vector<uint8_t> row;
    row.resize((size_t(srcWidth) + kWindowPixels) * 4);
    const int lastY = (srcHeight - 1) << 16;
    for (int j = 0; j < dstHeight; ++j, y += dy) {
        y = std::min(y, lastY);
        const int top = y >> 16;
        const uint8_t* upper = src + size_t(top) * srcStep;
        // At the last row the fraction is 0 and the lower row is not read.
        const uint8_t* lower = src + size_t(std::min(top + 1, srcHeight - 1)) * srcStep;
        libyuv::InterpolatePlane(upper, srcStep, lower, srcStep, row.data(), srcWidth * 4,
                                 srcWidth * 4, 1, (y >> 8) & 255);
        FilterColumns(plan, row.data(), dst + size_t(j) * dstStep);
    }
    return true;
}
#else
bool ScaleBgrxDownFast(const uint8_t*, int, int, int, uint8_t*, int, int, int) {
    return false;
}
#endif

}  // namespace

int ResizeImageLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstStep) {
    if (!ValidRegion(src, srcWidth, srcHeight, srcStep, 3) ||
        !ValidRegion(dst, dstWidth, dstHeight, dstStep, 3)) {
        return kBadArgument;
    }
    // Its only failure past the argument checks above is its working buffer.
    return libyuv::RGBScale(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight,
                            libyuv::kFilterBilinear) == 0
               ? 0
               : kNoMemory;
}

int ResizeBgrxImageLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep,
                          uint8_t* dst, int dstWidth, int dstHeight, int dstStep) {
    if (!ValidRegion(src, srcWidth, srcHeight, srcStep, 4) ||
        !ValidRegion(dst, dstWidth, dstHeight, dstStep, 3)) {
        return kBadArgument;
    }
    // Cannot overflow, because ValidRegion limited dstWidth to a quarter of the int range.
    const int scaledStep = dstWidth * 4;
    // The non-throwing form turns a failed allocation into the -4 callers expect instead of an
    // exception.
    std::unique_ptr<uint8_t[]> scaled(new (std::nothrow)
                                          uint8_t[static_cast<size_t>(scaledStep) * dstHeight]);
    if (!scaled) {
        return kNoMemory;
    }
    const int status = ResizeBgrxToBgrxLinear(src, srcWidth, srcHeight, srcStep, scaled.get(),
                                              dstWidth, dstHeight, scaledStep);
    if (status != 0) {
        return status;
    }
    // The fourth byte is dropped after scaling, so only destination pixels are narrowed, however
    // large the source is.
    return CopyDropAlpha(scaled.get(), scaledStep, dst, dstStep, dstWidth, dstHeight) == 0
               ? 0
               : kBadArgument;
}

int ResizeBgrxToBgrxLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep,
                           uint8_t* dst, int dstWidth, int dstHeight, int dstStep) {
    if (!ValidRegion(src, srcWidth, srcHeight, srcStep, 4) ||
        !ValidRegion(dst, dstWidth, dstHeight, dstStep, 4)) {
        return kBadArgument;
    }
    if (ScaleBgrxDownFast(src, srcWidth, srcHeight, srcStep, dst, dstWidth, dstHeight, dstStep)) {
        return 0;
    }
    return libyuv::ARGBScale(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight,
                             libyuv::kFilterBilinear) == 0
               ? 0
               : kNoMemory;
}
