// The image operations of the picture path (packed BGR and BGRX, YUY2 and 4:2:0), over libyuv.
#pragma once

#include <cstdint>

// All operations take 8-bit samples, steps in bytes between row starts and a region in pixels;
// they return 0 on success and a negative value for a region they cannot handle. Odd widths and
// heights never read or write outside the region.

// Packed 24-bit B,G,R to packed 4:2:2 Y0 Cb Y1 Cr (YUY2).
int BgrToYuy2(const uint8_t* bgr, int bgrStep, uint8_t* yuy2, int yuy2Step, int width, int height);
// Packed 32-bit B,G,R,x to packed 24-bit B,G,R (the fourth byte dropped).
int CopyDropAlpha(const uint8_t* bgrx, int bgrxStep, uint8_t* bgr, int bgrStep, int width,
                  int height);
// Sets every pixel of a packed 24-bit region to (blue, green, red).
int FillBgr(uint8_t blue, uint8_t green, uint8_t red, uint8_t* bgr, int bgrStep, int width,
            int height);
// Sets every pixel of a packed 32-bit region to (blue, green, red, 0).
int FillBgrx(uint8_t blue, uint8_t green, uint8_t red, uint8_t* bgrx, int bgrxStep, int width,
             int height);
// YUY2 to planar I420: full-size luma, then Cb and Cr of half width and half height.
int Yuy2ToI420(const uint8_t* yuy2, int yuy2Step, uint8_t* y, int yStep, uint8_t* u, int uStep,
               uint8_t* v, int vStep, int width, int height);
// YUY2 to NV12: full-size luma and one half-height plane of interleaved Cb, Cr pairs.
int Yuy2ToNv12(const uint8_t* yuy2, int yuy2Step, uint8_t* y, int yStep, uint8_t* uv, int uvStep,
               int width, int height);

// Packed 32-bit B,G,R,x straight to planar I420 and to NV12: the values of BgrToYuy2 followed by
// Yuy2ToI420 or Yuy2ToNv12, without a picture in between.
int BgrxToI420(const uint8_t* bgrx, int bgrxStep, uint8_t* y, int yStep, uint8_t* u, int uStep,
               uint8_t* v, int vStep, int width, int height);
int BgrxToNv12(const uint8_t* bgrx, int bgrxStep, uint8_t* y, int yStep, uint8_t* uv, int uvStep,
               int width, int height);
