// The common half of screen layers: a grabbed BGRX picture made the output picture.
#pragma once

#include <cstdint>

#include "capture/base_layer.h"

class CScreenPictureLayer : public CBaseLayer {
  protected:
    // The picture in `fourcc` (RV24 or RV32) at the placement's size times `scale` from a grab
    // of width x height BGRX pixels. At the grab's size without a border, RV32 is a view of the
    // grab itself (grabbedFrame, valid as long as its pixels are) and RV24 a copy in
    // sourceFrame; otherwise it is scaledFrame with the picture stretched inside the border.
    // Null when it cannot be made.
    VideoFrame* Compose(const uint8_t* bgrx, int stride, int width, int height, float scale,
                        uint32_t fourcc);

  private:
    bool PrepareScaledFrame(int width, int height, uint32_t fourcc);
    void PaintBackground();

    VideoFramePtr scaledFrame;
    VideoFrame grabbedFrame;
};
