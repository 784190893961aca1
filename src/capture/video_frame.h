// The raw picture record that travels from the layers to the capture loop and the encoder input.
#pragma once

#include <cstdint>
#include <memory>

// Four-character codes stored little-endian.
constexpr uint32_t kFourccRV24 = 0x34325652;  // "RV24": B, G, R; pitch width * 3
constexpr uint32_t kFourccRV32 = 0x32335652;  // "RV32": B, G, R, x; pitch width * 4
constexpr uint32_t kFourccYUY2 = 0x32595559;  // "YUY2": Y0 U Y1 V per pixel pair; pitch width * 2

struct VideoFrame {
    uint8_t* planes[4] = {};  // plane 0 holds the whole picture: every format used is packed
    int32_t pitches[4] = {};  // only pitches[0] is set
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourcc = 0;
};

// Frees the frame's buffer (allocated with new[]) together with the record.
struct VideoFrameDeleter {
    void operator()(VideoFrame* frame) const;
};

using VideoFramePtr = std::unique_ptr<VideoFrame, VideoFrameDeleter>;

// A frame with an uninitialised buffer of pitches[0] * height bytes; pitch width * 4 for RV32,
// width * 3 for RV24 and width * 2 for YUY2 and any other code. Null for a size that is not
// positive, that does not fit the 32-bit pitch, or whose buffer cannot be allocated.
VideoFramePtr NewVideoFrame(int width, int height, uint32_t fourcc);
