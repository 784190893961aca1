// The mixer: sources laid onto the timeline ring by their capture times, blocks made by the clock.
#include "audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"

// Lays the chunks of a microphone and a speaker onto a ring of 10 ms blocks by their capture times
// and gives the mixed blocks to an encoder feed. RunPass drives it: the clock opens silent blocks,
// the sources are added into them, and the oldest are handed off. readTime_ is the time of the
// first sample of readBlock_, so the two must advance together. lock_ guards the sources and
// gains, feedLock_ the feed and its drain, noticeLock_ the device notices. The block counters have
// no lock, so only one thread may run passes.
CAudioMixer* g_pAudioMixer = nullptr;

namespace {
constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr uint64_t kUnitsPerMs = 10000;
constexpr int kChunkFrameBytes = 4;
}  // namespace

// The initializers build on each other: at 44100 Hz a block is 882 samples (441 stereo frames),
// which sizes the ring and then its storage. The members must therefore be declared in this order.
CAudioMixer::CAudioMixer(int32_t sampleRate, uint64_t readTime)
    : sampleRate_(sampleRate),
      blockLength_(2 * sampleRate / 100),
      ringSamples_(blockLength_ * kTimelineBlocks),
      samplesPer100ns_(float(sampleRate) / float(kUnitsPerSecond)),
      ring_(size_t(ringSamples_), 0),
      readTime_(readTime) {}

// The thread starts in the body, after the delegated constructor has set every member that a pass
// reads.
CAudioMixer::CAudioMixer(int32_t sampleRate) : CAudioMixer(sampleRate, GetClock100ns()) {
    thread_.Start([this](CWorkerThread& thread) { Run(thread); }, ThreadPriority::TimeCritical,
                  "zarnith-mixer");
}

void CAudioMixer::Run(CWorkerThread& thread) {
    while (thread.IsRunning()) {
        RunPass(GetClock100ns());
        // A pass does all that the clock has made due, so passes come once a hand-off while a
        // feed takes the blocks; without one they only keep the sources' rings from filling.
        bool feeding;
        {
            std::lock_guard lock(feedLock_);
            feeding = feed_ != nullptr;
        }
        Message none;
        (void)thread.WaitMessage(none, std::chrono::steady_clock::now() +
                                           (feeding ? kFeedingPassInterval : kIdlePassInterval));
    }
}

// Gives a mixer whose time stands still until the caller passes a `now` to RunPass; the timeline
// begins at `readTime`.
std::unique_ptr<CAudioMixer> CAudioMixer::WithoutThread(int32_t sampleRate, uint64_t readTime) {
    return std::unique_ptr<CAudioMixer>(new CAudioMixer(sampleRate, readTime));
}

CAudioMixer::~CAudioMixer() {
    // The thread must end first, or a pass could still be reading a source while it is released.
    thread_.Stop();
    ReleaseSources();
}

void CAudioMixer::RunPass(uint64_t now) {
    // Blocks and hand-offs alternate, so that a pass after a long wait still keeps every block
    // open for its chunks as long as one made on time.
    for (;;) {
        while (CreateBlock(now)) {
        }
        // Below this count MixNextChunk's `blockCount_ - kMixMinBlocks` would be negative and wrap
        // to a huge end time.
        if (blockCount_ >= kMixMinBlocks) {
            MixSources();
        }
        if (blockCount_ < kHandOffMinBlocks) {
            return;
        }
        HandOff();
    }
}

bool CAudioMixer::CreateBlock(uint64_t now) {
    // The signed difference makes a `now` before readTime_ yield no block. When the ring is full,
    // creation waits for a hand-off to free space.
    if (blockCount_ >= kTimelineBlocks ||
        int64_t(now - readTime_) <= int64_t(blockCount_) * int64_t(kBlockDuration)) {
        return false;
    }
    auto block = ring_.begin() + ptrdiff_t(writeBlock_) * blockLength_;
    // The slot still holds sound from its last turn round the ring, and mixing adds to what is
    // there.
    std::fill(block, block + blockLength_, int16_t(0));
    ++blockCount_;
    writeBlock_ = (writeBlock_ + 1) % kTimelineBlocks;
    return true;
}

