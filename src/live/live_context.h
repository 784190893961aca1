// The one live context: parameters, state, encoders and outputs of a broadcast, and its start and
// stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_feed.h"
#include "codec/base_codec.h"
#include "codec/live_state.h"
#include "output/publisher.h"
#include "output/record_sink.h"
#include "platform/messages.h"
#include "platform/rect.h"

// Makes the encoder of one medium: the hardware one when `hardware` is set.
using CodecMaker = std::function<std::unique_ptr<CBaseCodec>(bool hardware)>;
using PublisherMaker = std::function<std::unique_ptr<CPublisher>(CPublisherHost& host)>;

// The parts a broadcast drives; the program passes the real ones, tests pass doubles.
struct LiveOutputs {
    PublisherMaker makePublisher;
    std::unique_ptr<CRecordSink> recorder;
    CodecMaker makeVideoEncoder;
    CodecMaker makeAudioEncoder;
};

// The settings a broadcast is started from (taken from the configuration by the caller).
struct BroadcastSettings {
    std::string saveFolder;
    int32_t totalBitrateKbps = 0;
    int32_t frameRate = 25;
    int32_t sampleRate = 44100;
    int32_t frameSizeCx = 0;  // 0 by 0: chosen from the monitor
    int32_t frameSizeCy = 0;
};

struct BitrateSplit {
    int32_t audio;  // bit/s
    int32_t video;  // bit/s
};
// Splits the total kbit/s: a tenth for audio, at most 128 kbit/s, the rest for video.
BitrateSplit SplitBitrate(uint32_t totalKbps);

// The broadcast size: the configured one, or for 0 by 0 the monitor's, limited to 1920x1080 and
// cut to even sides.
FrameSize ChooseFrameSize(int32_t cx, int32_t cy, int32_t monitorWidth, int32_t monitorHeight);

constexpr int32_t kMaxFrameSide = 4096;
// Whether the picture path and the encoders take this size: both sides even (the 4:2:0 chroma
// planes and YUY2 hold one sample per two pixels) and from 2 to kMaxFrameSide.
bool IsEncodableFrameSize(FrameSize size);

// Why PrepareBroadcast refused to start a broadcast.
enum class StartRefusal {
    None,
    SaveFolderEmpty,
    SaveFolderInvalid,
    ServerConnection,
    // The server's TLS certificate was not trusted, or not for the URL's host.
    ServerCertificate,
    RtmpUrl,
    FrameSize,
    HardwareEncoder,
    SoftwareEncoder,
};

constexpr int64_t kSplitIntervalMs = 28800000;
constexpr uint32_t kHeaderRefreshMs = 300000;
constexpr int32_t kMaxVideoBitrate = 20971520;
constexpr int32_t kMaxAudioBitrate = 128000;
// How long a stop lets the send thread deliver what is still queued.
constexpr std::chrono::milliseconds kSendDrainLimit{2000};

class CLiveContext : public CPublisherHost, public CAudioEncoderFeed {
  public:
    CLiveContext(CMessageTarget* notifyWnd, LiveOutputs outputs);
    ~CLiveContext() override;
    CLiveContext(const CLiveContext&) = delete;
    CLiveContext& operator=(const CLiveContext&) = delete;

    // Fills the broadcast parameters from the settings and the first monitor.
    void ApplyBroadcastSettings(const BroadcastSettings& settings, const Rect& monitor,
                                bool record);

    int PrepareBroadcast();
    int BeginBroadcast();
    // Saves everything the broadcast captured: in `Saving` the encoders give up what they hold,
    // the MP4 file is finished and the send thread delivers what is queued; then `Stopping` and
    // `Stopped`. The producers must have been detached first.
    int StopBroadcast();
    // Any thread: the RTMP connect of a PrepareBroadcast in progress fails at once (the start
    // fails as with a server that cannot be reached), and so do reconnects until the next start.
    void StopConnecting();
    std::string MakeRecordFilePath();

    // The encoder callback installed in both parameter records; routes to g_pLiveContext.
    static void OnEncoded(int kind, void* userData, int size, int reserved, EncodedUnit* unit);
    int OnVideoEncoded(const EncodedUnit* unit);
    int OnAudioEncoded(const EncodedUnit* unit);
    void FreeQueuedPackets();
    // The next key picture and audio unit carry their sequence headers, whatever the refresh
    // timers say.
    void RequestSequenceHeaders();

