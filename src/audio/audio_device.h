// Sound sources: the base the mixer reads them through, and a source over one server endpoint.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_resampler.h"
#include "audio/source_clock.h"

class CAudioMixer;
class CPulseContext;
struct PulseEndpoint;
struct pa_context;
struct pa_operation;
struct pa_sample_spec;
struct pa_stream;

// One endpoint as the settings list it: the name the user sees and the id a source opens.
struct EndpointEntry {
    std::string friendlyName;
    std::string id;
    bool isDefault = false;  // the server's default source or sink
};
using EndpointList = std::vector<EndpointEntry>;

// The entry whose id is `nameOrId`, else the first whose friendly name is; null when none is.
const EndpointEntry* FindEndpoint(const EndpointList& list, const std::string& nameOrId);

enum class EndpointFlow { Render = 0, Capture = 1 };

// A source that stopped recording because its endpoint went away, or that records again.
struct DeviceNotice {
    bool isCapture = false;
    bool back = false;
    std::string name;  // the endpoint's friendly name
};

// Appends one entry per capture endpoint (a source that does not record a sink) or per render
// endpoint (a sink); the caller empties the list first. 0 when entries were appended, 1 when
// there are none, negative when no sound server answered.
int EnumerateEndpoints(EndpointFlow flow, EndpointList& list);

// A sound source as the mixer sees it. The mixer calls every operation with its lock held.
class CBaseDevice {
  public:
    virtual ~CBaseDevice() = default;
    // Drops the caller's reference; the last one ends the source.
    virtual void Release() = 0;
    // Points at the oldest chunk (44100 Hz stereo s16le), which stays until ReleaseChunk, and
    // gives its capture time in GetClock100ns units. 0 when a chunk is handed out, negative when
    // none is available.
    virtual int ReadChunk(const uint8_t** data, int* length, uint64_t* timestamp) = 0;
    virtual int ReleaseChunk() = 0;

    int32_t refCount = 1;
    // The factor the mixer multiplies every sample of this source by.
    float gain = 0.5f;
};

// The sound server offers no period of its own; this is the usual one of shared-mode devices.
constexpr uint64_t kDevicePeriod = 100000;  // 100-ns units

// The period a source cuts its device's audio into, and the chunk of mixer frames it becomes.
// Both span exactly the same time, so that a chunk's content is as long as its timestamps say.
struct SourcePeriod {
    int deviceFrames;
    int mixFrames;
};
// The whole number of device frames nearest to kDevicePeriod that also makes a whole number of
// 44100 Hz frames: 480 -> 441 at 48000 Hz, 221 -> 442 at 22050 Hz, 110 -> 440 at 11025 Hz. At a
// rate where no such number lies near it, the nearest frames and one 10 ms chunk.
SourcePeriod PeriodFor(int deviceRate);
constexpr int kChunkRingSlots = 100;

// A microphone (a capture source) or a speaker (a sink, recorded through its monitor source).
// Open, Start, Stop and Release run on the user-interface thread, ReadChunk and ReleaseChunk on
// the mixer thread; the mixer's lock keeps them apart. The server's callbacks run on the
// connection's event thread and replace the stream when its endpoint comes and goes; what they
// share with the others is guarded by the connection lock.
class CAudioDevice : public CBaseDevice {
  public:
    explicit CAudioDevice(CAudioMixer* owner);
    ~CAudioDevice() override;
    CAudioDevice(const CAudioDevice&) = delete;
    CAudioDevice& operator=(const CAudioDevice&) = delete;

    // Resolves the endpoint and connects its stream, still paused, and follows the server's
    // endpoint changes from then on. The id "default" stands for the server's default source
    // (microphone) or sink (speaker) and is replaced by its id, and the name by its friendly name;
    // a default source that records a sink is no microphone, and the source then waits for a real
    // one to become the default.
    bool Open();
    void Start();
    void Stop();
    // A paused source keeps its stream and follows its endpoint but records nothing, so that
    // the server sends no packets while nothing is broadcast; started or not.
    void SetPaused(bool paused);

    void Release() override;
    int ReadChunk(const uint8_t** data, int* length, uint64_t* timestamp) override;
    int ReleaseChunk() override;