void CAudioMixer::MixSources() {
    std::lock_guard lock(lock_);
    for (SourceEntry& entry : sources_) {
        while (MixNextChunk(entry)) {
        }
    }
}

// Returns true when a chunk was used up, so that the caller asks for the next, and false when the
// source has none or its chunk must wait.
bool CAudioMixer::MixNextChunk(SourceEntry& entry) {
    const uint8_t* data = nullptr;
    int length = 0;
    uint64_t timestamp = 0;
    if (entry.source->ReadChunk(&data, &length, &timestamp) < 0) {
        return false;
    }
    // The chunk's place has already been handed off. It is dropped, and the loop goes on to one
    // that may still fit.
    if (timestamp < readTime_) {
        entry.source->ReleaseChunk();
        return true;
    }
    const uint64_t duration =
        uint64_t(length / kChunkFrameBytes) * kUnitsPerSecond / uint64_t(sampleRate_);
    // The newest blocks stay open for chunks that are still on their way.
    const uint64_t mixableEnd = readTime_ + uint64_t(blockCount_ - kMixMinBlocks) * kBlockDuration;
    // The chunk is not released, so a later pass reads the same one again.
    if (timestamp + duration >= mixableEnd) {
        return false;
    }
    MixChunk(entry, data, length, timestamp, duration);
    entry.lastTimestamp = timestamp;
    entry.source->ReleaseChunk();
    return true;
}

void CAudioMixer::MixChunk(SourceEntry& entry, const uint8_t* data, int length, uint64_t timestamp,
                           uint64_t duration) {
    // A count of bytes compared with a distance in samples: the tolerance is about twice the
    // chunk, which absorbs the jitter of device times without breaking continuous sound.
    const int byteSize = int(float(duration) * samplesPer100ns_ * 2 * 2);
    // The cast truncates to whole frames before doubling, which keeps left and right in place.
    // With readBlock_ 3 and a chunk 25 ms after readTime_ at 44100 Hz, 1102.5 frames become 1102,
    // and the target is 2646 + 2204 = 4850; an odd index would swap the channels.
    const int target =
        (readBlock_ * blockLength_ + int(float(timestamp - readTime_) * samplesPer100ns_) * 2) %
        ringSamples_;
    const int drift = std::abs(target - entry.position);
    // Unsigned on purpose: a step back in time, like the first chunk, counts as a gap.
    const bool gap = timestamp - entry.lastTimestamp > 2 * duration;
    // Within the tolerance the chunk simply continues where the last one ended. The upper bound
    // allows for the ring's wrap: a position just before the end and a target just after the start
    // differ by nearly ringSamples_, yet lie close together.
    if (gap || (drift > byteSize && drift < ringSamples_ - byteSize)) {
        entry.position = target;
    }
    const float gain = entry.source->gain;
    int position = entry.position;
    for (int i = 0; i < length / 2; ++i) {
        int16_t sample;
        std::memcpy(&sample, data + 2 * i, sizeof sample);
        const float mixed = float(sample) * gain + float(ring_[size_t(position)]);
        // The sum is clamped as each source is added, since a plain conversion of a float outside
        // the 16-bit range is undefined.
        ring_[size_t(position)] = int16_t(std::clamp(mixed, -32768.0f, 32767.0f));
        position = (position + 1) % ringSamples_;
    }
    entry.position = position;
}

void CAudioMixer::HandOff() {
    const uint64_t ms = readTime_ / kUnitsPerMs;
    {
        std::lock_guard lock(feedLock_);
        // The drain ends once the timeline reaches the moment it was asked for, so sound captured
        // before then still goes out.
        if (drainUntil_ != 0 && readTime_ >= drainUntil_) {
            feed_ = nullptr;
            drainUntil_ = 0;
            feedDetached_.notify_all();
        }
        // In the wrapping 32-bit milliseconds the start value is taken in.
        const uint32_t elapsed = uint32_t(ms) - uint32_t(broadcastStart_);
        // Blocks from before the broadcast start give a negative value and are skipped. The
        // subtraction survives a wrap: 4 minus 4294967290 gives 10 ms.
        if (feed_ != nullptr && int32_t(elapsed) >= 0) {
            const int16_t* blocks = &ring_[size_t(readBlock_) * size_t(blockLength_)];
            // The feed reads straight from the ring, so the handed-off blocks must not straddle
            // its end: kTimelineBlocks has to be a multiple of kHandOffBlocks. Holding feedLock_
            // during the call keeps a detach from returning while the feed is in use.
            feed_->EncodeAudio(reinterpret_cast<const uint8_t*>(blocks),
                               blockLength_ * kHandOffBlocks * int(sizeof(int16_t)), elapsed);
        }
    }
    blockCount_ -= kHandOffBlocks;
    readBlock_ = (readBlock_ + kHandOffBlocks) % kTimelineBlocks;
    readTime_ += kHandOffBlocks * kBlockDuration;
}

