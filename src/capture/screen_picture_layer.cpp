// Copying or scaling a grabbed BGRX picture into the layer's output picture.
#include "capture/screen_picture_layer.h"

#include <cstddef>

#include "codec/image_ops.h"
#include "codec/image_scale.h"

VideoFrame* CScreenPictureLayer::Compose(const uint8_t* bgrx, int stride, int width, int height,
                                         float scale) {
    const int outputWidth = TruncateToInt(placement.Width() * scale);
    const int outputHeight = TruncateToInt(placement.Height() * scale);
    if (sourceFrame && outputWidth == width && outputHeight == height && border == 0 &&
        sourceFrame->width == width && sourceFrame->height == height) {
        const int status = CopyDropAlpha(bgrx, stride, sourceFrame->planes[0],
                                         sourceFrame->pitches[0], width, height);
        return status == 0 ? sourceFrame.get() : nullptr;
    }
    if (!PrepareScaledFrame(outputWidth, outputHeight)) {
        return nullptr;
    }
    const int64_t innerWidth = outputWidth - 2 * int64_t{border};
    const int64_t innerHeight = outputHeight - 2 * int64_t{border};
    if (innerWidth > 0 && innerHeight > 0) {
        const int pitch = scaledFrame->pitches[0];
        uint8_t* inner = scaledFrame->planes[0] + static_cast<size_t>(border) * (pitch + 3);
        if (ResizeBgrxImageLinear(bgrx, width, height, stride, inner, static_cast<int>(innerWidth),
                                  static_cast<int>(innerHeight), pitch) != 0) {
            return nullptr;
        }
    }
    return scaledFrame.get();
}

bool CScreenPictureLayer::PrepareScaledFrame(int width, int height) {
    if (width <= 0 || height <= 0 || border < 0) {
        return false;
    }
    if (scaledFrame && (scaledFrame->width != width || scaledFrame->height != height)) {
        scaledFrame.reset();
    }
    if (!scaledFrame) {
        scaledFrame = NewVideoFrame(width, height, kFourccRV24);
        if (!scaledFrame) {
            return false;
        }
        PaintBackground();
    }
    if (refillBackground) {
        PaintBackground();
        refillBackground = false;
    }
    return true;
}

void CScreenPictureLayer::PaintBackground() {
    FillBgr(static_cast<uint8_t>(background >> 16), static_cast<uint8_t>(background >> 8),
            static_cast<uint8_t>(background), scaledFrame->planes[0], scaledFrame->pitches[0],
            scaledFrame->width, scaledFrame->height);
}