    // The producers' way into the encoders: nothing is encoded outside the active states, and
    // StopBroadcast waits for a call in progress before it closes the encoder.
    int EncodeVideo(const uint8_t* bgrx, int32_t pitch, uint32_t frameTime);
    int EncodeAudio(const uint8_t* pcm, int length, uint32_t timestamp) override;

    // Changes the state, tells the window and logs `cause`.
    void SetState(LiveState s, const std::string& cause);

    // CPublisherHost
    LiveState GetState() const override { return LiveState(state.load()); }
    bool ChangeState(LiveState from, LiveState to, bool tellWindow,
                     const std::string& cause) override;
    void RestartElapsedTime() override;
    void RequestKeyPicture() override { keyPictureDue = true; }
    int FrameRate() const override { return frameRate; }
    bool PushLive() const override { return pushLive == 1; }
    std::string RtmpUrl() const override { return rtmpUrl; }

    PublisherStats PublishingStats() const { return publisher->Stats(); }
    RecordStats RecordingStats() const { return mp4Writer->Stats(); }
    // The MP4 file being written, or the last one written.
    std::string RecordingFile() const { return mp4Writer->CurrentFile(); }
    bool HasVideoEncoder();
    bool HasAudioEncoder();
    uint32_t SendStartTime() const { return sendStartTime.load(); }
    CMessageTarget* NotifyTarget() const { return notifyWnd; }

    // The last refusal of PrepareBroadcast. errorText holds its fixed Chinese text; the refusals
    // whose texts are in the string tables (frame size, software encoder) leave it empty.
    StartRefusal refusal = StartRefusal::None;
    std::string errorText;
    // With ServerCertificate: the TLS library's account of what was wrong with the certificate.
    std::string refusedCertificate;

    // Broadcast parameters, written by the UI thread before PrepareBroadcast.
    int recordLocal = 0;
    int frameRate = 25;
    int width = 0;
    int height = 0;
    int videoBitrate = 0;
    int audioBitrate = 0;
    int channels = 0;
    int sampleRate = 0;
    int pushLive = 0;
    // Server configuration, written on the UI thread by the configuration fetch.
    std::string rtmpUrl;
    std::string displayId;
    bool configReady = false;
    Rect captureRect;
    std::string saveFolder;
    std::string recordFilePath;

    std::atomic<int32_t> state{Stopped};

  private:
    void QueueVideoHeadersIfDue(bool key);
    void QueueAudioHeaderIfDue();
    bool OpenEncoders();
    void CloseEncoders();
    int FailPrepare(StartRefusal cause, const std::string& detail = {});
    void LogEncoderSettings() const;
    void LogBroadcastTotals() const;
    void TellWindowState(LiveState s);

    CMessageTarget* notifyWnd;
    std::atomic<uint32_t> sendStartTime{0};
    CodecMaker makeVideoEncoder;
    CodecMaker makeAudioEncoder;
    std::unique_ptr<CPublisher> publisher;
    std::unique_ptr<CRecordSink> mp4Writer;

    // Each encoder lock is held by its producer inside Encode and by the UI thread while it
    // creates, closes or destroys that encoder.
    std::mutex videoEncoderLock;
    std::mutex audioEncoderLock;
    std::unique_ptr<CBaseCodec> videoEncoder;
    std::unique_ptr<CBaseCodec> audioEncoder;
    CodecParams videoParams;
    CodecParams audioParams;

    // Used only by the thread that delivers the units of each medium (and reset before a start).
    uint32_t lastVideoHeaderTime = 0;
    uint32_t lastAudioHeaderTime = 0;
    int64_t nextSplitTime = kSplitIntervalMs;
    // Set when a new publish session needs its headers whatever the refresh timer says.
    std::atomic<bool> videoHeaderDue{false};
    std::atomic<bool> audioHeaderDue{false};
    // Set by the send thread for a new session; taken by the next EncodeVideo.
    std::atomic<bool> keyPictureDue{false};
};

// The one live context, created and destroyed by the main window.
extern CLiveContext* g_pLiveContext;
