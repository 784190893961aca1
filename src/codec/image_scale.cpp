// Bilinear scaling over libyuv's ARGB scaler, which both pixel layouts go through.
#include "codec/image_scale.h"

#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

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
    // The 64-bit product keeps the step test from overflowing; a row of 100 pixels at 3 bytes
    // needs a step of at least 300. A negative step, as for a bottom-up picture, is refused.
    return pixels && width > 0 && height > 0 && width <= std::numeric_limits<int>::max() / 4 &&
           step >= int64_t{width} * bytesPerPixel;
}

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
    return libyuv::ARGBScale(src, srcStep, srcWidth, srcHeight, dst, dstStep, dstWidth, dstHeight,
                             libyuv::kFilterBilinear) == 0
               ? 0
               : kNoMemory;
}
