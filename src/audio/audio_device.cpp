// Sound sources over PulseAudio: endpoint lists, record streams, period chunks and their times.
#include "audio/audio_device.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "audio/audio_mixer.h"
#include "audio/pulse_context.h"
#include "platform/clock.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;
// A first microphone packet stamped this far behind its end, or later than that end, has device
// times that cannot be trusted.
constexpr int64_t kTrustWindow = 1000000;
// The span of the packets the server sends: chunks are timed by their count of frames, and the
// mixer keeps blocks open far longer, so packets of several periods cost nothing but wake the
// connection's thread half as often as packets of one.
constexpr uint64_t kPacketSpan = 2 * kDevicePeriod;
constexpr int kMaxChannels = 2;

// What the stream asks the server for: the endpoint's own rate, so that the rate conversion is
// ours, but at most two channels, so that the server folds surround layouts down by their real
// channel positions.
pa_sample_spec RequestedSpec(const pa_sample_spec& native) {
    pa_sample_spec spec{};
    switch (native.format) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            spec.format = PA_SAMPLE_S16LE;
            break;
        default:
            spec.format = PA_SAMPLE_FLOAT32LE;
            break;
    }
    spec.rate = native.rate;
    spec.channels = std::min<uint8_t>(native.channels, kMaxChannels);
    return spec;
}

}  // namespace

SourcePeriod PeriodFor(int deviceRate) {
    const int64_t rate = std::max(deviceRate, 1);
    const auto framesIn = [](int64_t perSecond) {
        return std::max<int64_t>(
            (perSecond * int64_t(kDevicePeriod) + kUnitsPerSecond / 2) / kUnitsPerSecond, 1);
    };
    // Periods of whole multiples of `step` frames map onto whole mixer frames.
    const int64_t step = rate / std::gcd(rate, int64_t(kMixSampleRate));
    if (step > framesIn(rate)) {
        // No such period lies near 10 ms (at an odd rate such as 44056 Hz): the resampler fits
        // the nearest one into one chunk, a little off in pitch and in time.
        return {int(framesIn(rate)), int(framesIn(kMixSampleRate))};
    }
    const int64_t frames = framesIn(rate / step) * step;
    return {int(frames), int(frames * kMixSampleRate / rate)};
}

int EnumerateEndpoints(EndpointFlow flow, EndpointList& list) {
    CPulseContext pulse;
    if (!pulse.Connect()) {
        return -1;
    }
    const PulseKind kind = flow == EndpointFlow::Capture ? PulseKind::Source : PulseKind::Sink;
    std::optional<std::vector<PulseEndpoint>> endpoints;
    std::optional<std::string> defaultName;
    {
        CPulseLock lock(pulse);
        endpoints = QueryEndpoints(pulse, kind);
        defaultName = QueryDefaultName(pulse, kind);
    }
    if (!endpoints) {
        return -1;
    }
    const size_t before = list.size();
    for (const PulseEndpoint& endpoint : *endpoints) {
        // A monitor records a sink: the speaker side offers it as that sink.
        if (!endpoint.isMonitor) {
            list.push_back({endpoint.description, endpoint.name, endpoint.name == defaultName});
        }
    }
    return list.size() > before ? 0 : 1;
}

const EndpointEntry* FindEndpoint(const EndpointList& list, const std::string& nameOrId) {
    // Ids are unique; friendly names need not be.
    for (const auto matches : {&EndpointEntry::id, &EndpointEntry::friendlyName}) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const EndpointEntry& entry) {
            return entry.*matches == nameOrId;
        });
        if (found != list.end()) {
            return &*found;
        }
    }
    return nullptr;
}

CAudioDevice::CAudioDevice(CAudioMixer* owner) : owner_(owner) {}

CAudioDevice::~CAudioDevice() {
    Stop();
    CloseStream();
}

bool CAudioDevice::Open() {
    pulse_ = std::make_unique<CPulseContext>();
    if (!pulse_->Connect()) {
        pulse_.reset();
        return false;
    }
    bool connected = false;
    {
        CPulseLock lock(*pulse_);
        connected = Subscribe(*pulse_) && ResolveAndConnect(*pulse_);
        following_ = connected;
    }
    if (!connected) {
        CloseStream();
    }
    return connected;
}

