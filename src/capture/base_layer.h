// The base class of picture sources placed into the output picture, with the placement arithmetic.
#pragma once

#include <cstdint>

#include "capture/video_frame.h"
#include "platform/rect.h"

struct Point {
    int x = 0;
    int y = 0;
};

// Truncates toward zero, limited to the int range (NaN gives 0), so that no size or scale
// makes the conversion undefined.
int TruncateToInt(double value);

class CBaseLayer {
  public:
    CBaseLayer() = default;
    CBaseLayer(const CBaseLayer&) = delete;
    CBaseLayer& operator=(const CBaseLayer&) = delete;

    virtual ~CBaseLayer() = default;
    // Sets placement.right and bottom so that the source picture with its border fits an area of
    // areaWidth x areaHeight: unscaled by `scale` when it fits, else fitted to fitWidth or
    // fitHeight keeping `aspect`. Without a source picture the placement stays.
    virtual void FitPlacement(int areaWidth, int areaHeight, int fitWidth, int fitHeight,
                              float scale);
    virtual void Update(int) {}
    // The layer's picture, owned by the layer and valid until the next call or its destruction;
    // null when there is none.
    virtual VideoFrame* GetFrame(float scale, uint32_t fourcc);
    virtual Point ScaledOrigin(float scale);
    virtual void SetOption(bool value) { option = value; }
    // The source has gone for good, e.g. the user stopped sharing the screen; GetFrame then
    // gives the last picture, or null.
    virtual bool HasEnded() const { return false; }

    Rect placement;             // in output pixels
    VideoFramePtr sourceFrame;  // the picture at its native size
    float aspect = 1.0f;        // width / height of the source picture
    bool option = true;
    bool refillBackground = false;  // the next scaling step repaints the whole output first
    int32_t border = 0;             // margin in pixels kept free on every side when scaling
    uint32_t background = 0;        // 0x00BBGGRR: the margin and the unfilled output
};
