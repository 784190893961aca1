// Collects what an H.264 encoder emits through its callback, for the encoder tests.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/base_codec.h"

namespace video_units {

using Bytes = std::vector<uint8_t>;

struct Unit {
    Bytes bytes;
    int headerLength;
    int frameType;
    int64_t pts, dts;
};

struct Received {
    std::vector<Unit> units;
    bool wellFormed = true;  // every call had kind 18, a matching size and reserved 0
};

// The encode callback; its user data is a Received.
inline void Collect(int kind, void* userData, int size, int reserved, EncodedUnit* unit) {
    auto* received = static_cast<Received*>(userData);
    received->wellFormed = received->wellFormed && kind == kEncodedVideo && size == unit->size &&
                           reserved == 0 && unit->mediaKind == kMediaVideo;
    received->units.push_back({Bytes(unit->data, unit->data + unit->size), unit->headerLength,
                               unit->frameType, unit->pts, unit->dts});
}

}  // namespace video_units
