// Portal screen layers: the latest PipeWire picture composed like an X11 grab.
#include "capture/portal_layer.h"

#include <cstring>

std::shared_ptr<CPortalCapture> CPortalCapture::Open(const std::string& parentWindow,
                                                     PortalRefusal& refusal) {
    auto capture = std::make_shared<CPortalCapture>();
    capture->portal = CScreenCastPortal::Open(parentWindow, LoadRestoreToken(), refusal);
    if (!capture->portal) {
        return nullptr;
    }
    // Saved before the stream is tried, so that the user's choice is remembered even if the
    // connection then fails.
    SaveRestoreToken(capture->portal->RestoreToken());
    capture->share = capture->portal->TakeShare();
    capture->stream = CPipeWireStream::Connect(capture->share.pipeWireFd, capture->share.node);
    if (!capture->stream) {
        // The portal itself succeeded, so the reason has to be set here.
        refusal = PortalRefusal::Failed;
        return nullptr;
    }
    return capture;
}

CPortalLayer::CPortalLayer(std::shared_ptr<CPortalCapture> shared) : capture(std::move(shared)) {
    const int width = capture->Width();
    const int height = capture->Height();
    // Without a size there is no sourceFrame, so FitPlacement leaves the placement alone and the
    // aspect stays 1.
    if (width > 0 && height > 0) {
        sourceFrame = NewVideoFrame(width, height, kFourccRV24);
        aspect = static_cast<float>(width) / static_cast<float>(height);
    }
}

VideoFrame* CPortalLayer::GetFrame(float scale, uint32_t fourcc) {
    if (fourcc != kFourccRV24 && fourcc != kFourccRV32) {
        return nullptr;
    }
    // Stays null when WithLatest has no picture yet and never makes the call.
    VideoFrame* frame = nullptr;
    capture->Stream().WithLatest([&](const BgrxPicture& picture) {
        frame =
            Compose(picture.pixels, picture.stride, picture.width, picture.height, scale, fourcc);
        // Once the lock is left, PipeWire may take the buffer back: a view of it is copied out.
        if (frame && frame->planes[0] == picture.pixels) {
            // Only a picture handed through in place needs this; when Compose returns other pixels
            // they are not the stream's, and no second copy is made.
            frame = KeepCopy(*frame);
        }
    });
    return frame;
}

VideoFrame* CPortalLayer::KeepCopy(const VideoFrame& view) {
    // Allocated again only when the size changes, so the next copied picture overwrites the one
    // returned before.
    if (!keptFrame || keptFrame->width != view.width || keptFrame->height != view.height) {
        keptFrame = NewVideoFrame(view.width, view.height, kFourccRV32);
        if (!keptFrame) {
            return nullptr;
        }
    }
    const size_t rowBytes = static_cast<size_t>(view.width) * 4;
    // Row by row, because the two pitches may differ: 1366 pixels are 5464 bytes, whatever padding
    // follows them on either side.
    for (int y = 0; y < view.height; ++y) {
        std::memcpy(keptFrame->planes[0] + static_cast<size_t>(y) * keptFrame->pitches[0],
                    view.planes[0] + static_cast<size_t>(y) * view.pitches[0], rowBytes);
    }
    return keptFrame.get();
}