bool CAudioDevice::Subscribe(CPulseContext& pulse) {
    pa_context_set_subscribe_callback(
        pulse.Context(),
        [](pa_context*, pa_subscription_event_type_t event, uint32_t, void* self) {
            static_cast<CAudioDevice*>(self)->OnEndpointEvent(
                event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK,
                event & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
        },
        this);
    const auto mask = pa_subscription_mask_t(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
    return pulse.Finish(pa_context_subscribe(pulse.Context(), mask, nullptr, nullptr));
}

bool CAudioDevice::ResolveAndConnect(CPulseContext& pulse) {
    const PulseKind kind = isCapture ? PulseKind::Source : PulseKind::Sink;
    followsDefault_ = id == "default";
    if (followsDefault_) {
        const std::optional<std::string> defaultName = QueryDefaultName(pulse, kind);
        if (!defaultName) {
            return false;
        }
        id = *defaultName;
    }
    const std::optional<PulseEndpoint> endpoint = QueryEndpoint(pulse, kind, id);
    if (!endpoint) {
        return false;
    }
    if (followsDefault_ && isCapture && endpoint->isMonitor) {
        // Recording the system sound a second time, under the microphone's slider, is worse
        // than no microphone.
        id.clear();
        return true;
    }
    if (followsDefault_) {
        name = endpoint->description;
    }
    const std::string& recordFrom = isCapture ? endpoint->name : endpoint->monitorSource;
    endpointName_ = endpoint->description;
    if (recordFrom.empty() || !CreateStream(pulse, recordFrom, endpoint->spec)) {
        return false;
    }
    // A stream that fails on the way is dropped by its callback.
    pulse.WaitUntil([this] {
        return stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_CREATING;
    });
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool CAudioDevice::CreateStream(CPulseContext& pulse, const std::string& source,
                                const pa_sample_spec& native) {
    const pa_sample_spec spec = RequestedSpec(native);
    if (!pa_sample_spec_valid(&spec)) {
        return false;
    }
    pa_channel_map channels;
    pa_channel_map_init_extend(&channels, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ =
        pa_stream_new(pulse.Context(), isCapture ? "Microphone" : "System sound", &spec, &channels);
    if (stream_ == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream* stream, void* self) {
            static_cast<CAudioDevice*>(self)->OnStreamState(stream);
        },
        this);

    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(-1);
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(-1);
    buffer.fragsize = uint32_t(pa_usec_to_bytes(kPacketSpan / 10, &spec));
    // Not moved elsewhere when the endpoint goes away: the source falls silent instead of
    // recording whatever the server would fall back to, and comes back with its endpoint.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                   PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (corkNewStreams_) {
        flags = pa_stream_flags_t(flags | PA_STREAM_START_CORKED);
    }
    if (pa_stream_connect_record(stream_, source.c_str(), &buffer, flags) != 0) {
        DropStream();
        return false;
    }
    recordingFrom_ = source;
    streamFormat_.sampleFormat =
        spec.format == PA_SAMPLE_FLOAT32LE ? AudioSampleFormat::Float32 : AudioSampleFormat::S16;
    streamFormat_.channels = spec.channels;
    streamFormat_.sampleRate = int(spec.rate);
    streamFormat_.blockAlign = int(pa_frame_size(&spec));
    formatStale_ = true;
    streamReady_ = false;
    // What the server reported for an earlier stream says nothing about this one.
    timingCurrent_ = false;
    timingRequested_ = false;
    return true;
}

void CAudioDevice::DropStream() {
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    recordingFrom_.clear();
    streamReady_ = false;
}

void CAudioDevice::LoseStream() {
    const bool wasRecording = streamReady_;
    DropStream();
    if (wasRecording) {
        Notify(false);
    }
}

void CAudioDevice::CloseStream() {
    if (!pulse_) {
        return;
    }
    {
        CPulseLock lock(*pulse_);
        following_ = false;
        pa_context_set_subscribe_callback(pulse_->Context(), nullptr, nullptr);
        if (lookUp_ != nullptr) {
            pa_operation_cancel(lookUp_);
            pa_operation_unref(lookUp_);
            lookUp_ = nullptr;
        }
        DropStream();
    }
    pulse_.reset();
}

void CAudioDevice::OnEndpointEvent(unsigned facility, unsigned type) {
    if (!following_) {
        return;
    }
    // A default that moves is followed; otherwise only a new endpoint can bring a lost one back.
    const bool defaultMoved = facility == PA_SUBSCRIPTION_EVENT_SERVER && followsDefault_;
    const bool endpointAdded = facility != PA_SUBSCRIPTION_EVENT_SERVER &&
                               type == PA_SUBSCRIPTION_EVENT_NEW && stream_ == nullptr;
    if (defaultMoved || endpointAdded) {
        LookUpEndpoint();
    }
}

void CAudioDevice::OnStreamState(pa_stream* stream) {
    CPulseContext::Wake(pulse_.get());
    if (stream != stream_) {
        return;
    }
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        streamReady_ = true;
        if (announceReady_) {
            announceReady_ = false;
            Notify(true);
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        LoseStream();
        // The endpoint may have been replaced already, or the default moved on.
        if (following_) {
            LookUpEndpoint();
        }
    }
}

void CAudioDevice::LookUpEndpoint() {
    if (lookUp_ != nullptr) {
        lookUpAgain_ = true;
        return;
    }
    if (!followsDefault_) {
        LookUpByName(id);
        return;
    }
    lookUp_ = pa_context_get_server_info(
        pulse_->Context(),
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* device = static_cast<CAudioDevice*>(self);
            const char* name = nullptr;
            if (info != nullptr) {
                name = device->isCapture ? info->default_source_name : info->default_sink_name;
            }
            pa_operation_unref(device->lookUp_);
            device->lookUp_ = nullptr;
            if (name != nullptr && *name != '\0') {
                device->LookUpByName(name);
            } else {
                device->LookUpEnded();
            }
        },
        this);
}

template <typename Info>
void CAudioDevice::OnEndpointInfo(pa_context*, const Info* info, int eol, void* self) {
    auto* device = static_cast<CAudioDevice*>(self);
    if (eol == 0 && info != nullptr) {
        device->found_ = std::make_unique<PulseEndpoint>(EndpointFrom(*info));
        return;
    }
    pa_operation_unref(device->lookUp_);
    device->lookUp_ = nullptr;
    device->UseEndpoint(device->found_.get());
    device->LookUpEnded();
}

void CAudioDevice::LookUpByName(const std::string& endpointName) {
    found_.reset();
    lookUp_ = isCapture
                  ? pa_context_get_source_info_by_name(pulse_->Context(), endpointName.c_str(),
                                                       OnEndpointInfo<pa_source_info>, this)
                  : pa_context_get_sink_info_by_name(pulse_->Context(), endpointName.c_str(),
                                                     OnEndpointInfo<pa_sink_info>, this);
}

void CAudioDevice::LookUpEnded() {
    if (lookUp_ == nullptr && lookUpAgain_) {
        lookUpAgain_ = false;
        LookUpEndpoint();
    }
}

void CAudioDevice::UseEndpoint(const PulseEndpoint* endpoint) {
    if (endpoint == nullptr) {
        return;
    }
    if (isCapture && endpoint->isMonitor) {
        // Only a default can name a monitor here: the microphone goes quiet instead.
        LoseStream();
        return;
    }
    const std::string& recordFrom = isCapture ? endpoint->name : endpoint->monitorSource;
    if (recordFrom.empty() || (stream_ != nullptr && recordFrom == recordingFrom_)) {
        return;
    }
    DropStream();
    if (CreateStream(*pulse_, recordFrom, endpoint->spec)) {
        endpointName_ = endpoint->description;
        announceReady_ = true;
    }
}

void CAudioDevice::Notify(bool back) {
    if (owner_ != nullptr) {
        owner_->PostDeviceNotice(DeviceNotice{isCapture, back, endpointName_});
    }
}

void CAudioDevice::Start() {
    if (!pulse_ || started_) {
        return;
    }
    // The ring is made for the chunk size of the first stream's format.
    chunkBytes_ = 0;
    ring_.clear();
    bytesPassed_ = 0;
    stamps_.fill(0);
    readIndex_ = 0;
    writeIndex_ = 0;
    count_ = 0;
    started_ = true;
    if (!paused_) {
        CPulseLock lock(*pulse_);
        Record(true);
    }
}

void CAudioDevice::SetPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    paused_ = paused;
    if (pulse_ && started_) {
        CPulseLock lock(*pulse_);
        Record(!paused);
    }
}

