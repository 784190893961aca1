// Placement arithmetic and the default operations of a layer.
#include "capture/base_layer.h"

#include <cmath>
#include <limits>

int TruncateToInt(double value) {
    // NaN needs its own case, because fmax ignores a NaN argument and would turn it into the
    // smallest int.
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double kMin = std::numeric_limits<int>::min();
    constexpr double kMax = std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(std::fmin(std::fmax(value, kMin), kMax)));
}

namespace {

// origin + trunc(size), kept in the int range.
int Extend(int origin, double size) {
    // The size is truncated on its own before the sum: origin -10 and size 5.49 give -5, while
    // truncating -4.51 would give -4.
    return TruncateToInt(static_cast<double>(origin) + TruncateToInt(size));
}

}  // namespace

// Quotients in single precision, rounded with 0.49 in double precision: half a pixel rounds down.
void CBaseLayer::FitPlacement(int areaWidth, int areaHeight, int fitWidth, int fitHeight,
                              float scale) {
    if (!sourceFrame) {
        return;
    }
    // 64 bits keep the doubled border from overflowing.
    const int64_t fw = sourceFrame->width + 2 * int64_t{border};
    const int64_t fh = sourceFrame->height + 2 * int64_t{border};
    if (fw <= areaWidth && fh <= areaHeight) {
        // With scale 2, a width of 999 gives 499.5 + 0.49 = 499.99, so 499.
        placement.right = Extend(placement.left, double{fw / scale} + 0.49);
        placement.bottom = Extend(placement.top, double{fh / scale} + 0.49);
    } else if (static_cast<float>(fw) / static_cast<float>(fh) >
               static_cast<float>(areaWidth) / static_cast<float>(areaHeight)) {
        // Relatively wider than the area, so the width is the limit: 3840x2160 fitted to a width
        // of 1920 becomes 1080 high.
        placement.right = Extend(placement.left, fitWidth);
        placement.bottom = Extend(placement.top, double{fitWidth / aspect} + 0.49);
    } else {
        placement.right = Extend(placement.left, double{fitHeight * aspect} + 0.49);
        placement.bottom = Extend(placement.top, fitHeight);
    }
}

// Ignores both arguments: the picture comes unscaled and in its own format.
VideoFrame* CBaseLayer::GetFrame(float, uint32_t) {
    return sourceFrame.get();
}

Point CBaseLayer::ScaledOrigin(float scale) {
    return {TruncateToInt(placement.left * scale), TruncateToInt(placement.top * scale)};
}
