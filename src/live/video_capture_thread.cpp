// Capture loop: a picture about every 39 ms whatever the frame rate, stamped with the real capture
// time.
#include "live/video_capture_thread.h"

#include "live/live_context.h"
#include "platform/clock.h"

CVideoCaptureThread::CVideoCaptureThread(LayerMaker maker) : makeLayer(std::move(maker)) {
    worker.Start([this](CWorkerThread& thread) { Run(thread); }, ThreadPriority::TimeCritical,
                 "zarnith-capture");
}

CVideoCaptureThread::~CVideoCaptureThread() {
    Shutdown();
}

void CVideoCaptureThread::PostCaptureControl(CLiveContext* ctx, uint32_t start) {
    worker.Post(WM_CAPTURE_CONTROL, uintptr_t(ctx), intptr_t(start));
}

void CVideoCaptureThread::DetachAndWait(std::chrono::milliseconds limit) {
    detached.Reset();
    PostCaptureControl(nullptr, 0);
    detached.WaitFor(limit);
}

void CVideoCaptureThread::Shutdown() {
    worker.Stop();
    layer.reset();
}

void CVideoCaptureThread::Run(CWorkerThread& thread) {
    uint32_t last = 0;
    uint32_t lastReport = 0;
    while (thread.IsRunning()) {
        // Differences of the wrapping clock, which passes 0 every 49.7 days of uptime. Without a
        // context there is nothing to capture and the thread sleeps until the next message.
        const uint32_t sinceLast = TimeGetTime() - last;
        const auto deadline = !context ? CThreadMessageQueue::Deadline::max()
                              : sinceLast >= kCaptureIntervalMs
                                  ? std::chrono::steady_clock::now()
                                  : std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(kCaptureIntervalMs - sinceLast);
        Message message;
        if (thread.WaitMessage(message, deadline)) {
            if (message.id == WM_CAPTURE_CONTROL) {
                OnCaptureControl(reinterpret_cast<CLiveContext*>(message.wParam),
                                 uint32_t(message.lParam));
            }
            continue;
        }
        const uint32_t now = TimeGetTime();
        if (!context || now - last < kCaptureIntervalMs) {
            continue;
        }
        last = now;
        CaptureOne();
        if (now - lastReport > 1000) {
            ReportElapsedTime();
            lastReport = now;
        }
    }
}

void CVideoCaptureThread::CaptureOne() {
    uint32_t t = uint32_t(GetClockMs());
    if (int32_t(t - broadcastStart) < 0 || !layer) {
        return;
    }
    frameTime = t - broadcastStart;
    // The layer's own 32-bit picture goes to the encoder, which converts it into its input
    // planes in one pass: no copy of the picture is made on this side.
    VideoFrame* frame = layer->GetFrame(1.0f, kFourccRV32);
    if (!screenEndTold && layer->HasEnded()) {
        screenEndTold = true;
        if (context->NotifyTarget()) {
            context->NotifyTarget()->PostMessage(WM_SCREEN_ENDED, 0, 0);
        }
    }
    if (!frame || frame->fourcc != kFourccRV32 || frame->width < context->width ||
        frame->height < context->height) {
        return;
    }
    ++picturesCaptured;
    context->EncodeVideo(frame->planes[0], frame->pitches[0], frameTime);
}

void CVideoCaptureThread::ReportElapsedTime() {
    int32_t s = context->state;
    if ((s == Recording || s == Streaming) && context->NotifyTarget()) {
        context->NotifyTarget()->PostMessage(WM_LIVE_STATE, uintptr_t(s),
                                             intptr_t(TimeGetTime() - context->SendStartTime()));
    }
}

void CVideoCaptureThread::OnCaptureControl(CLiveContext* ctx, uint32_t start) {
    context = ctx;
    if (!ctx) {
        layer.reset();
        detached.Set();
        return;
    }
    broadcastStart = start;
    layer = makeLayer(ctx->captureRect);
    screenEndTold = false;
    if (layer) {
        layer->placement = Rect{0, 0, ctx->width, ctx->height};
    }
}
