// Broadcast control: parameters, PrepareBroadcast / BeginBroadcast / StopBroadcast, unit routing.
#include "live/live_context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "output/rtmp_url.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"

// Carries one broadcast from its parameters to a saved file. PrepareBroadcast checks the settings,
// connects, opens the encoders and starts the recorder; BeginBroadcast then starts the send
// thread, and StopBroadcast empties encoders and queues in turn. Producers push pictures and sound
// through EncodeVideo and EncodeAudio; finished units come back through the static OnEncoded,
// which finds the context by this global pointer and passes them to the MP4 writer and the
// publisher. The atomic state decides what is accepted at each step, so state changes must keep
// their place among the calls.
CLiveContext* g_pLiveContext = nullptr;

// Video gets what audio leaves, so the two always add up to the total: 1000 kbit/s gives 100000
// and 900000 bit/s, while 2000 kbit/s would give audio 200, is cut to 128, and leaves video
// 1872000.
BitrateSplit SplitBitrate(uint32_t totalKbps) {
    uint32_t audio = totalKbps / 10;
    if (audio > 128) {
        audio = 128;
    }
    return {int32_t(audio * 1000), int32_t((totalKbps - audio) * 1000)};
}

FrameSize ChooseFrameSize(int32_t cx, int32_t cy, int32_t monitorWidth, int32_t monitorHeight) {
    // One side other than 0 is enough to count as configured: 1280 by 0 is returned as it is, for
    // IsEncodableFrameSize to refuse later.
    if (cx != 0 || cy != 0) {
        return {cx, cy};
    }
    if (monitorWidth > 1920 || monitorHeight > 1080) {
        // The limit of 1.7 lies between 16:10 and 16:9: a 2560x1600 monitor (1.6) gets 1280x960, a
        // 2560x1440 one (1.78) gets 1920x1080.
        float ratio = float(monitorWidth) / float(monitorHeight);
        return ratio < 1.7f ? FrameSize{1280, 960} : FrameSize{1920, 1080};
    }
    // An odd monitor side loses one column or row rather than refusing the broadcast.
    return {monitorWidth & ~1, monitorHeight & ~1};
}

bool IsEncodableFrameSize(FrameSize size) {
    // The lower bound is needed beside the parity test because 0 is even too: without it, 0 by 0
    // would pass.
    auto fits = [](int32_t side) { return side >= 2 && side <= kMaxFrameSide && side % 2 == 0; };
    return fits(size.width) && fits(size.height);
}

