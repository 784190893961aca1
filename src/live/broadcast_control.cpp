// Start and stop of a broadcast across the live context, the capture loop and the mixer.
#include "live/broadcast_control.h"

#include <thread>

#include "audio/audio_mixer.h"
#include "live/live_context.h"
#include "live/video_capture_thread.h"
#include "platform/clock.h"

bool StartBroadcast(CLiveContext& context, CVideoCaptureThread& capture) {
    if (!context.PrepareBroadcast() || context.state != Ready) {
        return false;
    }
    uint32_t start = uint32_t(GetClockMs());
    capture.PostCaptureControl(&context, start);
    AttachLiveContext(&context, int32_t(start));
    context.BeginBroadcast();
    return true;
}

bool StartBroadcastUnless(CLiveContext& context, CVideoCaptureThread& capture,
                          const std::function<bool()>& stopRequested) {
    // Asked again until the start returns: a stop that came before the connect began would
    // otherwise be undone by it.
    std::jthread watcher([&context, &stopRequested](std::stop_token startReturned) {
        while (!startReturned.stop_requested()) {
            if (stopRequested()) {
                context.StopConnecting();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    return StartBroadcast(context, capture);
}

namespace {
// Generous: the capture thread lets go within one picture, the mixer within its 0.6 s lag.
constexpr std::chrono::milliseconds kDetachLimit{3000};
}  // namespace

void DetachProducers(CVideoCaptureThread& capture) {
    capture.DetachAndWait(kDetachLimit);
    DetachLiveContextAfterDrain(kDetachLimit);
}

bool StopAndSave(CLiveContext& context, CVideoCaptureThread& capture) {
    DetachProducers(capture);
    return context.StopBroadcast() == 1;
}
