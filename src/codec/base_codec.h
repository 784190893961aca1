// The encoder interface every H.264 and AAC encoder implements, with its parameter and unit
// records.
#pragma once

#include <cstdint>
#include <string>

struct EncodedUnit;

// Kinds passed to the callback.
constexpr int kEncodedAudio = 17;
constexpr int kEncodedVideo = 18;

// Called on the producer's thread for every unit; the unit is valid only during the call.
using EncodeCallback = void (*)(int kind, void* userData, int size, int reserved,
                                EncodedUnit* unit);

// Parameters and per-call input of one medium's encoder, owned by the live context.
struct CodecParams {
    int32_t bitrate = 0;      // bits per second
    int32_t inputLength = 0;  // audio: bytes of PCM at inputData
    // Video: packed 32-bit B, G, R, x, rows inputPitch bytes apart; audio: s16le.
    const uint8_t* inputData = nullptr;
    int32_t inputPitch = 0;  // video
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;
    uint8_t videoConfig[200] =
        {};  // PPS then SPS, each with its start code (read by the MP4 writer)
    int32_t videoConfigLength = 0;
    uint32_t videoPts = 0;  // ms since the broadcast start
    uint32_t videoDts = 0;
    bool keyPictureWanted = false;  // video: code this input as a key (IDR) picture
    int32_t channels = 0;
    int32_t sampleRate = 0;
    uint32_t audioTimestamp = 0;  // ms since the broadcast start of the first sample at inputData
    uint8_t audioConfig[4] = {};  // AudioSpecificConfig (read by the MP4 writer)
    EncodeCallback callback = nullptr;
    void* callbackUserData = nullptr;
};

// One emitted unit. Video: an Annex B NAL unit, start code included. Audio: a raw AAC frame.
struct EncodedUnit {
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t headerLength = 0;  // video: start-code bytes up to and including the first 0x01
    int32_t mediaKind = 0;     // kMediaAudio or kMediaVideo
    int32_t frameType = 0;     // video: kKeyFrame for an IDR picture
    int32_t duration = 0;      // audio: ms of one frame
    int64_t pts = 0;           // ms
    int64_t dts = 0;           // ms
};

constexpr int32_t kMediaAudio = 1;
constexpr int32_t kMediaVideo = 2;
constexpr int32_t kKeyFrame = 1;

// Process-wide choice of the hardware encoder pair.
extern bool g_bUseHardwareCodec;

// Base of the four encoders. A negative result means failure; the base operations do nothing.
class CBaseCodec {
  public:
    virtual ~CBaseCodec() = default;
    virtual int OpenWithRateControl(CodecParams* params, uint16_t method, uint16_t level);
    virtual int Open(CodecParams* params);
    virtual int Encode(CodecParams* params);
    virtual int GetVideoHeaders(uint8_t** sps, int* spsLength, uint8_t** pps, int* ppsLength);
    virtual int GetAudioConfig(uint8_t** config, int* length);
    virtual int Close(CodecParams* params);

  protected:
    // Clears the reused unit and sets its media kind; encoders call it when they open.
    void ResetUnit(int32_t mediaKind);
    // Sets the times and frame type shared by every NAL unit of one coded picture.
    void BeginVideoPicture(int64_t pts, int64_t dts, int32_t frameType);
    // Emits one Annex B NAL unit of the current picture when it is a slice (types 5 and 1).
    void EmitVideoNal(const CodecParams& params, const uint8_t* nal, int size);
    // Emits one raw AAC frame stamped with `timeMs`.
    void EmitAudioFrame(const CodecParams& params, const uint8_t* frame, int size, int64_t timeMs);

    std::string name;
    EncodedUnit unit;
};

// Start-code length of an Annex B unit: bytes up to and including the first 0x01 (0 if none).
int StartCodeLength(const uint8_t* nal, int size);
