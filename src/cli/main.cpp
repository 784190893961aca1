// zarnith-rec: one broadcast from the terminal, started and stopped as the main window does it.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/app_config.h"
#include "app/broadcast_settings.h"
#include "app/lang_strings.h"
#include "app/server_settings.h"
#include "audio/audio_mixer.h"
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
};

// Prints state changes; the capture loop's once-a-second posts carry the elapsed time.
void DrainMessages(CConsoleMessages& messages, Progress& progress) {
    Message m;
    while (messages.Take(m)) {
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

void RunUntilStopped(const RecorderOptions& options, CConsoleMessages& messages,
                     const CVideoCaptureThread& capture, const CLiveContext& context) {
    Progress progress;
    int64_t begin = GetClockMs();
    int64_t nextReport = begin + 1000;
    while (!g_stopRequested) {
        DrainMessages(messages, progress);
        int64_t now = GetClockMs();
        if (options.seconds && now - begin >= int64_t(*options.seconds) * 1000) {
            break;
        }
        if (now >= nextReport) {
            PrintProgress(progress, capture, context);
            nextReport += 1000;
        }
        Sleep(20);
    }
    DrainMessages(messages, progress);
}

int Record(const RecorderOptions& options) {
    CAppConfig config;
    g_bUseHardwareCodec = options.hardware.value_or(config.UseIpp);

    CAudioMixer mixer(config.SampleRate);
    g_pAudioMixer = &mixer;
    mixer.ClearCaptureList();
    mixer.ClearRenderList();
    mixer.EnumerateEndpoints();
    SelectDevices(config.MicAudioDevice, config.SpkAudioDevice);
    mixer.SetMicGain(config.MicGain);
    mixer.SetSpeakerGain(config.SpkGain);

    CConsoleMessages messages;
    CLiveContext context(&messages, MakeStandardOutputs());
    g_pLiveContext = &context;
    CVideoCaptureThread capture(MakeScreenLayerMaker());

    int status = 0;
    if (options.fromServer && !FetchServerConfig(LoadServerEndpoints().configUrl, context)) {
        std::printf("%s\n", "未获取服务器认证，请检查网络链接服务器后重试！");
        status = 1;
    } else if (options.fromServer) {
        std::printf("id: %s\n", context.displayId.c_str());
    } else {
        context.rtmpUrl = options.rtmpUrl.value_or("");
    }

    std::vector<Rect> monitors = EnumerateMonitors();
    if (status == 0 && monitors.empty()) {
        std::fprintf(stderr, "zarnith-rec: no display to capture (is DISPLAY set?)\n");
        status = 1;
    }
    if (status == 0) {
        context.ApplyBroadcastSettings(SettingsFrom(config, options), monitors.front(),
                                       options.recordFolder.has_value());
        context.pushLive = options.rtmpUrl || options.fromServer ? 1 : 0;
        if (StartBroadcast(context, capture)) {
            if (options.recordFolder) {
                std::printf("recording: %s\n", context.recordFilePath.c_str());
            }
            RunUntilStopped(options, messages, capture, context);
            DetachProducers(capture);
            context.StopBroadcast();
            Progress last;
            DrainMessages(messages, last);
        } else {
            std::printf("%s%s\n", LoadLangString(26).c_str(), context.errorText.c_str());
            status = 1;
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
