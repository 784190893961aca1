// Screen rectangles and picture sizes.
#pragma once

#include <cstdint>

// In virtual-screen coordinates, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct FrameSize {
    int32_t width;
    int32_t height;
    bool operator==(const FrameSize&) const = default;
};
