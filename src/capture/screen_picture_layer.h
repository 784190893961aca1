// The common half of screen layers: a grabbed BGRX picture made the output picture.
#pragma once

#include <cstdint>

#include "capture/base_layer.h"

class CScreenPictureLayer : public CBaseLayer {
  protected:
    // The picture at the placement's size times `scale` from a grab of width x height BGRX
    // pixels: sourceFrame when that is the grab's size and there is no border, else scaledFrame
    // with the picture stretched inside the border. Null when it cannot be made.
    VideoFrame* Compose(const uint8_t* bgrx, int stride, int width, int height, float scale);

  private:
    bool PrepareScaledFrame(int width, int height);
    void PaintBackground();

    VideoFramePtr scaledFrame;
};
