// Wires the real publisher, writer, encoders and screen layer into the live context and capture
// loop.
#include "live/standard_outputs.h"

#include "capture/scr_layer.h"
#include "codec/intel264_codec.h"
#include "codec/intel_aac_codec.h"
#include "codec/libfaac_codec.h"
#include "codec/libx264_codec.h"
#include "output/mp4_writer.h"
#include "output/rtmp_publisher.h"

// Supplies the factories through which the live code gets its concrete parts. The recorder is
// built at once, while a publisher or encoder is built only when its callable runs, the encoders
// picked by the hardware flag. Both layer makers share one signature, so the capture loop takes
// either.
LiveOutputs MakeStandardOutputs() {
    LiveOutputs outputs;
    outputs.makePublisher = [](CPublisherHost& host) {
        return std::make_unique<CRtmpPublisher>(host);
    };
    outputs.recorder = std::make_unique<CMp4Writer>();
    outputs.makeVideoEncoder = [](bool hardware) -> std::unique_ptr<CBaseCodec> {
        if (hardware) {
            return std::make_unique<CIntel264Codec>();
        }
        return std::make_unique<CLibx264Codec>();
    };
    outputs.makeAudioEncoder = [](bool hardware) -> std::unique_ptr<CBaseCodec> {
        if (hardware) {
            return std::make_unique<CIntelAACCodec>();
        }
        return std::make_unique<CLibfaacCodec>();
    };
    return outputs;
}

LayerMaker MakeScreenLayerMaker() {
    return [](const Rect& captureRect) { return std::make_unique<CScrLayer>(captureRect); };
}

// The lambda holds its own shared_ptr, so the capture lives at least as long as the maker; the
// rectangle passed in is ignored.
LayerMaker MakePortalLayerMaker(std::shared_ptr<CPortalCapture> capture) {
    return [capture](const Rect&) { return std::make_unique<CPortalLayer>(capture); };
}