namespace {
void LogStateChange(int32_t from, int32_t to, const std::string& cause) {
    // Stopped reached straight from Configuring is a refused start, as FailPrepare makes it;
    // Stopped after Stopping is the normal end and stays at Info.
    const bool trouble =
        to == Reconnecting || to == ReconnectFailed || (from == Configuring && to == Stopped);
    LogLine(
        trouble ? LogLevel::Warning : LogLevel::Info,
        std::string("state ") + LiveStateName(from) + " -> " + LiveStateName(to) + ": " + cause);
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    // Covers both an empty text and one of blanks only; PrepareBroadcast then sees an empty
    // folder.
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The user's videos folder is the default and is made when missing; a folder the user chose and
// that is gone is made one level deep at most, so a typing error does not grow a tree of folders.
bool CreateSaveFolder(const std::string& folder) {
    // The comparison is of exact text, so the videos folder written in another way gets the
    // one-level rule.
    return folder == UserVideosFolder() ? CreateDirectories(folder)
                                        : CreateDirectoryOneLevel(folder);
}

// Formats in two passes, the first without a buffer just to measure. The arguments go through C
// varargs, so strings must be passed as c_str().
std::string Format(const char* format, auto... args) {
    int length = std::snprintf(nullptr, 0, format, args...);
    // One character more for the terminating zero snprintf writes; the resize below drops it
    // again.
    std::string text(size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(size_t(length));
    return text;
}
}  // namespace

CLiveContext::CLiveContext(CMessageTarget* notify, LiveOutputs outputs)
    : notifyWnd(notify),
      makeVideoEncoder(std::move(outputs.makeVideoEncoder)),
      makeAudioEncoder(std::move(outputs.makeAudioEncoder)),
      mp4Writer(std::move(outputs.recorder)) {
    // Made in the body, when all other members are initialised, since the publisher is given this
    // object as its host.
    publisher = outputs.makePublisher(*this);
}

CLiveContext::~CLiveContext() {
    // Closed here rather than left to the member's own destruction: the recorder, the locks and
    // the encoders are declared after the publisher and so would already be gone by then.
    if (publisher) {
        publisher->CloseConnection();
    }
}

void CLiveContext::SetState(LiveState s, const std::string& cause) {
    // The exchange yields the state really replaced, so the log stays right even when another
    // thread has just changed it.
    const int32_t before = state.exchange(s);
    LogStateChange(before, s, cause);
    TellWindowState(s);
}

// Moves the state only if it is still `from`. A change the publisher asks for too late, say after
// StopBroadcast has set Saving, thus fails without a log line or a message instead of overwriting
// the newer state.
bool CLiveContext::ChangeState(LiveState from, LiveState to, bool tellWindow,
                               const std::string& cause) {
    int32_t expected = from;
    if (!state.compare_exchange_strong(expected, to)) {
        return false;
    }
    LogStateChange(from, to, cause);
    if (tellWindow) {
        TellWindowState(to);
    }
    return true;
}

void CLiveContext::TellWindowState(LiveState s) {
    // Without a window the state still changes and is logged; just the message is left out.
    if (notifyWnd) {
        notifyWnd->PostMessage(WM_LIVE_STATE, uintptr_t(s), 0);
    }
}

void CLiveContext::RestartElapsedTime() {
    sendStartTime = TimeGetTime();
}

// The flags stay set until a unit takes them: sound at its next unit, video not before the next
// key picture. They are atomic, so the asking thread need not be the one that delivers units.
void CLiveContext::RequestSequenceHeaders() {
    videoHeaderDue = true;
    audioHeaderDue = true;
}

// Publishing is always switched on here and `record` merely adds the MP4 file. The RTMP address is
// not among the settings: it must be put in rtmpUrl separately before PrepareBroadcast.
void CLiveContext::ApplyBroadcastSettings(const BroadcastSettings& settings, const Rect& monitor,
                                          bool record) {
    saveFolder = settings.saveFolder;
    BitrateSplit split = SplitBitrate(uint32_t(settings.totalBitrateKbps));
    audioBitrate = split.audio;
    videoBitrate = split.video;
    frameRate = settings.frameRate;
    sampleRate = settings.sampleRate;
    channels = 2;
    captureRect = monitor;
    FrameSize size = ChooseFrameSize(settings.frameSizeCx, settings.frameSizeCy, monitor.Width(),
                                     monitor.Height());
    width = size.width;
    height = size.height;
    pushLive = 1;
    recordLocal = record ? 1 : 0;
}

namespace {
// The fixed texts of the refusals that have one.
const char* RefusalText(StartRefusal cause) {
    switch (cause) {
        case StartRefusal::SaveFolderEmpty:
            return "本地录像保存路径为空，请至设置界面设置";
        case StartRefusal::SaveFolderInvalid:
            return "本地录像保存路径设置有误，请至设置界面选择";
        case StartRefusal::ServerConnection:
            return "连接推流服务器失败，请和管理员确认服务正常后重试！";
        case StartRefusal::HardwareEncoder:
            return "本机当前环境不支持硬件编码，请在配置界面关闭硬件编码选项！";
        // Refusals over the address and the certificate end here as well, so an empty errorText
        // does not mean success; `refusal` tells the cause.
        default:
            return "";
    }
}

// What the log says of a refusal, in the developer's words rather than the window's.
const char* RefusalReason(StartRefusal cause) {
    switch (cause) {
        case StartRefusal::None:
            return "";
        case StartRefusal::SaveFolderEmpty:
            return "the save folder is empty";
        case StartRefusal::SaveFolderInvalid:
            return "the save folder cannot be created";
        case StartRefusal::ServerConnection:
            return "cannot connect to the RTMP server";
        case StartRefusal::ServerCertificate:
            return "the RTMP server's certificate was refused";
        case StartRefusal::RtmpUrl:
            return "the RTMP address is not usable";
        case StartRefusal::FrameSize:
            return "the frame size cannot be encoded";
        case StartRefusal::HardwareEncoder:
            return "the hardware video encoder did not open";
        case StartRefusal::SoftwareEncoder:
            return "the software video encoder did not open";
    }
    return "";
}
}  // namespace

// Returns 0 so that PrepareBroadcast can return the call itself. The cause and text are stored
// before SetState posts its message, so that whoever reacts to Stopped finds them filled in.
int CLiveContext::FailPrepare(StartRefusal cause, const std::string& detail) {
    refusal = cause;
    errorText = RefusalText(cause);
    SetState(Stopped, std::string("start refused: ") + RefusalReason(cause) +
                          (detail.empty() ? "" : " (" + detail + ")"));
    return 0;
}

// The video rate is shown as OpenEncoders will cap it: a total of 30000 kbit/s leaves 29872000
// bit/s for video and is logged as 20971520.
void CLiveContext::LogEncoderSettings() const {
    LogInfo(
        "encoders: %s H.264 %dx%d at %d frames/s, %d bit/s; %s AAC %d Hz, %d channels, "
        "%d bit/s",
        g_bUseHardwareCodec ? "hardware" : "software (x264)", width, height, frameRate,
        std::min(videoBitrate, kMaxVideoBitrate), g_bUseHardwareCodec ? "hardware" : "software",
        sampleRate, channels, audioBitrate);
}

// Goes from cheap checks to costly steps: folder, size and address first, then the connect, the
// encoders, and the recorder last, so that a refused start has no recording running. It does not
// look at the current state, so it must not be called during a broadcast. Returns 1 only with the
// state at Ready.
int CLiveContext::PrepareBroadcast() {
    lastVideoHeaderTime = 0;
    lastAudioHeaderTime = 0;
    refusal = StartRefusal::None;
    errorText.clear();
    refusedCertificate.clear();
    // A broadcast's first publish session starts with its headers, whatever the refresh timers
    // say; the publisher opens later sessions with copies of them.
    RequestSequenceHeaders();
    SetState(Configuring, std::string("start asked: ") + (pushLive == 1 ? "publish" : "") +
                              (pushLive == 1 && recordLocal ? " and " : "") +
                              (recordLocal ? "record" : ""));
    if (recordLocal) {
        // Trimmed in place because MakeRecordFilePath builds on the same member, now and at later
        // splits.
        saveFolder = Trim(saveFolder);
        if (saveFolder.empty()) {
            return FailPrepare(StartRefusal::SaveFolderEmpty);
        }
        if (!DirectoryExists(saveFolder) && !CreateSaveFolder(saveFolder)) {
            return FailPrepare(StartRefusal::SaveFolderInvalid, saveFolder);
        }
    }
    // Checked here, before a connection or an encoder, so that it is not taken for a fault of
    // either; a size from Config.xml can be anything.
    if (!IsEncodableFrameSize({width, height})) {
        return FailPrepare(StartRefusal::FrameSize,
                           std::to_string(width) + "x" + std::to_string(height));
    }
    // The address comes from the user or the server; what librtmp would cut or misread is named,
    // not tried.
    if (pushLive == 1 && FindRtmpUrlProblem(rtmpUrl) != RtmpUrlProblem::None) {
        return FailPrepare(StartRefusal::RtmpUrl);
    }
    if (recordLocal) {
        // Taken before the connect, which can last seconds, so the file name carries the time the
        // start was asked for.
        recordFilePath = MakeRecordFilePath();
    }
    // The unsigned comparison also catches a negative rate: -1 becomes 4294967295 and is set to
    // 128000.
    if (uint32_t(audioBitrate) > uint32_t(kMaxAudioBitrate)) {
        audioBitrate = kMaxAudioBitrate;
    }
    // Also ends a connection left from an earlier start, such as one whose encoders then failed to
    // open.
    publisher->CloseConnection();
    if (pushLive == 1) {
        HideRtmpUrlSecretsInLog(rtmpUrl);
        LogInfo("connecting to %s", MaskRtmpUrl(rtmpUrl).c_str());
        if (!publisher->OpenConnection(rtmpUrl)) {
            // A non-empty account of the certificate is what tells a TLS refusal from a server out
            // of reach.
            refusedCertificate = publisher->RefusedCertificate();
            return FailPrepare(refusedCertificate.empty() ? StartRefusal::ServerConnection
                                                          : StartRefusal::ServerCertificate,
                               publisher->ConnectFailure());
        }
    }
    LogEncoderSettings();
    if (!OpenEncoders()) {
        return FailPrepare(g_bUseHardwareCodec ? StartRefusal::HardwareEncoder
                                               : StartRefusal::SoftwareEncoder);
    }
    if (recordLocal) {
        // This has to follow OpenEncoders, which fills both records with the rates and codec
        // headers; the records, window and file name are all given before Start.
        mp4Writer->SetStreamParams(&audioParams, &videoParams);
        mp4Writer->SetNotifyTarget(notifyWnd);
        mp4Writer->SetFileName(recordFilePath);
        mp4Writer->Start();
        // The file takes a free name beside the one asked for when that one exists.
        recordFilePath = mp4Writer->CurrentFile();
        LogInfo("recording to %s", recordFilePath.c_str());
    }
    SetState(Ready, "encoders and outputs open");
    return 1;
}

bool CLiveContext::OpenEncoders() {
    // Takes both locks together without risk of deadlock and keeps the producers out until both
    // encoders are set up.
    std::scoped_lock lock(videoEncoderLock, audioEncoderLock);
    videoEncoder = makeVideoEncoder(g_bUseHardwareCodec);
    // A fresh record, so that no header, input pointer or key picture request of the last
    // broadcast carries over.
    videoParams = CodecParams{};
    videoParams.bitrate = int32_t(std::min(uint32_t(videoBitrate), uint32_t(kMaxVideoBitrate)));
    videoParams.width = width;
    videoParams.height = height;
    videoParams.frameRate = frameRate;
    videoParams.callback = &CLiveContext::OnEncoded;
    // No encoder made and a negative result of opening count alike. The reset then leaves
    // EncodeVideo nothing to call.
    if (!videoEncoder || videoEncoder->OpenWithRateControl(&videoParams, 3, 1) < 0) {
        videoEncoder.reset();
        return false;
    }
    uint8_t* sps = nullptr;
    uint8_t* pps = nullptr;
    int spsLength = 0;
    int ppsLength = 0;
    videoEncoder->GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength);
    // The signs are tested before the casts, since a negative length would turn into a huge size.
    // Headers that do not fit are left out without refusing the start.
    if (sps && pps && spsLength >= 0 && ppsLength >= 0 &&
        size_t(spsLength) + size_t(ppsLength) <= sizeof(videoParams.videoConfig)) {
        // PPS comes first, then SPS, with no separator: 6 and 24 bytes fill 0 to 5 and 6 to 29,
        // length 30. Code reading videoConfig depends on this order.
        std::copy(pps, pps + ppsLength, videoParams.videoConfig);
        std::copy(sps, sps + spsLength, videoParams.videoConfig + ppsLength);
        videoParams.videoConfigLength = spsLength + ppsLength;
    }

    audioEncoder = makeAudioEncoder(g_bUseHardwareCodec);
    audioParams = CodecParams{};
    audioParams.bitrate = audioBitrate;
    audioParams.channels = channels;
    audioParams.sampleRate = sampleRate;
    audioParams.callback = &CLiveContext::OnEncoded;
    // Unlike video, a missing audio encoder does not refuse the start: the broadcast runs without
    // sound and EncodeAudio returns 0.
    if (audioEncoder) {
        audioEncoder->Open(&audioParams);
        uint8_t* config = nullptr;
        int configLength = 0;
        audioEncoder->GetAudioConfig(&config, &configLength);
        if (config && configLength > 0) {
            std::copy(config, config + std::min<int>(configLength, sizeof(audioParams.audioConfig)),
                      audioParams.audioConfig);
        }
    }
    return true;
}

int CLiveContext::BeginBroadcast() {
    if (state != Ready) {
        return 0;
    }
    // 28800000 ms are 8 hours; the count starts afresh with each broadcast.
    nextSplitTime = kSplitIntervalMs;
    // Set before the send thread starts, so that thread never finds the state still at Ready. The
    // thread is started for a recording without publishing too.
    SetState(pushLive ? Preparing : Recording,
             pushLive ? "broadcast begun; the first packet goes out next" : "recording begun");
    sendStartTime = TimeGetTime();
    publisher->StartSendThread();
    return 1;
}

int CLiveContext::StopBroadcast() {
    // A second stop, or one without a broadcast, ends here and returns 0.
    if (!IsActiveState(state)) {
        return 0;
    }
    SetState(Saving, "stop asked");
    // The units the encoders still hold reach both outputs: the state accepts them.
    CloseEncoders();
    // The file is finished only after the encoders are closed, as their last units go into the
    // writer's queue.
    if (recordLocal && mp4Writer->IsRunning()) {
        mp4Writer->Shutdown();
        mp4Writer->ClearQueues();
    }
    // Waits 2 seconds at most; what is still queued after that is dropped by FreeQueuedPackets
    // below.
    publisher->DrainSendThread(kSendDrainLimit);
    SetState(Stopping, "saved what the encoders and queues held");
    FreeQueuedPackets();
    LogBroadcastTotals();
    SetState(Stopped, "broadcast ended");
    return 1;
}

void CLiveContext::LogBroadcastTotals() const {
    if (pushLive == 1) {
        const PublisherStats sent = publisher->Stats();
        LogInfo(
            "published: %llu bytes sent, %u reconnects, %llu units dropped (all broadcasts "
            "of this run)",
            (unsigned long long)sent.bytesSent, sent.reconnects,
            (unsigned long long)sent.blocksDropped);
    }
    if (recordLocal) {
        // The recorder's error is read as an errno value; 0 leaves the last two texts of the line
        // empty.
        const RecordStats recorded = mp4Writer->Stats();
        LogInfo("recorded: %.2f s of media, %llu pictures, %llu bytes in %s%s%s",
                double(recorded.mediaMs) / 1000.0, (unsigned long long)recorded.pictures,
                (unsigned long long)recorded.bytes, mp4Writer->CurrentFile().c_str(),
                recorded.error != 0 ? "; stopped early: " : "",
                recorded.error != 0 ? std::strerror(recorded.error) : "");
    }
}

// Takes no lock, so it gets through while PrepareBroadcast blocks in the connect on another
// thread. StartBroadcastUnless calls it again and again, so repeats must do no harm.
void CLiveContext::StopConnecting() {
    publisher->StopConnecting();
}

void CLiveContext::CloseEncoders() {
    {
        std::lock_guard lock(videoEncoderLock);
        if (videoEncoder) {
            // The encoder gives up its held units during Close, with the lock taken. The pointer
            // is reset only afterwards, because QueueVideoHeadersIfDue may still ask it for
            // headers.
            videoEncoder->Close(&videoParams);
            videoEncoder.reset();
        }
    }
    std::lock_guard lock(audioEncoderLock);
    if (audioEncoder) {
        audioEncoder->Close(&audioParams);
        audioEncoder.reset();
    }
}

// May wait for a picture being encoded. Not for use in the unit callbacks: the lock may be held
// around them and is not recursive.
bool CLiveContext::HasVideoEncoder() {
    std::lock_guard lock(videoEncoderLock);
    return videoEncoder != nullptr;
}

bool CLiveContext::HasAudioEncoder() {
    std::lock_guard lock(audioEncoderLock);
    return audioEncoder != nullptr;
}

// Makes the day's folder as well as the name, so a split after midnight lands in the new day's
// folder. At 14:07:09 the file is ZR140709.mp4; without a local time the folder is 0-00-00 and the
// file ZR-01-01-01.mp4.
std::string CLiveContext::MakeRecordFilePath() {
    std::tm now{};
    bool haveTime = GetLocalTime(now);
    std::string dayFolder = haveTime ? Format("%s/%d-%.2d-%.2d", saveFolder.c_str(),
                                              now.tm_year + 1900, now.tm_mon + 1, now.tm_mday)
                                     : Format("%s/%d-%.2d-%.2d", saveFolder.c_str(), 0, 0, 0);
    if (!DirectoryExists(dayFolder)) {
        CreateDirectoryOneLevel(dayFolder);
    }
    int hour = haveTime ? now.tm_hour : -1;
    int minute = haveTime ? now.tm_min : -1;
    int second = haveTime ? now.tm_sec : -1;
    return Format("%s/ZR%.2d%.2d%.2d%s", dayFolder.c_str(), hour, minute, second, ".mp4");
}

void CLiveContext::OnEncoded(int kind, void*, int, int, EncodedUnit* unit) {
    // The user data is ignored in favour of the global pointer; with no live context the unit is
    // dropped.
    CLiveContext* context = g_pLiveContext;
    if (!context || !unit) {
        return;
    }
    if (kind == kEncodedAudio) {
        context->OnAudioEncoded(unit);
    } else if (kind == kEncodedVideo) {
        context->OnVideoEncoded(unit);
    }
}

int CLiveContext::OnVideoEncoded(const EncodedUnit* unit) {
    if (!AcceptsUnits(state)) {
        return -1;
    }
    const bool key = unit->frameType == kKeyFrame;
    if (recordLocal) {
        // Splits wait for a key picture, since a file can only be decoded from one. The split is
        // asked for before that picture is queued, so that it can open the new file.
        if (key && unit->pts >= nextSplitTime) {
            mp4Writer->RequestSplit(MakeRecordFilePath());
            // Counted from the planned time, not the picture's, so delays do not add up: a split
            // at 28800400 still puts the next at 57600000.
            nextSplitTime += kSplitIntervalMs;
        }
        mp4Writer->EnqueueVideo(unit);
    }
    if (pushLive == 1) {
        // Headers must be queued ahead of the key picture that needs them. The picture follows
        // without its first headerLength bytes; with pts 40 and dts -40 it carries time 4294967256
        // and offset 80.
        QueueVideoHeadersIfDue(key);
        // The first pictures' dts is below 0 (the encoder's reordering delay): it goes on
        // unclamped, wrapped, and the publisher counts the first session's time from there.
        publisher->QueueAvcNalu(unit->data + unit->headerLength, unit->size - unit->headerLength,
                                key, uint32_t(unit->dts), uint32_t(unit->pts - unit->dts));
    }
    return 0;
}

void CLiveContext::QueueVideoHeadersIfDue(bool key) {
    // A picture that is not a key picture returns with the flag untouched, so a request waits for
    // the next key picture. Otherwise headers are repeated once more than 5 minutes have passed.
    if (!key || !(videoHeaderDue || TimeGetTime() - lastVideoHeaderTime > kHeaderRefreshMs)) {
        return;
    }
    // Cleared before the headers are fetched, so a request arriving meanwhile is kept for the next
    // key picture.
    videoHeaderDue = false;
    // Read without taking videoEncoderLock: units can arrive from within Encode or Close, whose
    // caller already holds it, and locking again would deadlock.
    if (!videoEncoder) {
        return;
    }
    uint8_t* sps = nullptr;
    uint8_t* pps = nullptr;
    int spsLength = 0;
    int ppsLength = 0;
    videoEncoder->GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength);
    if (sps && pps) {
        publisher->QueueAvcSequenceHeader(sps, spsLength, pps, ppsLength);
    }
    lastVideoHeaderTime = TimeGetTime();
}

