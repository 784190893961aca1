// The Start and Stop commands' calls in their order, shared by the window and the command-line
// recorder.
#pragma once

#include <functional>

class CLiveContext;
class CVideoCaptureThread;

// With the parameters filled: PrepareBroadcast, then, once Ready, the capture loop and the mixer
// attached with one start time and BeginBroadcast. False when the start failed (errorText says
// why).
bool StartBroadcast(CLiveContext& context, CVideoCaptureThread& capture);
// StartBroadcast, which blocks the calling thread while it connects to the RTMP server (seconds,
// against a silent one). Once `stopRequested` holds, the connect is given up from another thread
// and the start fails as for a server out of reach; a connection already made stands, and the
// caller then stops the broadcast it got. `stopRequested` is asked every few milliseconds, on
// another thread, until the start returns.
bool StartBroadcastUnless(CLiveContext& context, CVideoCaptureThread& capture,
                          const std::function<bool()>& stopRequested);
// The first half of a stop: the capture loop lets go of the context at once, the mixer once it
// has handed on the sound up to this moment; then StopBroadcast can close the encoders.
void DetachProducers(CVideoCaptureThread& capture);
// The whole stop: DetachProducers, then StopBroadcast, which saves what is still held. Blocks for
// as long as saving takes (seconds); false when no broadcast was active.
bool StopAndSave(CLiveContext& context, CVideoCaptureThread& capture);
