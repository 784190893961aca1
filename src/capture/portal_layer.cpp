// Portal screen layers: the latest PipeWire picture composed like an X11 grab.
#include "capture/portal_layer.h"

std::shared_ptr<CPortalCapture> CPortalCapture::Open(const std::string& parentWindow,
                                                     PortalRefusal& refusal) {
    auto capture = std::make_shared<CPortalCapture>();
    capture->portal = CScreenCastPortal::Open(parentWindow, LoadRestoreToken(), refusal);
    if (!capture->portal) {
        return nullptr;
    }
    SaveRestoreToken(capture->portal->RestoreToken());
    capture->share = capture->portal->TakeShare();
    capture->stream = CPipeWireStream::Connect(capture->share.pipeWireFd, capture->share.node);
    if (!capture->stream) {
        refusal = PortalRefusal::Failed;
        return nullptr;
    }
    return capture;
}

CPortalLayer::CPortalLayer(std::shared_ptr<CPortalCapture> shared) : capture(std::move(shared)) {
    const int width = capture->Width();
    const int height = capture->Height();
    if (width > 0 && height > 0) {
        sourceFrame = NewVideoFrame(width, height, kFourccRV24);
        aspect = static_cast<float>(width) / static_cast<float>(height);
    }
}

VideoFrame* CPortalLayer::GetFrame(float scale, uint32_t fourcc) {
    if (fourcc != kFourccRV24) {
        return nullptr;
    }
    VideoFrame* frame = nullptr;
    capture->Stream().WithLatest([&](const BgrxPicture& picture) {
        frame = Compose(picture.pixels, picture.stride, picture.width, picture.height, scale);
    });
    return frame;
}
