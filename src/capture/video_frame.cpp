// Creation and release of video frames.
#include "capture/video_frame.h"

#include <cstddef>
#include <limits>
#include <new>

namespace {

// Builds a packed picture as a record with one pixel buffer, both released by the deleter.
int BytesPerPixel(uint32_t fourcc) {
    switch (fourcc) {
        case kFourccRV32:
            return 4;
        case kFourccRV24:
            return 3;
        default:
            return 2;
    }
}

}  // namespace

void VideoFrameDeleter::operator()(VideoFrame* frame) const {
    // Null when NewVideoFrame gave up before it had a buffer; delete[] accepts that.
    delete[] frame->planes[0];
    delete frame;
}

VideoFramePtr NewVideoFrame(int width, int height, uint32_t fourcc) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    // Worked out in 64 bits so that the check sees the true value: 600000000 RV32 pixels need
    // 2400000000 bytes, above 2147483647, and are refused.
    const int64_t pitch = int64_t{width} * BytesPerPixel(fourcc);
    if (pitch > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    VideoFramePtr frame(new (std::nothrow) VideoFrame);
    if (!frame) {
        return nullptr;
    }
    frame->planes[0] = new (std::nothrow) uint8_t[static_cast<size_t>(pitch) * height];
    if (!frame->planes[0]) {
        return nullptr;
    }
    frame->pitches[0] = static_cast<int32_t>(pitch);
    frame->width = width;
    frame->height = height;
    frame->fourcc = fourcc;
    return frame;
}