    // True while the source records nothing: its endpoint is gone (a new one of the same name,
    // or for "default" the new default, is recorded as soon as the server announces it), or the
    // server is gone with the connection.
    bool IsLost();

    std::string name;
    std::string id;
    bool isCapture = false;

  private:
    bool Subscribe(CPulseContext& pulse);
    bool ResolveAndConnect(CPulseContext& pulse);
    // With the connection locked: a new record stream from `source`, connected but not yet ready.
    bool CreateStream(CPulseContext& pulse, const std::string& source,
                      const pa_sample_spec& native);
    // With the connection locked: disconnects and frees the stream.
    void DropStream();
    // With the connection locked: drops the stream, and says so if it had recorded.
    void LoseStream();
    // Frees the stream and the connection.
    void CloseStream();
    // With the connection locked: corks the stream, or uncorks it afresh.
    void Record(bool recording);

    // The server's callbacks, on its event thread with the connection locked.
    void OnEndpointEvent(unsigned facility, unsigned type);
    void OnStreamState(pa_stream* stream);
    // Asks the server where the source should record now; one question at a time.
    void LookUpEndpoint();
    void LookUpByName(const std::string& endpointName);
    template <typename Info>
    static void OnEndpointInfo(pa_context*, const Info* info, int eol, void* self);
    void LookUpEnded();
    void UseEndpoint(const PulseEndpoint* endpoint);
    void Notify(bool back);

    // Takes at most one packet from the stream into the ring: 1 when it took one, 0 when none was
    // ready, negative when the stream fails.
    int TakePacket();
    // Sets the conversion up for the current stream's format.
    void ApplyStreamFormat();
    // True once the server has reported the stream's timing with data flowing.
    bool TimingIsCurrent();
    // Where the count starts: the first packet's time by the server, `position`, or the latest
    // its first frame can have been captured at, `latestStart`, when the server's is impossible.
    uint64_t FirstPacketTime(int64_t position, uint64_t latestStart) const;
    void StorePacket(const uint8_t* data, size_t bytes, uint64_t latestStart);
    void StorePiece();
    uint64_t DurationOf(size_t deviceBytes) const;
    // A ring slot holds one chunk and what a rate correction may add to it.
    size_t SlotBytes() const;

    CAudioMixer* owner_;
    std::unique_ptr<CPulseContext> pulse_;
    bool started_ = false;
    bool paused_ = false;

    // Shared with the server's callbacks: guarded by the connection lock.
    pa_stream* stream_ = nullptr;
    AudioInputFormat streamFormat_;
    bool formatStale_ = true;     // the conversion does not fit the stream yet
    bool streamReady_ = false;    // the stream has recorded: losing it is news
    bool announceReady_ = false;  // the stream replaces a lost one: its start is news
    bool corkNewStreams_ = true;  // not started yet
    bool followsDefault_ = false;
    bool following_ = false;     // opened: the server's changes are followed
    std::string recordingFrom_;  // the source the stream records
    std::string endpointName_;   // the friendly name notices give
    pa_operation* lookUp_ = nullptr;
    bool lookUpAgain_ = false;
    std::unique_ptr<PulseEndpoint> found_;  // what the question in flight found

    AudioInputFormat deviceFormat_;
    CAudioResampler resampler_;
    int framesPerPeriod_ = 0;
    int chunkBytes_ = 0;
    int deviceFrameBytes_ = 0;
    int32_t bytesPassed_ = 0;

    CSourceClock clock_;
    // Set by the server's callbacks and read by the mixer thread, both under the connection lock.
    bool timingCurrent_ = false;
    bool timingRequested_ = false;

    // Packets come in any size: device bytes gather here until they make one period.
    std::vector<uint8_t> piece_;
    size_t pieceFill_ = 0;
    uint64_t pieceLatest_ = 0;  // the latest its first frame can have been captured at

    std::vector<uint8_t> ring_;
    std::array<uint64_t, kChunkRingSlots> stamps_{};
    std::array<int, kChunkRingSlots> lengths_{};  // bytes of each slot's chunk
    int readIndex_ = 0;
    int writeIndex_ = 0;
    int count_ = 0;
};
