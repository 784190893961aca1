// A frame-at-a-time MPEG-4 AAC-LC encoder giving ADTS frames, over libavcodec's native encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

constexpr int kAdtsHeaderBytes = 7;

// What a caller may tune; the stream is always AAC-LC from 16-bit input with normal block
// switching, and the bit rate governs its quality.
struct AacLcConfiguration {
    bool allowMidside = true;  // mid/side coding where the encoder finds it pays
    bool useTns = false;       // temporal noise shaping
    int bitRate = 64000;       // bits per second per channel
    int bandWidth = 0;         // Hz; 0 lets the encoder choose from the bit rate
};

class CAacLcEncoder {
  public:
    CAacLcEncoder() = default;
    ~CAacLcEncoder();
    CAacLcEncoder(const CAacLcEncoder&) = delete;
    CAacLcEncoder& operator=(const CAacLcEncoder&) = delete;

    // Opens with the default configuration for 1 or 2 channels at an ADTS sampling rate. Gives
    // the samples of one frame over all channels and the largest frame Encode can return.
    bool Open(int sampleRate, int channels, unsigned* inputSamples, unsigned* maxOutputBytes);
    AacLcConfiguration GetCurrentConfiguration() const { return config_; }
    // Restarts the encoder with `config`; on failure the previous configuration stays in force.
    bool SetConfiguration(const AacLcConfiguration& config);
    // Encodes up to one frame of interleaved signed 16-bit little-endian samples (a short frame
    // is completed with silence) into `output`. Returns the bytes of one ADTS frame, 0 while the
    // encoder is still filling its one-frame delay, negative on failure.
    int Encode(const uint8_t* pcm, unsigned samples, uint8_t* output, unsigned outputCapacity);
    // At the end of the stream: the next frame the encoder still holds, in the form Encode gives
    // it; 0 once it holds none, negative on failure.
    int Flush(uint8_t* output, unsigned outputCapacity);
    // Where the audio of the frame Encode or Flush last returned starts, in ms on the clock of
    // the frames passed in, given the time of the frame last passed in: the encoder holds one
    // frame back and puts 1024 samples of priming in front. None for the first frame, which holds
    // the priming alone; never before 0.
    std::optional<int64_t> LastFrameStartMs(int64_t lastInputMs) const;
    // The AudioSpecificConfig of the stream: object type, sampling index and channels.
    std::vector<uint8_t> GetDecoderSpecificInfo() const;
    // Frames still in the encoder's delay are discarded.
    void Close();

  private:
    struct Session {
        AVCodecContext* context = nullptr;
        AVFrame* frame = nullptr;
        AVPacket* packet = nullptr;
    };
    Session StartSession(const AacLcConfiguration& config) const;
    static void EndSession(Session& session);
    void WriteAdtsHeader(uint8_t* out, int frameLength) const;
    // Receives the next packet into `output` as an ADTS frame: its length, 0 when none is ready.
    int ReceiveFrame(uint8_t* output, unsigned outputCapacity);

    Session session_;
    AacLcConfiguration config_;
    int sampleRate_ = 0;
    int samplingIndex_ = -1;
    int channels_ = 0;
    int64_t nextPts_ = 0;
    // Of the packet last received: its first sample on the input's timeline, and how far that
    // lies before the frame last passed in.
    int64_t lastPts_ = 0;
    int64_t delaySamples_ = 0;
    bool flushing_ = false;
};
