// The audio engine: endpoint lists, the two sources, and the thread that mixes and hands them on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_feed.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/worker_thread.h"

constexpr int kTimelineBlocks = 100;
// Blocks that must exist ahead of the read index before mixing starts, and before a hand-off.
constexpr int kMixMinBlocks = 5;
constexpr int kHandOffMinBlocks = 60;
constexpr int kHandOffBlocks = 4;
constexpr uint64_t kBlockDuration = 100000;  // 10 ms in 100-ns units
// How often the mixer thread runs a pass: once a hand-off while a feed is attached, and often
// enough without one that no source's ring of chunks fills.
constexpr std::chrono::milliseconds kFeedingPassInterval{40};
constexpr std::chrono::milliseconds kIdlePassInterval{250};

class CAudioMixer {
  public:
    // Starts the mixer thread and returns once it runs. `sampleRate` is the sources' output rate.
    explicit CAudioMixer(int32_t sampleRate);
    // A mixer whose passes the caller runs with RunPass, its timeline starting at `readTime`.
    static std::unique_ptr<CAudioMixer> WithoutThread(int32_t sampleRate, uint64_t readTime);
    // Ends the thread and releases the sources still held.
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // One pass of the mixer thread at clock value `now` (GetClock100ns units): every block the
    // clock has made due, every chunk that fits, every hand-off due. Only for a mixer made
    // WithoutThread.
    void RunPass(uint64_t now);

    // Endpoint lists for the settings; used on the user-interface thread only.
    void ClearCaptureList() { captureList.clear(); }
    void ClearRenderList() { renderList.clear(); }
    // Refills both lists from the sound server.
    void EnumerateEndpoints();
    EndpointList captureList;
    EndpointList renderList;

    // Each side is named by an endpoint's friendly name or id. Keeps a source whose name is
    // unchanged and still delivering; reopens the other. A name missing from the lists (an
    // empty one too) opens the server's default endpoint.
    void SelectDevices(const std::string& micName, const std::string& speakerName);
    // Releases both sources and forgets them (the main window's end).
    void ReleaseSources();
    // Also remembered for the next source opened on that side. A gain that is not a finite
    // number is ignored.
    void SetMicGain(float gain);
    void SetSpeakerGain(float gain);
    // Hands the mixed blocks to `feed` from `broadcastStart` (a GetClockMs value) on; null
    // detaches, and returns only once no hand-off to the old feed is in progress. The sources
    // record only while a feed is attached.
    void AttachLiveContext(CAudioEncoderFeed* feed, int32_t broadcastStart);
    // Goes on handing blocks to the attached feed until the one holding the present moment has
    // gone (the timeline runs behind the clock), then detaches; waits at most `limit`.
    void DetachAfterDrain(std::chrono::milliseconds limit);

    // Source registration: the mixer reads every registered source on each pass, in order.
    void AddSource(CBaseDevice* source);
    void RemoveSource(CBaseDevice* source);

    // Where WM_AUDIO_DEVICE goes, one message per notice; null keeps no notices.
    void SetNoticeTarget(CMessageTarget* target);
    // Any thread: queues `notice` and tells the target.
    void PostDeviceNotice(const DeviceNotice& notice);
    // The oldest notice not yet taken.
    std::optional<DeviceNotice> TakeDeviceNotice();

    // The current sources, null when absent; for looking at them, not for keeping.
    CAudioDevice* MicSource();
    CAudioDevice* SpeakerSource();

  private:
    struct SourceEntry {
        CBaseDevice* source;
        int32_t position = 0;  // sample slot in the timeline ring
        uint64_t lastTimestamp = 0;
    };

    CAudioMixer(int32_t sampleRate, uint64_t readTime);
    void ReplaceSource(CAudioDevice*& source, const std::string& name, bool isCapture, float gain);
    CAudioDevice* OpenSource(const std::string& name, bool isCapture, float gain);
    void Run(CWorkerThread& thread);
    // Adds the next block if the clock has made it due; false when none was.
    bool CreateBlock(uint64_t now);
    void MixSources();
    // Mixes or drops the source's oldest chunk; false when it has none ready to mix.
    bool MixNextChunk(SourceEntry& entry);
    void MixChunk(SourceEntry& entry, const uint8_t* data, int length, uint64_t timestamp,
                  uint64_t duration);
    void HandOff();
    void SetSourcesRecording(bool recording);

    const int32_t sampleRate_;
    const int blockLength_;  // samples of one 10 ms block, both channels
    const int ringSamples_;
    const float samplesPer100ns_;

    // Guards the sources, their gains and the entries.
    CRecursiveLock lock_;
    std::list<SourceEntry> sources_;
    CAudioDevice* micSource_ = nullptr;
    CAudioDevice* speakerSource_ = nullptr;
    float micGain_ = 0.5f;
    float speakerGain_ = 0.5f;
    bool sourcesRecording_ = false;

    // Held across a hand-off, so detaching waits for one in progress; never together with lock_.
    std::mutex feedLock_;
    std::condition_variable feedDetached_;
    CAudioEncoderFeed* feed_ = nullptr;
    int32_t broadcastStart_ = 0;
    uint64_t drainUntil_ = 0;  // GetClock100ns value; 0 while no drain is asked for

    // Guards the notices and their target; taken with no other lock held after it.
    std::mutex noticeLock_;
    CMessageTarget* noticeTarget_ = nullptr;
    std::deque<DeviceNotice> notices_;

    // The timeline, touched only by the thread that runs the passes.
    std::vector<int16_t> ring_;
    int blockCount_ = 0;
    int writeBlock_ = 0;
    int readBlock_ = 0;
    uint64_t readTime_;

    CWorkerThread thread_;
};

extern CAudioMixer* g_pAudioMixer;

// Act on the single mixer; nothing happens without one.
void SelectDevices(const std::string& micName, const std::string& speakerName);
void AttachLiveContext(CAudioEncoderFeed* feed, int32_t broadcastStart);
void DetachLiveContextAfterDrain(std::chrono::milliseconds limit);
