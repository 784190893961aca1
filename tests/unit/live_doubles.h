// Test doubles of the parts a live context drives: publisher, recorder and encoders.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live/live_context.h"

// What a double saw, in order, as short readable lines.
class CallLog {
  public:
    // Producers on several threads may call this at once; the order of the lines is the order in
    // which they get the lock.
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Hands out a copy, so a test can walk the lines while other threads keep adding. Contains and
    // CountPrefix go through it and must not hold the mutex themselves, because a std::mutex
    // locked twice by one thread deadlocks.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares whole lines: looking for "close" does not find "video-close".
    bool Contains(const std::string& line) {
        for (const auto& l : Lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    size_t CountPrefix(const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : Lines()) {
            // rfind with position 0 tries a match at the very start only, so the comparison is
            // true, and adds 1, exactly for lines that begin with the prefix.
            n += l.rfind(prefix, 0) == 0;
        }
        return n;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Opens no connection: calls become log lines. It keeps a reference to the log, so the log has to
// outlive the publisher.
class FakePublisher : public CPublisher {
  public:
    FakePublisher(CallLog& log, bool connects) : log_(log), connects_(connects) {}
    bool OpenConnection(const std::string& url) override {
        // Logged before the result is returned, so a refused connection shows up in the log as
        // well.
        log_.Add("open " + url);
        return connects_;
    }
    std::string RefusedCertificate() const override { return {}; }
    void StopConnecting() override { log_.Add("stop-connecting"); }
    void CloseConnection() override { log_.Add("close"); }
    void StartSendThread() override { log_.Add("start-send"); }
    void StopSendThread() override { log_.Add("stop-send"); }
    // The time limit is ignored; nothing is ever queued here, so the drain is over at once.
    void DrainSendThread(std::chrono::milliseconds) override { log_.Add("drain-send"); }
    void FreeQueuedPackets() override { log_.Add("free-queued"); }
    PublisherStats Stats() const override { return {}; }
    void QueueAvcSequenceHeader(const uint8_t*, int spsLength, const uint8_t*,
                                int ppsLength) override {
        log_.Add("avc-header " + std::to_string(spsLength) + "+" + std::to_string(ppsLength));
    }
    void QueueAvcNalu(const uint8_t* nal, int length, bool key, uint32_t ts,
                      uint32_t cts) override {
        // The low five bits of the first byte are the H.264 NAL type: 0x65 & 0x1f gives "nalu 5".
        // The pointer must therefore be past any start code, whose zero byte would be logged as
        // type 0, and the unit needs at least one byte.
        log_.Add("nalu " + std::to_string(nal[0] & 0x1f) + " len=" + std::to_string(length) +
                 (key ? " key" : "") + " ts=" + std::to_string(ts) + " cts=" + std::to_string(cts));
    }
    void QueueAacSequenceHeader(const uint8_t*, int length) override {
        log_.Add("aac-header " + std::to_string(length));
    }
    void QueueAacFrame(const uint8_t*, int length, uint32_t ts) override {
        log_.Add("aac len=" + std::to_string(length) + " ts=" + std::to_string(ts));
    }

  private:
    CallLog& log_;
    bool connects_;
};

class FakeRecorder : public CRecordSink {
  public:
    explicit FakeRecorder(CallLog& log) : log_(log) {}
    void SetStreamParams(const CodecParams* audio, const CodecParams* video) override {
        // Keeps the pointers, not copies: a test that reads bitrates through them sees the present
        // values, and the structures must still be alive then.
        audioParams = audio;
        videoParams = video;
    }
    void SetNotifyTarget(CMessageTarget*) override {}
    void SetFileName(const std::string& path) override { fileName = path; }
    std::string CurrentFile() override { return fileName; }
    RecordStats Stats() override { return {}; }
    bool Start() override {
        // Logs the name as it stands at this moment, so SetFileName has to come before Start for
        // the line to show it.
        log_.Add("rec-start " + fileName);
        running = true;
        return true;
    }
    void Shutdown() override {
        log_.Add("rec-shutdown");
        running = false;
    }
    void ClearQueues() override { log_.Add("rec-clear"); }
    bool IsRunning() const override { return running; }
    int EnqueueAudio(const EncodedUnit* unit) override {
        log_.Add("rec-audio " + std::to_string(unit->pts));
        return 0;
    }
    int EnqueueVideo(const EncodedUnit* unit) override {
        log_.Add("rec-video " + std::to_string(unit->pts));
        return 0;
    }
    int RequestSplit(const std::string& path) override {
        log_.Add("rec-split");
        // The name changes at once, without waiting for a key picture, and the log line leaves the
        // path out; a test reads it from fileName or CurrentFile.
        fileName = path;
        return 0;
    }

    const CodecParams* audioParams = nullptr;
    const CodecParams* videoParams = nullptr;
    std::string fileName;
    // Atomic, so IsRunning can be asked on one thread while Start or Shutdown runs on another.
    std::atomic<bool> running{false};

  private:
    CallLog& log_;
};

// Emits one IDR slice per Encode, which takes `encodeTime`; Close emits one more unit, as a
// flushing encoder does, and logs whether an Encode was still in progress.
class FakeVideoCodec : public CBaseCodec {
  public:
    FakeVideoCodec(CallLog& log, int openResult,
                   std::chrono::milliseconds encodeTime = std::chrono::milliseconds(0))
        : log_(log), openResult_(openResult), encodeTime_(encodeTime) {}
    // Together with the line from Close, this lets a test check that an encoder was closed before
    // it was destroyed.
    ~FakeVideoCodec() override { log_.Add("video-destroyed"); }
    int OpenWithRateControl(CodecParams* params, uint16_t method, uint16_t level) override {
        log_.Add("video-open bitrate=" + std::to_string(params->bitrate) + " " +
                 std::to_string(params->width) + "x" + std::to_string(params->height) +
                 " method=" + std::to_string(method) + " level=" + std::to_string(level));
        // Done whatever openResult_ is; a failing open differs from a good one in its return value
        // alone.
        ResetUnit(kMediaVideo);
        return openResult_;
    }
    int Encode(CodecParams* params) override {
        // The wish is only logged. It changes nothing in the output, since each picture is a key
        // frame anyway.
        if (params->keyPictureWanted) {
            log_.Add("key-picture-wanted " + std::to_string(params->videoPts));
        }
        // Raised before the sleep and lowered after the unit is out, so a Close from another
        // thread anywhere in that span finds it set. A longer encodeTime_ makes such an overlap
        // easier to provoke.
        inEncode = true;
        std::this_thread::sleep_for(encodeTime_);
        BeginVideoPicture(params->videoPts, params->videoDts, kKeyFrame);
        EmitVideoNal(*params, kSlice, sizeof(kSlice));
        inEncode = false;
        return 0;
    }
    // Lends pointers to the static constant arrays; the const_cast only satisfies the signature.
    // Callers must neither write to them nor free them. The lengths are 11 and 8 bytes.
    int GetVideoHeaders(uint8_t** sps, int* spsLength, uint8_t** pps, int* ppsLength) override {
        *sps = const_cast<uint8_t*>(kSps);
        *spsLength = sizeof(kSps);
        *pps = const_cast<uint8_t*>(kPps);
        *ppsLength = sizeof(kPps);
        return 0;
    }
    int Close(CodecParams* params) override {
        log_.Add(inEncode ? "video-close during an encode" : "video-close");
        // A fixed time that does not come from params, so a unit at 9999 can be told from those of
        // Encode as long as no test feeds that time.
        BeginVideoPicture(9999, 9999, kKeyFrame);
        EmitVideoNal(*params, kSlice, sizeof(kSlice));
        return 0;
    }

    static constexpr uint8_t kSps[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40};
    static constexpr uint8_t kPps[] = {0, 0, 0, 1, 0x68, 0xeb, 0xe3, 0xcb};
    static constexpr uint8_t kSlice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    std::atomic<bool> inEncode{false};

  private:
    CallLog& log_;
    int openResult_;
    std::chrono::milliseconds encodeTime_;
};

class FakeAudioCodec : public CBaseCodec {
  public:
    explicit FakeAudioCodec(CallLog& log) : log_(log) {}
    ~FakeAudioCodec() override { log_.Add("audio-destroyed"); }
    int Open(CodecParams* params) override {
        log_.Add("audio-open bitrate=" + std::to_string(params->bitrate) + " " +
                 std::to_string(params->sampleRate) + "/" + std::to_string(params->channels));
        ResetUnit(kMediaAudio);
        return 0;
    }
    int Encode(CodecParams* params) override {
        // The same four bytes go out whatever the input samples are; only the timestamp follows
        // params. Nothing is logged here, so the frame is seen through the doubles that receive
        // it.
        EmitAudioFrame(*params, kFrame, sizeof(kFrame), params->audioTimestamp);
        return 0;
    }
    int GetAudioConfig(uint8_t** config, int* length) override {
        *config = const_cast<uint8_t*>(kConfig);
        *length = sizeof(kConfig);
        return 0;
    }
    int Close(CodecParams*) override {
        // Unlike the video double, this one emits no last unit on closing.
        log_.Add("audio-close");
        return 0;
    }

    static constexpr uint8_t kConfig[] = {0x12, 0x10};
    static constexpr uint8_t kFrame[] = {0x21, 0x00, 0x49, 0x90};

  private:
    CallLog& log_;
};

// Collects the posted window messages.
class MessageRecorder : public CMessageTarget {
  public:
    // Keeps messages of all ids; States and Count do the choosing later.
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(Message{id, wParam, lParam});
    }
    // The states announced by WM_LIVE_STATE, in order.
    std::vector<int> States() {
        std::lock_guard lock(mutex_);
        std::vector<int> states;
        for (const auto& m : messages_) {
            if (m.id == WM_LIVE_STATE) {
                states.push_back(int(m.wParam));
            }
        }
        return states;
    }
    size_t Count(uint32_t id) {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(messages_.begin(), messages_.end(),
                                    [id](const Message& m) { return m.id == id; }));
    }

  private:
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// A live context wired to doubles that all write into one log.
struct LiveFixture {
    // The factories capture this and run later, whenever an encoder or publisher is wanted. That
    // holds because the fixture can be neither copied nor moved; connects and videoOpenResult are
    // captured by value, as they are gone once the constructor returns.
    explicit LiveFixture(bool connects = true, int videoOpenResult = 0) {
        LiveOutputs outputs;
        outputs.makePublisher = [this, connects](CPublisherHost&) {
            return std::make_unique<FakePublisher>(log, connects);
        };
        auto recorderOwned = std::make_unique<FakeRecorder>(log);
        // Taken before ownership moves away. It stays usable for as long as the new owner keeps
        // the recorder.
        recorder = recorderOwned.get();
        outputs.recorder = std::move(recorderOwned);
        outputs.makeVideoEncoder = [this, videoOpenResult](bool hardware) {
            log.Add(hardware ? "make-video hw" : "make-video sw");
            return std::make_unique<FakeVideoCodec>(log, videoOpenResult, videoEncodeTime);
        };
        outputs.makeAudioEncoder = [this](bool hardware) {
            log.Add(hardware ? "make-audio hw" : "make-audio sw");
            return std::make_unique<FakeAudioCodec>(log);
        };
        context = std::make_unique<CLiveContext>(&window, std::move(outputs));
        context->rtmpUrl = "rtmp://127.0.0.1/live/test";
        context->pushLive = 1;
        context->width = 64;
        context->height = 48;
        context->sampleRate = 44100;
        context->channels = 2;
        // Published last, when the context has its settings. There is one global, so two fixtures
        // alive at once would overwrite each other's pointer.
        g_pLiveContext = context.get();
    }
    // The body runs before the members are destroyed, so the global is already null when the
    // context goes.
    ~LiveFixture() { g_pLiveContext = nullptr; }

    // Members are destroyed in reverse order. With log and window declared before context, the
    // doubles can still write lines such as "video-destroyed" while the context is torn down.
    CallLog log;
    MessageRecorder window;
    // How long each video Encode of the encoders made from now on takes.
    std::chrono::milliseconds videoEncodeTime{0};
    FakeRecorder* recorder = nullptr;
    std::unique_ptr<CLiveContext> context;
};
