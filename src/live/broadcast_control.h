// The Start and Stop commands' calls in their order, shared by the window and the command-line
// recorder.
#pragma once

class CLiveContext;
class CVideoCaptureThread;

// With the parameters filled: PrepareBroadcast, then, once Ready, the capture loop and the mixer
// attached with one start time and BeginBroadcast. False when the start failed (errorText says
// why).
bool StartBroadcast(CLiveContext& context, CVideoCaptureThread& capture);
// The first half of a stop: the capture loop and the mixer let go of the context, so that
// StopBroadcast can close the encoders.
void DetachProducers(CVideoCaptureThread& capture);
