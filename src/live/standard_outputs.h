// The real parts a broadcast drives: RTMP publisher, MP4 writer, the encoder pair, screen layers.
#pragma once

#include <memory>

#include "capture/portal_layer.h"
#include "live/live_context.h"
#include "live/video_capture_thread.h"

LiveOutputs MakeStandardOutputs();
LayerMaker MakeScreenLayerMaker();
// Layers of the monitor shared through the portal.
LayerMaker MakePortalLayerMaker(std::shared_ptr<CPortalCapture> capture);
