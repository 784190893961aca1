// Copying or scaling a grabbed BGRX picture into the layer's output picture.
#include "capture/screen_picture_layer.h"

#include <cstddef>

#include "codec/image_ops.h"
#include "codec/image_scale.h"

// Turns one grab into the picture to hand out by one of three routes: a view of the grab, an
// unscaled copy into sourceFrame, or a resize into scaledFrame. The layer keeps each result, so a
// later call may overwrite or free what an earlier one returned. PrepareScaledFrame has to run
// before the resize: it matches scaledFrame to the wanted size and format and colours it, and the
// resize then writes only inside the border.
VideoFrame* CScreenPictureLayer::Compose(const uint8_t* bgrx, int stride, int width, int height,
                                         float scale, uint32_t fourcc) {
    const int outputWidth = TruncateToInt(placement.Width() * scale);
    const int outputHeight = TruncateToInt(placement.Height() * scale);
    if (outputWidth == width && outputHeight == height && border == 0) {
        if (fourcc == kFourccRV32) {
            // The grab itself, cursor drawn in: the encoders read it where it was put. They only
            // read it, so the frame's writable plane does not write to it.
            grabbedFrame = {{const_cast<uint8_t*>(bgrx)}, {stride}, width, height, fourcc};
            return &grabbedFrame;
        }
        // Without a source frame of the grab's size, RV24 goes on to the resize route.
        if (sourceFrame && sourceFrame->width == width && sourceFrame->height == height) {
            const int status = CopyDropAlpha(bgrx, stride, sourceFrame->planes[0],
                                             sourceFrame->pitches[0], width, height);
            return status == 0 ? sourceFrame.get() : nullptr;
        }
    }
    if (!PrepareScaledFrame(outputWidth, outputHeight, fourcc)) {
        return nullptr;
    }
    // A border that leaves no room is no error: 100 x 50 with border 25 has inner height 0 and
    // gives plain background.
    const int64_t innerWidth = outputWidth - 2 * int64_t{border};
    const int64_t innerHeight = outputHeight - 2 * int64_t{border};
    if (innerWidth > 0 && innerHeight > 0) {
        const int pitch = scaledFrame->pitches[0];
        const int pixelBytes = fourcc == kFourccRV32 ? 4 : 3;
        // Down `border` rows and in `border` pixels: border 2, pitch 300 and RV24 give 2 * (300 +
        // 3) = 606 bytes.
        uint8_t* inner =
            scaledFrame->planes[0] + static_cast<size_t>(border) * (pitch + pixelBytes);
        const auto resize = fourcc == kFourccRV32 ? ResizeBgrxToBgrxLinear : ResizeBgrxImageLinear;
        if (resize(bgrx, width, height, stride, inner, static_cast<int>(innerWidth),
                   static_cast<int>(innerHeight), pitch) != 0) {
            return nullptr;
        }
    }
    return scaledFrame.get();
}

bool CScreenPictureLayer::PrepareScaledFrame(int width, int height, uint32_t fourcc) {
    if (width <= 0 || height <= 0 || border < 0) {
        return false;
    }
    if (scaledFrame && (scaledFrame->width != width || scaledFrame->height != height ||
                        scaledFrame->fourcc != fourcc)) {
        scaledFrame.reset();
    }
    if (!scaledFrame) {
        scaledFrame = NewVideoFrame(width, height, fourcc);
        if (!scaledFrame) {
            return false;
        }
        // The new buffer is uninitialised, and the resize never writes the border.
        PaintBackground();
    }
    if (refillBackground) {
        PaintBackground();
        refillBackground = false;
    }
    return true;
}

void CScreenPictureLayer::PaintBackground() {
    const auto fill = scaledFrame->fourcc == kFourccRV32 ? FillBgrx : FillBgr;
    fill(static_cast<uint8_t>(background >> 16), static_cast<uint8_t>(background >> 8),
         static_cast<uint8_t>(background), scaledFrame->planes[0], scaledFrame->pitches[0],
         scaledFrame->width, scaledFrame->height);
}
