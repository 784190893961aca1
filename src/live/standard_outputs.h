// The real parts a broadcast drives: RTMP publisher, MP4 writer, the encoder pair, screen layers.
#pragma once

#include "live/live_context.h"
#include "live/video_capture_thread.h"

LiveOutputs MakeStandardOutputs();
LayerMaker MakeScreenLayerMaker();