void CAudioDevice::Record(bool recording) {
    corkNewStreams_ = !recording;
    if (recording) {
        // What the stream held from before is stale, and its times start over.
        formatStale_ = true;
        timingCurrent_ = false;
        timingRequested_ = false;
    }
    if (stream_ == nullptr) {
        return;
    }
    if (recording) {
        // Both what has reached this side and what the server still holds.
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream_) > 0 &&
               pa_stream_peek(stream_, &data, &bytes) == 0 && (data != nullptr || bytes > 0)) {
            pa_stream_drop(stream_);
        }
        if (pa_operation* flush = pa_stream_flush(stream_, nullptr, nullptr)) {
            pa_operation_unref(flush);
        }
    }
    if (pa_operation* cork = pa_stream_cork(stream_, recording ? 0 : 1, nullptr, nullptr)) {
        pa_operation_unref(cork);
    }
}

void CAudioDevice::ApplyStreamFormat() {
    deviceFormat_ = streamFormat_;
    // A converter that cannot be prepared fails every Process call, so the source stays silent.
    resampler_.Prepare(deviceFormat_);
    const SourcePeriod period = PeriodFor(deviceFormat_.sampleRate);
    framesPerPeriod_ = period.deviceFrames;
    deviceFrameBytes_ = deviceFormat_.blockAlign;
    piece_.assign(size_t(framesPerPeriod_) * size_t(deviceFrameBytes_), 0);
    pieceFill_ = 0;
    if (const int chunkBytes = period.mixFrames * kMixBlockAlign; chunkBytes != chunkBytes_) {
        // Chunks of another size cannot share the ring: a device back at another rate starts
        // an empty one.
        chunkBytes_ = chunkBytes;
        ring_.assign(size_t(kChunkRingSlots) * SlotBytes(), 0);
        readIndex_ = 0;
        writeIndex_ = 0;
        count_ = 0;
    }
    clock_.Reset();
    formatStale_ = false;
}