void CAudioMixer::EnumerateEndpoints() {
    // The enumeration appends, so without clearing, each refresh would list the endpoints again.
    ClearCaptureList();
    ::EnumerateEndpoints(EndpointFlow::Capture, captureList);
    ClearRenderList();
    ::EnumerateEndpoints(EndpointFlow::Render, renderList);
}

void CAudioMixer::SelectDevices(const std::string& micName, const std::string& speakerName) {
    // Held across both replacements, and taken again inside by AddSource, so lock_ must be
    // recursive.
    std::lock_guard lock(lock_);
    ReplaceSource(micSource_, micName, true, micGain_);
    ReplaceSource(speakerSource_, speakerName, false, speakerGain_);
}

void CAudioMixer::ReplaceSource(CAudioDevice*& source, const std::string& name, bool isCapture,
                                float gain) {
    // A source that records nothing is opened again, so choosing it anew brings back what can be.
    if (source != nullptr && (source->name == name || source->id == name) && !source->IsLost()) {
        return;
    }
    if (source != nullptr) {
        CAudioDevice* old = source;
        source = nullptr;
        old->Release();
    }
    source = OpenSource(name, isCapture, gain);
}

CAudioDevice* CAudioMixer::OpenSource(const std::string& name, bool isCapture, float gain) {
    auto device = std::make_unique<CAudioDevice>(this);
    const EndpointEntry* found = FindEndpoint(isCapture ? captureList : renderList, name);
    if (!name.empty() && found != nullptr) {
        device->name = found->friendlyName;
        device->id = found->id;
    } else {
        // An empty name or one missing from the list falls back to the default endpoint; Open then
        // fills in the real id and name.
        device->id = "default";
    }
    device->isCapture = isCapture;
    device->gain = gain;
    const char* side = isCapture ? "microphone" : "speaker";
    if (!device->Open()) {
        LogWarning("%s: cannot open %s; recording none", side,
                   name.empty() ? "the default device" : name.c_str());
        return nullptr;
    }
    LogInfo("%s: %s (%s), gain %.2f", side, device->name.c_str(), device->id.c_str(), gain);
    // From here sources_ holds a plain pointer, so the device must leave through RemoveSource
    // before it is freed.
    AddSource(device.get());
    device->SetPaused(!sourcesRecording_);
    device->Start();
    // The device's initial reference passes to the caller's slot, to be given up with Release.
    return device.release();
}

void CAudioMixer::ReleaseSources() {
    std::lock_guard lock(lock_);
    for (CAudioDevice** source : {&micSource_, &speakerSource_}) {
        if (*source != nullptr) {
            CAudioDevice* old = *source;
            *source = nullptr;
            old->Release();
        }
    }
}

void CAudioMixer::SetMicGain(float gain) {
    // A NaN gain would pass through the clamp in MixChunk and reach the integer conversion.
    if (!std::isfinite(gain)) {
        return;
    }
    std::lock_guard lock(lock_);
    // Kept even without a source, so that the next one opened starts with this gain.
    micGain_ = gain;
    if (micSource_ != nullptr) {
        micSource_->gain = gain;
    }
}

void CAudioMixer::SetSpeakerGain(float gain) {
    if (!std::isfinite(gain)) {
        return;
    }
    std::lock_guard lock(lock_);
    speakerGain_ = gain;
    if (speakerSource_ != nullptr) {
        speakerSource_->gain = gain;
    }
}

