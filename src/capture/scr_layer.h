// The screen layer: one rectangle of the X screen with the mouse cursor drawn in.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/screen_picture_layer.h"
#include "platform/rect.h"
#include "platform/x11_connection.h"

struct _XImage;

class CScrLayer : public CScreenPictureLayer {
  public:
    enum class GrabPath {
        Fastest,  // shared memory when the server offers it and can attach our segment
        Plain,    // every picture sent over the connection
    };

    // Connects to the display DISPLAY names. Without a display, or for an empty rectangle, the
    // layer has no source frame and GetFrame gives null.
    explicit CScrLayer(const Rect& rect, GrabPath path = GrabPath::Fastest);
    ~CScrLayer() override;

    // Grabs captureRect, draws the cursor with its image's top-left corner at the pointer and
    // returns the picture at the placement's size times `scale`: sourceFrame when that is the
    // capture size and there is no border, else scaledFrame with the picture stretched inside
    // the border. RV24 is a copy in sourceFrame or scaledFrame; RV32 at the capture size is the
    // grabbed image itself (grabbedFrame), scaled it is scaledFrame. Any other code, a lost
    // display or a rectangle that is not wholly on the screen give null.
    VideoFrame* GetFrame(float scale, uint32_t fourcc) override;

    bool UsesSharedMemory() const { return sharedImage != nullptr; }

  private:
    struct SharedImage;
    struct XImageDeleter {
        void operator()(_XImage* image) const;
    };

    // The pointer's image at its top-left corner's screen position, premultiplied ARGB pixels
    // row by row; no pixels when the server gave none.
    struct PointerImage {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        std::vector<uint32_t> pixels;

        template <typename Pixel>
        void Keep(int left, int top, int columns, int rows, const Pixel* image) {
            x = left;
            y = top;
            width = columns;
            height = rows;
            pixels.assign(image, image + size_t(columns) * rows);
        }
    };

    // The grab of captureRect, with the pointer's image in `pointer`; null when it failed.
    _XImage* GrabShared();
    _XImage* GrabPlain();
    void DrawPointer(_XImage& image);

    const Rect captureRect;
    std::unique_ptr<CX11Connection> connection;
    bool hasCursorImages = false;  // on the plain path; the shared image asks on its own
    std::unique_ptr<SharedImage> sharedImage;  // null on the plain path
    std::unique_ptr<_XImage, XImageDeleter> plainImage;
    PointerImage pointer;  // its pixels keep their room from picture to picture
};