void CAudioDevice::Stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    CloseStream();
    if (bytesPassed_ > 0) {
        std::vector<uint8_t> tail;
        resampler_.Drain(tail);
    }
    resampler_.Release();
    ring_ = {};
    piece_ = {};
}

void CAudioDevice::Release() {
    if (--refCount > 0) {
        return;
    }
    Stop();
    if (owner_ != nullptr) {
        owner_->RemoveSource(this);
    }
    delete this;
}

bool CAudioDevice::IsLost() {
    if (!pulse_) {
        return true;
    }
    CPulseLock lock(*pulse_);
    return stream_ == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

int CAudioDevice::ReadChunk(const uint8_t** data, int* length, uint64_t* timestamp) {
    if (!started_) {
        return -1;
    }
    // The mixer comes by seldom: packets are taken until one makes a chunk or none is left.
    int taken = 0;
    while (count_ == 0 && (taken = TakePacket()) > 0) {
    }
    if (taken < 0 || count_ == 0) {
        return -1;
    }
    *data = &ring_[size_t(readIndex_) * SlotBytes()];
    *length = lengths_[readIndex_];
    *timestamp = stamps_[readIndex_];
    return 0;
}

int CAudioDevice::ReleaseChunk() {
    if (count_ > 0) {
        readIndex_ = (readIndex_ + 1) % kChunkRingSlots;
        --count_;
    }
    return 0;
}

int CAudioDevice::TakePacket() {
    if (!pulse_) {
        return 0;
    }
    CPulseLock lock(*pulse_);
    // A stream that failed (its endpoint or the server went away) simply has no more packets.
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return 0;
    }
    if (formatStale_) {
        ApplyStreamFormat();
    }
    const size_t readable = pa_stream_readable_size(stream_);
    if (readable == size_t(-1)) {
        return -1;
    }
    if (readable == 0 || !TimingIsCurrent()) {
        return 0;
    }
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) {
        return 0;
    }
    const uint64_t now = GetClock100ns();
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
        return -1;
    }
    if (bytes == 0) {
        return 0;
    }
    // The latency is the age of the oldest unread sample, which is the packet's first. A monitor
    // gets what its sink renders before the sink plays it: there the latency is negative and the
    // sample's time, when it is heard, still lies ahead.
    const int64_t age = int64_t(latency) * 10;
    const int64_t position = int64_t(now) + (negative ? age : -age);
    // The mixer takes packets some time after they came: the packet ended at the latest before
    // what is still queued behind it was captured.
    const uint64_t queuedBehind = DurationOf(std::max(readable, bytes) - bytes);
    const uint64_t latestStart = now - queuedBehind - DurationOf(bytes);
    if (!clock_.Started()) {
        clock_.Start(FirstPacketTime(position, latestStart));
    }
    StorePacket(static_cast<const uint8_t*>(data), bytes, latestStart);
    pa_stream_drop(stream_);
    return 1;
}

