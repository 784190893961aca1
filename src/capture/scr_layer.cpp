// Screen grabs over Xlib: MIT-SHM into one reused segment, or XGetImage where that is unavailable.
#include "capture/scr_layer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstddef>

namespace {

// The layout every conversion here reads: 32-bit little-endian pixels of B, G, R and one unused
// byte, as depth-24 and depth-32 TrueColor screens deliver them.
bool IsBgrx(const XImage& image) {
    return image.format == ZPixmap && image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
           image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

bool QueryCursorImages(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 1;
    int minor = 0;
    // The server answers cursor requests only after the client has told it its version.
    return XFixesQueryExtension(display, &eventBase, &errorBase) &&
           XFixesQueryVersion(display, &major, &minor) && major >= 1;
}

// `argb` is premultiplied, as cursor images are.
void BlendOver(unsigned long argb, uint8_t* bgrx) {
    const unsigned alpha = (argb >> 24) & 0xff;
    if (alpha == 0) {
        return;
    }
    for (int channel = 0; channel < 3; ++channel) {
        const unsigned source = (argb >> (8 * channel)) & 0xff;
        const unsigned blended = source + (bgrx[channel] * (255 - alpha) + 127) / 255;
        bgrx[channel] = static_cast<uint8_t>(std::min(blended, 255u));
    }
}

}  // namespace

// The segment is attached by the server once and written by every XShmGetImage after that.
struct CScrLayer::SharedImage {
    explicit SharedImage(Display* display) : display(display) {}

    ~SharedImage() {
        if (attached) {
            XShmDetach(display, &info);
        }
        if (image) {
            XDestroyImage(image);  // frees the record only; the pixels are the segment's
        }
        if (info.shmaddr) {
            shmdt(info.shmaddr);
        }
    }

    // Null when the server cannot attach a segment of ours, e.g. on a remote display.
    static std::unique_ptr<SharedImage> Create(CX11Connection& connection, int width, int height) {
        Display* display = connection.Get();
        const int screen = DefaultScreen(display);
        auto shared = std::make_unique<SharedImage>(display);
        shared->image =
            XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                            ZPixmap, nullptr, &shared->info, width, height);
        if (!shared->image || !IsBgrx(*shared->image)) {
            return nullptr;
        }
        const size_t size = static_cast<size_t>(shared->image->bytes_per_line) * height;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) {
            return nullptr;
        }
        void* address = shmat(id, nullptr, 0);
        const bool mapped = address != reinterpret_cast<void*>(-1);
        if (mapped) {
            shared->info.shmid = id;
            shared->info.shmaddr = shared->image->data = static_cast<char*>(address);
            shared->info.readOnly = False;
            XShmAttach(display, &shared->info);
            XSync(display, False);
            shared->attached = connection.TakeError() == 0 && !connection.IsLost();
        }
        // Marked for removal at once: the segment then goes with its last detach, also when
        // this process ends abnormally.
        shmctl(id, IPC_RMID, nullptr);
        return shared->attached ? std::move(shared) : nullptr;
    }

    Display* display;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
};

void CScrLayer::XImageDeleter::operator()(XImage* image) const {
    XDestroyImage(image);
}

CScrLayer::CScrLayer(const Rect& rect, GrabPath path)
    : captureRect(rect), connection(CX11Connection::Open()) {
    const int width = rect.Width();
    const int height = rect.Height();
    if (!connection || width <= 0 || height <= 0) {
        return;
    }
    sourceFrame = NewVideoFrame(width, height, kFourccRV24);
    hasCursorImages = QueryCursorImages(connection->Get());
    if (path == GrabPath::Fastest && XShmQueryExtension(connection->Get())) {
        sharedImage = SharedImage::Create(*connection, width, height);
    }
    aspect = static_cast<float>(width) / static_cast<float>(height);
}

CScrLayer::~CScrLayer() = default;

VideoFrame* CScrLayer::GetFrame(float scale, uint32_t fourcc) {
    if (!sourceFrame || (fourcc != kFourccRV24 && fourcc != kFourccRV32) || connection->IsLost()) {
        return nullptr;
    }
    XImage* image = Grab();
    if (!image) {
        return nullptr;
    }
    DrawCursor(*image);
    return Compose(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line,
                   captureRect.Width(), captureRect.Height(), scale, fourcc);
}

XImage* CScrLayer::Grab() {
    Display* display = connection->Get();
    const Window root = DefaultRootWindow(display);
    if (sharedImage) {
        const bool grabbed = XShmGetImage(display, root, sharedImage->image, captureRect.left,
                                          captureRect.top, AllPlanes);
        return connection->TakeError() == 0 && grabbed ? sharedImage->image : nullptr;
    }
    plainImage.reset(XGetImage(display, root, captureRect.left, captureRect.top,
                               captureRect.Width(), captureRect.Height(), AllPlanes, ZPixmap));
    const bool grabbed = connection->TakeError() == 0 && plainImage && IsBgrx(*plainImage);
    return grabbed ? plainImage.get() : nullptr;
}

void CScrLayer::DrawCursor(XImage& image) {
    if (!hasCursorImages) {
        return;
    }
    XFixesCursorImage* cursor = XFixesGetCursorImage(connection->Get());
    connection->TakeError();
    if (!cursor) {
        return;
    }
    // The image's top-left corner goes to the pointer position, hot spot or not.
    const int left = std::max<int>(cursor->x, captureRect.left);
    const int top = std::max<int>(cursor->y, captureRect.top);
    const int right = std::min<int>(cursor->x + cursor->width, captureRect.right);
    const int bottom = std::min<int>(cursor->y + cursor->height, captureRect.bottom);
    for (int y = top; y < bottom; ++y) {
        const unsigned long* source = cursor->pixels +
                                      static_cast<size_t>(y - cursor->y) * cursor->width +
                                      (left - cursor->x);
        auto* target = reinterpret_cast<uint8_t*>(image.data) +
                       static_cast<size_t>(y - captureRect.top) * image.bytes_per_line +
                       static_cast<size_t>(left - captureRect.left) * 4;
        for (int x = left; x < right; ++x, ++source, target += 4) {
            BlendOver(*source, target);
        }
    }
    XFree(cursor);
}