void CAudioMixer::AttachLiveContext(CAudioEncoderFeed* feed, int32_t broadcastStart) {
    {
        std::lock_guard lock(feedLock_);
        feed_ = feed;
        broadcastStart_ = feed != nullptr ? broadcastStart : 0;
        drainUntil_ = 0;
    }
    // Runs after feedLock_ is let go, so that lock_ is not taken inside it.
    SetSourcesRecording(feed != nullptr);
    // Passes come more often from now on.
    thread_.Wake();
}

void CAudioMixer::SetSourcesRecording(bool recording) {
    std::lock_guard lock(lock_);
    // Remembered for OpenSource, so a device chosen later starts paused or recording like the
    // others.
    sourcesRecording_ = recording;
    for (CAudioDevice* source : {micSource_, speakerSource_}) {
        if (source != nullptr) {
            source->SetPaused(!recording);
        }
    }
}

// Lets the mixer hand off what was captured up to now, then detaches the feed. It must not run on
// the thread that makes the passes, which would then wait for itself until `limit`.
void CAudioMixer::DetachAfterDrain(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(feedLock_);
        if (feed_ == nullptr) {
            return;
        }
        drainUntil_ = GetClock100ns();
        // Waiting releases feedLock_, which HandOff needs in order to finish the drain.
        feedDetached_.wait_for(lock, limit, [this] { return feed_ == nullptr; });
        // On a timeout the feed is still attached, and the caller may destroy it after this
        // returns.
        feed_ = nullptr;
        broadcastStart_ = 0;
        drainUntil_ = 0;
    }
    SetSourcesRecording(false);
}

void CAudioMixer::AddSource(CBaseDevice* source) {
    std::lock_guard lock(lock_);
    sources_.push_back(SourceEntry{source});
}

void CAudioMixer::RemoveSource(CBaseDevice* source) {
    std::lock_guard lock(lock_);
    sources_.remove_if([source](const SourceEntry& entry) { return entry.source == source; });
}

void CAudioMixer::SetNoticeTarget(CMessageTarget* target) {
    std::lock_guard lock(noticeLock_);
    noticeTarget_ = target;
    // Notices queued for the previous target are not passed on to the new one.
    notices_.clear();
}

void CAudioMixer::PostDeviceNotice(const DeviceNotice& notice) {
    LogLine(notice.back ? LogLevel::Info : LogLevel::Warning,
            std::string(notice.isCapture ? "microphone " : "speaker ") +
                (notice.back ? "back: " : "lost: ") + notice.name);
    // A separate lock, because device callbacks hold the connection lock: waiting here for lock_
    // could deadlock with a pass that holds it while reading a source.
    std::lock_guard lock(noticeLock_);
    if (noticeTarget_ != nullptr) {
        // Queued before the message is posted, so its receiver finds the notice. The message
        // itself carries no data.
        notices_.push_back(notice);
        noticeTarget_->PostMessage(WM_AUDIO_DEVICE, 0, 0);
    }
}

std::optional<DeviceNotice> CAudioMixer::TakeDeviceNotice() {
    std::lock_guard lock(noticeLock_);
    // A message can outlive its notice when SetNoticeTarget has emptied the queue.
    if (notices_.empty()) {
        return std::nullopt;
    }
    DeviceNotice notice = std::move(notices_.front());
    notices_.pop_front();
    return notice;
}

// The lock covers only the read of the pointer and no reference is added, so the result may dangle
// once SelectDevices replaces the source.
CAudioDevice* CAudioMixer::MicSource() {
    std::lock_guard lock(lock_);
    return micSource_;
}

CAudioDevice* CAudioMixer::SpeakerSource() {
    std::lock_guard lock(lock_);
    return speakerSource_;
}

// Like the two functions below, does nothing while no mixer exists.
void SelectDevices(const std::string& micName, const std::string& speakerName) {
    if (g_pAudioMixer != nullptr) {
        g_pAudioMixer->SelectDevices(micName, speakerName);
    }
}

void AttachLiveContext(CAudioEncoderFeed* feed, int32_t broadcastStart) {
    if (g_pAudioMixer != nullptr) {
        g_pAudioMixer->AttachLiveContext(feed, broadcastStart);
    }
}

void DetachLiveContextAfterDrain(std::chrono::milliseconds limit) {
    if (g_pAudioMixer != nullptr) {
        g_pAudioMixer->DetachAfterDrain(limit);
    }
}