int CLiveContext::OnAudioEncoded(const EncodedUnit* unit) {
    if (!AcceptsUnits(state)) {
        return -1;
    }
    if (recordLocal) {
        mp4Writer->EnqueueAudio(unit);
    }
    if (pushLive == 1) {
        // The header goes ahead of the frame. Sound has no reordering, so pts is the only time
        // passed on.
        QueueAudioHeaderIfDue();
        publisher->QueueAacFrame(unit->data, unit->size, uint32_t(unit->pts));
    }
    return 0;
}

void CLiveContext::QueueAudioHeaderIfDue() {
    // No wait for a key picture as with video: the header can go before any AAC frame.
    if (!(audioHeaderDue || TimeGetTime() - lastAudioHeaderTime > kHeaderRefreshMs)) {
        return;
    }
    audioHeaderDue = false;
    if (!audioEncoder) {
        return;
    }
    uint8_t* config = nullptr;
    int length = 0;
    audioEncoder->GetAudioConfig(&config, &length);
    if (config) {
        publisher->QueueAacSequenceHeader(config, length);
    }
    lastAudioHeaderTime = TimeGetTime();
}

void CLiveContext::FreeQueuedPackets() {
    publisher->FreeQueuedPackets();
}

int CLiveContext::EncodeVideo(const uint8_t* bgrx, int32_t pitch, uint32_t frameTime) {
    // Locked before the checks, so the encoder cannot be closed between the test and the Encode
    // call.
    std::lock_guard lock(videoEncoderLock);
    if (!IsActiveState(state) || !videoEncoder) {
        return 0;
    }
    // Both times start as the capture time; the encoder's reordering makes them differ in the
    // finished unit.
    videoParams.videoPts = frameTime;
    videoParams.videoDts = frameTime;
    // Read and cleared in one step, so a request is neither lost nor served twice. It is taken
    // after the checks above, so one made while nothing can be encoded stays pending.
    videoParams.keyPictureWanted = keyPictureDue.exchange(false);
    videoParams.inputData = bgrx;
    videoParams.inputPitch = pitch;
    return videoEncoder->Encode(&videoParams);
}

int CLiveContext::EncodeAudio(const uint8_t* pcm, int length, uint32_t timestamp) {
    // A lock of its own, so sound need not wait for a slow picture.
    std::lock_guard lock(audioEncoderLock);
    if (!IsActiveState(state) || !audioEncoder) {
        return 0;
    }
    audioParams.inputData = pcm;
    audioParams.inputLength = length;
    audioParams.audioTimestamp = timestamp;
    return audioEncoder->Encode(&audioParams);
}
