// The thread that paces the video of a broadcast: grab, hand the picture to the encoder, report
// the time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/base_layer.h"
#include "capture/video_frame.h"
#include "platform/rect.h"
#include "platform/sync.h"
#include "platform/worker_thread.h"

class CLiveContext;

// Makes the layer that captures `captureRect`; the program makes screen layers.
using LayerMaker = std::function<std::unique_ptr<CBaseLayer>(const Rect& captureRect)>;

constexpr uint32_t kCaptureIntervalMs = 39;

class CVideoCaptureThread {
  public:
    // Starts the thread idle; a control message posted right after construction is not lost.
    explicit CVideoCaptureThread(LayerMaker makeLayer);
    ~CVideoCaptureThread();
    CVideoCaptureThread(const CVideoCaptureThread&) = delete;
    CVideoCaptureThread& operator=(const CVideoCaptureThread&) = delete;

    // WM_CAPTURE_CONTROL: attach `context` with the broadcast start value, or detach with null.
    void PostCaptureControl(CLiveContext* context, uint32_t broadcastStart);
    // Detaches and waits, at most `limit`, until the thread has let go of the context: the
    // picture it was taking is encoded by then, and no further one is.
    void DetachAndWait(std::chrono::milliseconds limit);
    void Shutdown();

    // Pictures grabbed and handed on since construction.
    uint64_t PicturesCaptured() const { return picturesCaptured.load(); }

  private:
    void Run(CWorkerThread& thread);
    void OnCaptureControl(CLiveContext* ctx, uint32_t start);
    void CaptureOne();
    void ReportElapsedTime();

    LayerMaker makeLayer;
    CWorkerThread worker;
    std::atomic<uint64_t> picturesCaptured{0};
    CManualResetEvent detached;

    // Touched only by the capture thread (and by Shutdown once it has ended).
    std::unique_ptr<CBaseLayer> layer;
    CLiveContext* context = nullptr;
    uint32_t frameTime = 0;
    uint32_t broadcastStart = 0;
    bool screenEndTold = false;  // WM_SCREEN_ENDED was posted for this layer
};
