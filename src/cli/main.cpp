// zarnith-rec: one broadcast from the terminal, started and stopped as the main window does it.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/app_config.h"
#include "app/broadcast_settings.h"
#include "app/lang_strings.h"
#include "app/server_settings.h"
#include "audio/audio_mixer.h"
#include "capture/portal_layer.h"
#include "capture/screen_backend.h"
#include "cli/console_messages.h"
#include "cli/recorder_options.h"
#include "live/broadcast_control.h"
#include "live/live_context.h"
#include "live/server_config.h"
#include "live/standard_outputs.h"
#include "live/video_capture_thread.h"
#include "platform/clock.h"
#include "platform/monitors.h"

namespace {
std::atomic<bool> g_stopRequested{false};

void RequestStop(int) {
    g_stopRequested = true;
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

const char* StateName(int state) {
    static const char* const names[] = {
        "Stopped", "Recording",    "Streaming",       "Preparing", "Configuring",
        "Ready",   "Reconnecting", "ReconnectFailed", "Stopping",  "Saving"};
    return state >= 0 && state <= Saving ? names[state] : "?";
}

struct Progress {
    uint32_t elapsedMs = 0;
    int lastState = -1;
    int recordError = 0;
};

// Exit statuses.
constexpr int kExitStartFailed = 1;
constexpr int kExitSomethingLost = 3;

void PrintDeviceNotice() {
    const std::optional<DeviceNotice> notice =
        g_pAudioMixer != nullptr ? g_pAudioMixer->TakeDeviceNotice() : std::nullopt;
    if (notice) {
        std::fprintf(stderr, "zarnith-rec: %s\n",
                     DeviceNoticeText(notice->isCapture, notice->back, notice->name).c_str());
    }
}

// Prints state changes, sound devices that come and go, and the end of a recording; the capture
// loop's once-a-second posts carry the elapsed time.
void DrainMessages(CConsoleMessages& messages, Progress& progress, const CLiveContext& context) {
    Message m;
    while (messages.Take(m)) {
        if (m.id == WM_RECORD_FAILED) {
            progress.recordError = int(m.wParam);
            std::fprintf(stderr,
                         "zarnith-rec: recording stopped: writing %s failed: %s; the file keeps "
                         "what was written before, publishing goes on\n",
                         context.RecordingFile().c_str(), std::strerror(progress.recordError));
            continue;
        }
        if (m.id == WM_AUDIO_DEVICE) {
            PrintDeviceNotice();
            continue;
        }
        if (m.id == WM_SCREEN_ENDED) {
            std::fprintf(stderr, "zarnith-rec: %s\n",
                         LoadLangString(kScreenShareEndedEntry).c_str());
            continue;
        }
        if (m.id != WM_LIVE_STATE) {
            continue;
        }
        if (m.lParam != 0) {
            progress.elapsedMs = uint32_t(m.lParam);
        } else if (int(m.wParam) != progress.lastState) {
            progress.lastState = int(m.wParam);
            std::printf("state: %s\n", StateName(progress.lastState));
        }
    }
    std::fflush(stdout);
}

void PrintProgress(const Progress& progress, const CVideoCaptureThread& capture,
                   const CLiveContext& context) {
    PublisherStats stats = context.PublishingStats();
    std::printf("elapsed %s  pictures %llu  sent %llu bytes  reconnects %u\n",
                FormatElapsedTime(progress.elapsedMs).c_str(),
                (unsigned long long)capture.PicturesCaptured(), (unsigned long long)stats.bytesSent,
                stats.reconnects);
    std::fflush(stdout);
}

BroadcastSettings SettingsFrom(const CAppConfig& config, const RecorderOptions& options) {
    BroadcastSettings settings = BroadcastSettingsFrom(config);
    settings.saveFolder = options.recordFolder.value_or("");
    settings.totalBitrateKbps = options.bitrateKbps.value_or(config.Bitrate);
    settings.frameSizeCx = options.width.value_or(config.FrameSizeCX);
    settings.frameSizeCy = options.height.value_or(config.FrameSizeCY);
    return settings;
}

// Until a signal, or until the recording holds the seconds asked for, counted from its first
// picture.
void RunUntilStopped(const RecorderOptions& options, CConsoleMessages& messages,
                     const CVideoCaptureThread& capture, const CLiveContext& context,
                     Progress& progress) {
    const uint64_t picturesBefore = capture.PicturesCaptured();
    int64_t firstPicture = 0;
    int64_t nextReport = GetClockMs() + 1000;
    while (!g_stopRequested) {
        DrainMessages(messages, progress, context);
        int64_t now = GetClockMs();
        if (firstPicture == 0 && capture.PicturesCaptured() > picturesBefore) {
            firstPicture = now;
        }
        if (options.seconds && firstPicture != 0 &&
            now - firstPicture >= int64_t(*options.seconds) * 1000) {
            break;
        }
        if (now >= nextReport) {
            PrintProgress(progress, capture, context);
            nextReport += 1000;
        }
        Sleep(5);
    }
}

// One line with what the broadcast left behind.
void PrintSummary(const CLiveContext& context, bool recording, bool publishing) {
    const PublisherStats sent = context.PublishingStats();
    const RecordStats recorded = context.RecordingStats();
    std::printf("summary: recorded %.2f s of media, %llu pictures",
                recording ? double(recorded.mediaMs) / 1000.0 : 0.0,
                recording ? (unsigned long long)recorded.pictures : 0ull);
    if (recording) {
        std::printf(" in %s", context.RecordingFile().c_str());
    }
    std::printf("; sent %llu bytes, %u reconnects, %llu units dropped\n",
                publishing ? (unsigned long long)sent.bytesSent : 0ull,
                publishing ? sent.reconnects : 0u,
                publishing ? (unsigned long long)sent.blocksDropped : 0ull);
    std::fflush(stdout);
}

// Start blocks this thread while it connects to the RTMP server; a stop asked for meanwhile
// gives the connect up from another thread, and the start fails as for a server out of reach.
bool StartUnlessStopped(CLiveContext& context, CVideoCaptureThread& capture) {
    std::jthread watcher([&context](std::stop_token startReturned) {
        while (!startReturned.stop_requested()) {
            if (g_stopRequested) {
                context.StopConnecting();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    return StartBroadcast(context, capture);
}

// Runs a started broadcast to its end and saves it; the exit status says whether all of it
// arrived.
int RunBroadcast(const RecorderOptions& options, CConsoleMessages& messages,
                 CVideoCaptureThread& capture, CLiveContext& context) {
    const bool recording = options.recordFolder.has_value();
    const bool publishing = context.pushLive == 1;
    if (recording) {
        std::printf("recording: %s\n", context.recordFilePath.c_str());
    }
    Progress progress;
    RunUntilStopped(options, messages, capture, context, progress);
    const int32_t endState = context.state;
    StopAndSave(context, capture);
    DrainMessages(messages, progress, context);
    PrintSummary(context, recording, publishing);

    bool lost = false;
    if (publishing && (endState == ReconnectFailed || endState == Reconnecting)) {
        std::fprintf(stderr, "zarnith-rec: publishing to %s had failed when the broadcast ended\n",
                     context.rtmpUrl.c_str());
        lost = true;
    }
    const uint64_t pictures =
        recording ? context.RecordingStats().pictures : capture.PicturesCaptured();
    if (recording && context.RecordingStats().error != 0) {
        lost = true;
    } else if (pictures == 0) {
        std::fprintf(stderr, "zarnith-rec: no picture was %s\n",
                     recording ? "recorded" : "captured");
        lost = true;
    }
    return lost ? kExitSomethingLost : 0;
}

// The screen to capture: the X display's monitors, or the one the portal shares.
struct ScreenSource {
    std::vector<Rect> monitors;
    std::shared_ptr<CPortalCapture> portal;
    PortalRefusal refusal = PortalRefusal::None;
};

ScreenSource OpenScreen(ScreenBackend backend) {
    ScreenSource screen;
    if (backend == ScreenBackend::X11) {
        screen.monitors = EnumerateMonitors();
        return screen;
    }
    // No window of ours to put the dialog on top of.
    screen.portal = CPortalCapture::Open("", screen.refusal);
    if (!screen.portal) {
        std::printf("%s\n", ScreenShareRefusalMessage(screen.refusal).c_str());
        return screen;
    }
    if (!screen.portal->CursorEmbedded()) {
        std::fprintf(stderr, "zarnith-rec: %s\n",
                     LoadLangString(kScreenShareNoPointerEntry).c_str());
    }
    // The stream's size stands for the monitor's.
    screen.monitors.push_back({0, 0, screen.portal->Width(), screen.portal->Height()});
    return screen;
}

int Record(const RecorderOptions& options) {
    CAppConfig config;
    g_bUseHardwareCodec = options.hardware.value_or(config.UseIpp);

    // Before the mixer, whose sources tell it about their devices until they are released.
    CConsoleMessages messages;
    CAudioMixer mixer(config.SampleRate);
    g_pAudioMixer = &mixer;
    mixer.SetNoticeTarget(&messages);
    mixer.ClearCaptureList();
    mixer.ClearRenderList();
    mixer.EnumerateEndpoints();
    SelectDevices(config.MicAudioDevice, config.SpkAudioDevice);
    mixer.SetMicGain(config.MicGain);
    mixer.SetSpeakerGain(config.SpkGain);

    CLiveContext context(&messages, MakeStandardOutputs());
    g_pLiveContext = &context;
    ScreenSource screen = OpenScreen(options.capture.value_or(SessionScreenBackend()));
    CVideoCaptureThread capture(screen.portal ? MakePortalLayerMaker(screen.portal)
                                              : MakeScreenLayerMaker());

    int status = screen.refusal == PortalRefusal::None ? 0 : kExitStartFailed;
    if (options.fromServer && !FetchServerConfig(LoadServerEndpoints().configUrl, context)) {
        std::printf("%s\n", "未获取服务器认证，请检查网络链接服务器后重试！");
        status = kExitStartFailed;
    } else if (options.fromServer) {
        std::printf("id: %s\n", context.displayId.c_str());
    } else {
        context.rtmpUrl = options.rtmpUrl.value_or("");
    }

    const std::vector<Rect>& monitors = screen.monitors;
    if (status == 0 && monitors.empty()) {
        std::fprintf(stderr, "zarnith-rec: no display to capture (is DISPLAY set?)\n");
        status = kExitStartFailed;
    }
    if (status == 0) {
        context.ApplyBroadcastSettings(SettingsFrom(config, options), monitors.front(),
                                       options.recordFolder.has_value());
        context.pushLive = options.rtmpUrl || options.fromServer ? 1 : 0;
        if (StartUnlessStopped(context, capture)) {
            status = RunBroadcast(options, messages, capture, context);
        } else {
            std::printf("%s\n", StartRefusalMessage(context).c_str());
            status = kExitStartFailed;
        }
    }
    capture.Shutdown();
    mixer.ReleaseSources();
    g_pLiveContext = nullptr;
    g_pAudioMixer = nullptr;
    return status;
}
}  // namespace

int main(int argc, char** argv) {
    ParsedOptions parsed = ParseRecorderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "zarnith-rec: %s\n\n%s", parsed.error.c_str(), RecorderUsage());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(RecorderUsage(), stdout);
        return 0;
    }
    InstallStopHandlers();
    // The program keeps no log: FFmpeg's notes on closing an encoder are not for the user.
    av_log_set_level(AV_LOG_QUIET);
    return Record(parsed.options);
}
