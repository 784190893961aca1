// Screen grabs: MIT-SHM into one reused segment, asked together with the pointer's image, or
// XGetImage where that is unavailable.
#include "capture/scr_layer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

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
void BlendOver(uint32_t argb, uint8_t* bgrx) {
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

// Frees what xcb hands out with malloc.
struct FreeDeleter {
    void operator()(void* reply) const { std::free(reply); }
};

// Waits for the answer to `cookie` with `wait`, one of xcb's reply functions; an error gives null.
template <typename Reply, typename Cookie>
std::unique_ptr<Reply, FreeDeleter> AwaitReply(Reply* (*wait)(xcb_connection_t*, Cookie,
                                                              xcb_generic_error_t**),
                                               xcb_connection_t* xcb, Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply* reply = wait(xcb, cookie, &error);
    std::free(error);
    return std::unique_ptr<Reply, FreeDeleter>(reply);
}

}  // namespace

// The segment is attached by the server once and written by every grab after that. The grabs
// go over a connection of their own, in XCB, so that the pointer's image can be asked for before
// the grab's answer is awaited; a server that goes away leaves the layer's Xlib connection as Xlib
// expects to find it.
struct CScrLayer::SharedImage {
    ~SharedImage() {
        // Closing the connection detaches the segment.
        if (xcb) {
            xcb_disconnect(xcb);
        }
        if (image) {
            XDestroyImage(image);  // frees the record only; the pixels are the segment's
        }
        if (info.shmaddr) {
            shmdt(info.shmaddr);
        }
    }

    bool Lost() const { return xcb_connection_has_error(xcb) != 0; }

    // Null when the server cannot attach a segment of ours, e.g. on a remote display.
    static std::unique_ptr<SharedImage> Create(Display* display, int width, int height) {
        auto shared = std::make_unique<SharedImage>();
        shared->xcb = xcb_connect(DisplayString(display), nullptr);
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(shared->xcb, &xcb_shm_id);
        if (shared->Lost() || !extension || !extension->present) {
            return nullptr;
        }
        const int screen = DefaultScreen(display);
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
        if (address != reinterpret_cast<void*>(-1)) {
            shared->info.shmid = id;
            shared->info.shmaddr = shared->image->data = static_cast<char*>(address);
            shared->segment = xcb_generate_id(shared->xcb);
            xcb_generic_error_t* error = xcb_request_check(
                shared->xcb, xcb_shm_attach_checked(shared->xcb, shared->segment, uint32_t(id), 0));
            shared->attached = !error && !shared->Lost();
            std::free(error);
        }
        // Marked for removal at once: the segment then goes with its last detach, also when
        // this process ends abnormally.
        shmctl(id, IPC_RMID, nullptr);
        if (!shared->attached) {
            return nullptr;
        }
        shared->cursorImages = AnnounceCursorImages(shared->xcb);
        return shared;
    }

    // The server answers cursor requests only after the client has told it its version.
    static bool AnnounceCursorImages(xcb_connection_t* xcb) {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb, &xcb_xfixes_id);
        if (!extension || !extension->present) {
            return false;
        }
        const auto version =
            AwaitReply(xcb_xfixes_query_version_reply, xcb, xcb_xfixes_query_version(xcb, 1, 0));
        return version && version->major_version >= 1;
    }

    xcb_connection_t* xcb = nullptr;
    xcb_shm_seg_t segment = 0;
    XShmSegmentInfo info{};  // the layout XShmCreateImage gives the picture
    XImage* image = nullptr;
    bool attached = false;
    bool cursorImages = false;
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
    if (path == GrabPath::Fastest) {
        sharedImage = SharedImage::Create(connection->Get(), width, height);
    }
    // The shared-memory grab asks for the pointer on its own connection.
    hasCursorImages = !sharedImage && QueryCursorImages(connection->Get());
    aspect = static_cast<float>(width) / static_cast<float>(height);
}

CScrLayer::~CScrLayer() = default;

VideoFrame* CScrLayer::GetFrame(float scale, uint32_t fourcc) {
    if (!sourceFrame || (fourcc != kFourccRV24 && fourcc != kFourccRV32) || connection->IsLost() ||
        (sharedImage && sharedImage->Lost())) {
        return nullptr;
    }
    pointer.pixels.clear();
    XImage* image = sharedImage ? GrabShared() : GrabPlain();
    if (!image) {
        return nullptr;
    }
    DrawPointer(*image);
    return Compose(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line,
                   captureRect.Width(), captureRect.Height(), scale, fourcc);
}

XImage* CScrLayer::GrabShared() {
    xcb_connection_t* xcb = sharedImage->xcb;
    const xcb_shm_get_image_cookie_t grab = xcb_shm_get_image(
        xcb, DefaultRootWindow(connection->Get()), int16_t(captureRect.left),
        int16_t(captureRect.top), uint16_t(captureRect.Width()), uint16_t(captureRect.Height()),
        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, sharedImage->segment, 0);
    // Asked before the grab's answer is awaited, the pointer costs no round trip of its own.
    xcb_xfixes_get_cursor_image_cookie_t cursor{};
    if (sharedImage->cursorImages) {
        cursor = xcb_xfixes_get_cursor_image(xcb);
    }
    const auto grabbed = AwaitReply(xcb_shm_get_image_reply, xcb, grab);
    if (sharedImage->cursorImages) {
        const auto image = AwaitReply(xcb_xfixes_get_cursor_image_reply, xcb, cursor);
        if (image) {
            pointer.Keep(image->x, image->y, image->width, image->height,
                         xcb_xfixes_get_cursor_image_cursor_image(image.get()));
        }
    }
    return grabbed ? sharedImage->image : nullptr;
}

XImage* CScrLayer::GrabPlain() {
    Display* display = connection->Get();
    plainImage.reset(XGetImage(display, DefaultRootWindow(display), captureRect.left,
                               captureRect.top, captureRect.Width(), captureRect.Height(),
                               AllPlanes, ZPixmap));
    const bool grabbed = connection->TakeError() == 0 && plainImage && IsBgrx(*plainImage);
    if (!grabbed) {
        return nullptr;
    }
    if (!hasCursorImages) {
        return plainImage.get();
    }
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    connection->TakeError();
    if (cursor) {
        // Xlib hands each 32-bit pixel out in an unsigned long.
        pointer.Keep(cursor->x, cursor->y, cursor->width, cursor->height, cursor->pixels);
        XFree(cursor);
    }
    return plainImage.get();
}

void CScrLayer::DrawPointer(XImage& image) {
    if (pointer.pixels.empty()) {
        return;
    }
    // The image's top-left corner goes to the pointer position, hot spot or not.
    const int left = std::max(pointer.x, captureRect.left);
    const int top = std::max(pointer.y, captureRect.top);
    const int right = std::min(pointer.x + pointer.width, captureRect.right);
    const int bottom = std::min(pointer.y + pointer.height, captureRect.bottom);
    for (int y = top; y < bottom; ++y) {
        const uint32_t* source = pointer.pixels.data() +
                                 static_cast<size_t>(y - pointer.y) * pointer.width +
                                 (left - pointer.x);
        auto* target = reinterpret_cast<uint8_t*>(image.data) +
                       static_cast<size_t>(y - captureRect.top) * image.bytes_per_line +
                       static_cast<size_t>(left - captureRect.left) * 4;
        for (int x = left; x < right; ++x, ++source, target += 4) {
            BlendOver(*source, target);
        }
    }
}