bool CAudioDevice::TimingIsCurrent() {
    if (timingCurrent_) {
        return true;
    }
    // What the server reported before any data flowed can be far off: an idle sink may have
    // rendered seconds ahead, and the stream then waits for real time to catch up. The packets
    // wait in the stream until the server has reported once more with data flowing.
    if (!timingRequested_) {
        pa_operation* update = pa_stream_update_timing_info(
            stream_,
            [](pa_stream*, int success, void* self) {
                auto* device = static_cast<CAudioDevice*>(self);
                device->timingCurrent_ = success != 0;
                device->timingRequested_ = false;
            },
            this);
        if (update != nullptr) {
            pa_operation_unref(update);
            timingRequested_ = true;
        }
    }
    return false;
}

uint64_t CAudioDevice::FirstPacketTime(int64_t position, uint64_t latestStart) const {
    // A speaker's time is always the server's; a microphone's only when it is possible.
    const bool trusted = !isCapture || (position <= int64_t(latestStart) &&
                                        int64_t(latestStart) - position < kTrustWindow);
    // The stream may start delivering long after Start: an untrusted count starts with it.
    return uint64_t(std::max<int64_t>(trusted ? position : int64_t(latestStart), 0));
}

size_t CAudioDevice::SlotBytes() const {
    return size_t(chunkBytes_) + size_t(kRateSlackFrames) * kMixBlockAlign;
}

uint64_t CAudioDevice::DurationOf(size_t deviceBytes) const {
    return uint64_t(deviceBytes / size_t(deviceFrameBytes_)) * kUnitsPerSecond /
           uint64_t(deviceFormat_.sampleRate);
}

void CAudioDevice::StorePacket(const uint8_t* data, size_t bytes, uint64_t latestStart) {
    // A null `data` is a hole in the stream: the server had nothing for that span, which is
    // silence that still takes its time.
    size_t used = 0;
    while (used < bytes) {
        if (pieceFill_ == 0) {
            pieceLatest_ = latestStart + DurationOf(used);
        }
        const size_t take = std::min(bytes - used, piece_.size() - pieceFill_);
        if (data != nullptr) {
            std::memcpy(&piece_[pieceFill_], data + used, take);
        } else {
            std::memset(&piece_[pieceFill_], 0, take);
        }
        pieceFill_ += take;
        used += take;
        if (pieceFill_ == piece_.size()) {
            StorePiece();
            pieceFill_ = 0;
        }
    }
}

void CAudioDevice::StorePiece() {
    // A full ring gives up its oldest chunk before the new one is written over it.
    if (count_ == kChunkRingSlots) {
        ReleaseChunk();
    }
    uint8_t* slot = &ring_[size_t(writeIndex_) * SlotBytes()];
    int produced = chunkBytes_;
    bytesPassed_ = int32_t(piece_.size());
    if (resampler_.Process(piece_.data(), int(piece_.size()), slot, &produced) < 0 ||
        produced == 0) {
        return;
    }
    stamps_[writeIndex_] = clock_.Stamp(pieceLatest_, produced / kMixBlockAlign);
    resampler_.SetRateCorrection(clock_.Correction());
    lengths_[writeIndex_] = produced;
    writeIndex_ = (writeIndex_ + 1) % kChunkRingSlots;
    ++count_;
}
