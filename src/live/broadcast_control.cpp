// Start and stop of a broadcast across the live context, the capture loop and the mixer.
#include "live/broadcast_control.h"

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

void DetachProducers(CVideoCaptureThread& capture) {
    capture.PostCaptureControl(nullptr, 0);
    AttachLiveContext(nullptr, 0);
}
