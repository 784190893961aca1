// Bilinear scaling of packed pictures into a region of a larger one.
#pragma once

#include <cstdint>

// Both resizes write exactly the destination region (dstWidth x dstHeight starting at `dst`,
// rows dstStep apart) and nothing around it, replicating edge pixels at the borders. They return
// 0 on success, -1 for a size or step they cannot handle and -4 when working memory cannot be
// allocated.

// Packed 24-bit B, G, R to packed 24-bit.
int ResizeImageLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep, uint8_t* dst,
                      int dstWidth, int dstHeight, int dstStep);

// Packed 32-bit B, G, R, x to packed 24-bit, the fourth byte dropped: the same result as
// narrowing the source first and then calling ResizeImageLinear, at a fraction of the work.
int ResizeBgrxImageLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep,
                          uint8_t* dst, int dstWidth, int dstHeight, int dstStep);

// Packed 32-bit B, G, R, x to packed 32-bit, straight into the destination: no working picture.
int ResizeBgrxToBgrxLinear(const uint8_t* src, int srcWidth, int srcHeight, int srcStep,
                           uint8_t* dst, int dstWidth, int dstHeight, int dstStep);
