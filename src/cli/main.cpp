// zarnith-rec: one broadcast from the terminal, started and stopped as the main window does it.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/broadcast_settings.h"
#include "app/lang_strings.h"
#include "app/server_settings.h"
#include "audio/audio_mixer.h"
#include "build_settings.h"
#include "capture/portal_layer.h"
#include "capture/screen_backend.h"
#include "cli/console_messages.h"
#include "cli/recorder_options.h"
#include "cli/terminal_texts.h"
#include "live/broadcast_control.h"
#include "live/live_context.h"
#include "live/server_config.h"
#include "live/standard_outputs.h"
#include "live/startup_facts.h"
#include "live/video_capture_thread.h"
#include "output/rtmp_url.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/monitors.h"

namespace {
// Runs one recording or publishing session from the command line. main parses the arguments and
// installs the signal handlers; Record then builds the mixer, the live context and the capture
// thread, starts them and hands over to RunBroadcast, which polls until a stop, saves, and turns
// what was lost into the exit status. News of the broadcast arrives as messages in
// CConsoleMessages, which DrainMessages prints. This flag links the signal handler to those steps:
// the start's stop check, the retry with software encoders and the polling loop all read it.
std::atomic<bool> g_stopRequested{false};

// Runs in signal context, where printing, locking or allocating is not allowed, so it does nothing
// but store to the atomic.
void RequestStop(int) {
    g_stopRequested = true;
}

// The handlers stay installed, so a second Ctrl+C during the save just sets the flag again instead
// of killing the process. The zeroed struct leaves out SA_RESTART, so a blocking system call may
// return early with EINTR when a signal lands.
void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// What DrainMessages has learned so far, kept between its calls so that PrintProgress can show the
// latest elapsed time and a repeated state is not printed twice.
struct Progress {
    uint32_t elapsedMs = 0;
    // -1 stands for no state seen yet.
    int lastState = -1;
    int recordError = 0;
};

// Errors and notices go to stderr, which leaves stdout to the state, progress and summary lines.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "zarnith-rec: %s\n", message.c_str());
}

// Exit statuses.
constexpr int kExitStartFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitSomethingLost = 3;

// The message carries no device details; the notice itself is fetched from the mixer here. With no
// mixer or no notice waiting, nothing is printed.
void PrintDeviceNotice() {
    const std::optional<DeviceNotice> notice =
        g_pAudioMixer != nullptr ? g_pAudioMixer->TakeDeviceNotice() : std::nullopt;
    if (notice) {
        PrintError(DeviceNoticeText(notice->isCapture, notice->back, notice->name));
    }
}

// Prints state changes, sound devices that come and go, and the end of a recording; the capture
// loop's once-a-second posts carry the elapsed time.
void DrainMessages(CConsoleMessages& messages, Progress& progress, const CLiveContext& context) {
    Message m;
    while (messages.Take(m)) {
        if (m.id == WM_RECORD_FAILED) {
            // wParam holds an errno value, which strerror turns into the reason.
            progress.recordError = int(m.wParam);
            PrintError(FormatLangString(kRecordFailedEntry, {context.RecordingFile(),
                                                             std::strerror(progress.recordError)}));
            continue;
        }
        if (m.id == WM_AUDIO_DEVICE) {
            PrintDeviceNotice();
            continue;
        }
        if (m.id == WM_SCREEN_ENDED) {
            PrintError(LoadLangString(kScreenShareEndedEntry));
            continue;
        }
        if (m.id != WM_LIVE_STATE) {
            continue;
        }
        // One message id serves two purposes: a non-zero lParam is the elapsed time in
        // milliseconds, and zero means that wParam holds a state. With lastState 1, wParam 2 and
        // lParam 0 print the new state once, while lParam 5000 only updates elapsedMs.
        if (m.lParam != 0) {
            progress.elapsedMs = uint32_t(m.lParam);
        } else if (int(m.wParam) != progress.lastState) {
            progress.lastState = int(m.wParam);
            std::printf("state: %s\n", LiveStateName(progress.lastState));
        }
    }
    // stdout is fully buffered when it goes to a pipe or a file, so without the flush a reader
    // there would see the lines late.
    std::fflush(stdout);
}

// The elapsed time is the one last delivered by a message, while the picture and byte counts are
// read at this moment, so the time can trail the counts slightly.
void PrintProgress(const Progress& progress, const CVideoCaptureThread& capture,
                   const CLiveContext& context) {
    PublisherStats stats = context.PublishingStats();
    std::printf("elapsed %s  pictures %llu  sent %llu bytes  reconnects %u\n",
                FormatElapsedTime(progress.elapsedMs).c_str(),
                (unsigned long long)capture.PicturesCaptured(), (unsigned long long)stats.bytesSent,
                stats.reconnects);
    std::fflush(stdout);
}

// Starts from the configuration and lays the command line's values over it.
BroadcastSettings SettingsFrom(const CAppConfig& config, const RecorderOptions& options) {
    BroadcastSettings settings = BroadcastSettingsFrom(config);
    // The folder comes from --record alone; without that option it is empty, whatever the
    // configuration holds.
    settings.saveFolder = options.recordFolder.value_or("");
    settings.totalBitrateKbps = options.bitrateKbps.value_or(config.Bitrate);
    // ParseSize sets width and height together, so a size never mixes one side from the option
    // with the other from the configuration.
    settings.frameSizeCx = options.width.value_or(config.FrameSizeCX);
    settings.frameSizeCy = options.height.value_or(config.FrameSizeCY);
    return settings;
}

// Until a signal, or until the recording holds the seconds asked for, counted from its first
// picture.
void RunUntilStopped(const RecorderOptions& options, CConsoleMessages& messages,
                     const CVideoCaptureThread& capture, const CLiveContext& context,
                     Progress& progress) {
    // The count at entry is the baseline: the clock for --seconds starts at the first pass that
    // sees a higher one, so time spent waiting for a picture is not charged to the recording.
    const uint64_t picturesBefore = capture.PicturesCaptured();
    int64_t firstPicture = 0;
    int64_t nextReport = GetClockMs() + 1000;
    while (!g_stopRequested) {
        DrainMessages(messages, progress, context);
        int64_t now = GetClockMs();
        if (firstPicture == 0 && capture.PicturesCaptured() > picturesBefore) {
            firstPicture = now;
        }
        // The cast comes before the multiplication because the longest accepted time, 31,622,400
        // s, is 31,622,400,000 ms and would overflow an int. With --seconds 10 and a first picture
        // noticed at 5000, the loop ends on the first pass at or after 15000.
        if (options.seconds && firstPicture != 0 &&
            now - firstPicture >= int64_t(*options.seconds) * 1000) {
            break;
        }
        if (now >= nextReport) {
            PrintProgress(progress, capture, context);
            // Adding to the planned time rather than to now keeps the reports from drifting: a
            // report due at 6000 and printed at 6030 is followed by one due at 7000, not 7030.
            nextReport += 1000;
        }
        // The signal handler can only set a flag, so the loop looks at it 20 times a second.
        Sleep(50);
    }
}

// One line with what the broadcast left behind.
void PrintSummary(const CLiveContext& context, bool recording, bool publishing) {
    // Both sets of statistics are read, but figures for a side that was not asked for are printed
    // as zero. A mediaMs of 12340 shows as 12.34 s.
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
    // Read before StopAndSave, so that the check below judges the state the broadcast was in when
    // it was told to stop, not the one that stopping leads to.
    const int32_t endState = context.state;
    StopAndSave(context, capture);
    // Picks up what was posted since the loop's last pass, including during the save, so that
    // those lines come before the summary.
    DrainMessages(messages, progress, context);
    PrintSummary(context, recording, publishing);

    bool lost = false;
    // Only the state at the end counts: a connection that dropped and came back earlier shows up
    // in the reconnect count but is not a loss.
    if (publishing && (endState == ReconnectFailed || endState == Reconnecting)) {
        PrintError(FormatLangString(kPublishingLostEntry, {MaskRtmpUrl(context.rtmpUrl)}));
        lost = true;
    }
    // A recording is judged by the pictures that reached it; a broadcast that only publishes has
    // no such count, so the captured pictures are used.
    const uint64_t pictures =
        recording ? context.RecordingStats().pictures : capture.PicturesCaptured();
    // A write error already explains an empty recording, so the message about nothing recorded is
    // left for the case without one.
    if (recording && context.RecordingStats().error != 0) {
        lost = true;
    } else if (pictures == 0) {
        const char* display = std::getenv("DISPLAY");
        // DISPLAY may be unset, and a string must not be built from a null pointer.
        PrintError(FormatLangString(kNothingRecordedEntry, {display != nullptr ? display : ""}));
        lost = true;
    }
    return lost ? kExitSomethingLost : 0;
}

// Serves the text of a refused start, which names the file the settings came from.
std::string ConfigFile() {
    return g_strAppDir + "/Config.xml";
}

// Both endpoint lists on standard output, each entry with its name and description.
int ListDevices() {
    EndpointList microphones;
    EndpointList speakers;
    // Both lists are fetched before anything is printed, so a failure leaves no half list on
    // stdout.
    if (EnumerateEndpoints(EndpointFlow::Capture, microphones) < 0 ||
        EnumerateEndpoints(EndpointFlow::Render, speakers) < 0) {
        PrintError(LoadLangString(kNoSoundServerEntry));
        return kExitStartFailed;
    }
    // The leading space belongs to the mark, so entries that are not the default end without
    // trailing blanks.
    const std::string defaultMark = " " + LoadLangString(kDefaultDeviceMarkEntry);
    for (const auto& [heading, list] : {std::pair{kMicrophonesHeadingEntry, &microphones},
                                        std::pair{kSpeakersHeadingEntry, &speakers}}) {
        std::printf("%s\n", LoadLangString(heading).c_str());
        for (const EndpointEntry& entry : *list) {
            const std::string mark = entry.isDefault ? defaultMark : "";
            std::printf("  %s  \"%s\"%s\n", entry.id.c_str(), entry.friendlyName.c_str(),
                        mark.c_str());
        }
    }
    return 0;
}

// The device the user named, as an id the mixer opens; empty with the message printed when
// there is none of that name.
std::optional<std::string> ChosenDevice(const std::optional<std::string>& named,
                                        const std::string& configured, const EndpointList& list,
                                        int missingEntry) {
    // The configured device is passed on without looking it up in the list; only a name given on
    // the command line has to exist.
    if (!named) {
        return configured;
    }
    if (const EndpointEntry* entry = FindEndpoint(list, *named)) {
        return entry->id;
    }
    PrintError(FormatLangString(missingEntry, {*named}));
    return std::nullopt;
}

// The monitor --monitor names; nothing, with the message printed, when the display has none or
// fewer.
std::optional<Rect> ChosenMonitor(const RecorderOptions& options) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one, before monitors are asked for, so the user
    // gets the message that fits.
    if (display == nullptr || *display == '\0') {
        PrintError(LoadLangString(kDisplayUnsetEntry));
        return std::nullopt;
    }
    const std::vector<Rect> monitors = EnumerateMonitors();
    if (monitors.empty()) {
        PrintError(FormatLangString(kDisplayUnopenedEntry, {display}));
        return std::nullopt;
    }
    // Parsing guarantees a number of at least 1, so the cast cannot wrap. Asking for monitor 3 of
    // two lists what there is, for example "1: 1920x1080+0+0, 2: 1280x1024+1920+0": size, then the
    // left and top position.
    if (size_t(options.monitor) > monitors.size()) {
        std::string list;
        for (size_t i = 0; i < monitors.size(); ++i) {
            const Rect& m = monitors[i];
            list += (i == 0 ? "" : ", ") + std::to_string(i + 1) + ": " +
                    std::to_string(m.Width()) + "x" + std::to_string(m.Height()) + "+" +
                    std::to_string(m.left) + "+" + std::to_string(m.top);
        }
        PrintError(FormatLangString(kNoSuchMonitorEntry,
                                    {std::to_string(options.monitor), display, list}));
        return std::nullopt;
    }
    // The option counts from 1, the vector from 0.
    return monitors[size_t(options.monitor) - 1];
}

// The screen to capture: a monitor of the X display, or the screen the portal shares.
struct ScreenSource {
    std::optional<Rect> monitor;
    std::shared_ptr<CPortalCapture> portal;
    PortalRefusal refusal = PortalRefusal::None;
};

// Nothing in `monitor`, with the message printed, when there is no screen to capture.
ScreenSource OpenScreen(const RecorderOptions& options) {
    ScreenSource screen;
    // An explicit --capture wins over the backend found for the session.
    if (options.capture.value_or(SessionScreenBackend()) == ScreenBackend::X11) {
        screen.monitor = ChosenMonitor(options);
        return screen;
    }
    // No window of ours to put the dialog on top of.
    screen.portal = CPortalCapture::Open("", screen.refusal);
    // `monitor` is still empty here, which is how Record learns that there is no screen.
    if (!screen.portal) {
        PrintError(ScreenShareRefusalMessage(screen.refusal));
        return screen;
    }
    // A notice only: the capture goes on without the pointer in the picture.
    if (!screen.portal->CursorEmbedded()) {
        PrintError(LoadLangString(kScreenShareNoPointerEntry));
    }
    // The stream's size stands for the monitor's.
    screen.monitor = Rect{0, 0, screen.portal->Width(), screen.portal->Height()};
    return screen;
}

// Opens the sources the options or the configuration name; false, with the message printed,
// when a device the options name is not there.
bool SelectSoundDevices(CAudioMixer& mixer, const CAppConfig& config,
                        const RecorderOptions& options) {
    // Must come first, since it is the mixer's lists that the names are looked up in.
    mixer.EnumerateEndpoints();
    const std::optional<std::string> mic =
        ChosenDevice(options.mic, config.MicAudioDevice, mixer.captureList, kNoSuchMicEntry);
    const std::optional<std::string> speaker =
        ChosenDevice(options.speaker, config.SpkAudioDevice, mixer.renderList, kNoSuchSpeakerEntry);
    // Tests whether there is a value, not whether it is empty: an empty id from the configuration
    // passes. Both names are looked up before this, so two wrong names give two messages in one
    // run.
    if (!mic || !speaker) {
        return false;
    }
    SelectDevices(*mic, *speaker);
    mixer.SetMicGain(options.micGain.value_or(config.MicGain));
    mixer.SetSpeakerGain(options.speakerGain.value_or(config.SpkGain));
    return true;
}

// The broadcast's start; where the hardware encoders are refused and --hardware did not ask for
// them, says so and starts again with the software encoders.
bool StartUnlessStopped(CLiveContext& context, CVideoCaptureThread& capture) {
    return StartBroadcastUnless(context, capture, [] { return g_stopRequested.load(); });
}

// Makes at most two attempts. The second happens only when the hardware encoder was the reason for
// the refusal, the user did not insist on it and no stop was requested meanwhile.
bool StartWithFallback(const RecorderOptions& options, CLiveContext& context,
                       CVideoCaptureThread& capture) {
    if (StartUnlessStopped(context, capture)) {
        return true;
    }
    if (context.refusal != StartRefusal::HardwareEncoder || options.hardware.value_or(false) ||
        g_stopRequested) {
        return false;
    }
    PrintError(LoadLangString(kHardwareFallbackEntry));
    // Has to be cleared before the second attempt, which would otherwise ask for the same
    // encoders.
    g_bUseHardwareCodec = false;
    return StartUnlessStopped(context, capture);
}

// Builds the parts in order of dependence and takes them down in one place at the end. Failures
// set `status` instead of returning, so each path reaches that cleanup.
int Record(const RecorderOptions& options) {
    CAppConfig config;
    g_bUseHardwareCodec = options.hardware.value_or(config.UseIpp);

    // Before the mixer, whose sources tell it about their devices until they are released.
    CConsoleMessages messages;
    CAudioMixer mixer(config.SampleRate);
    g_pAudioMixer = &mixer;
    mixer.SetNoticeTarget(&messages);

    CLiveContext context(&messages, MakeStandardOutputs());
    g_pLiveContext = &context;
    StartSources sources{ConfigFile(), {}};
    int status = 0;
    if (options.fromServer) {
        // Kept even when the fetch fails: the error text names it, and a non-empty endpoint tells
        // TerminalRefusalText that a bad address came from the server and not from --rtmp.
        sources.configEndpoint = LoadServerEndpoints().configUrl;
        if (FetchServerConfig(sources.configEndpoint, context)) {
            std::printf("id: %s\n", context.displayId.c_str());
        } else {
            PrintError(FormatLangString(kServerConfigFailedEntry, {sources.configEndpoint}));
            status = kExitStartFailed;
        }
    } else {
        context.rtmpUrl = options.rtmpUrl.value_or("");
    }

    // After a failed fetch no screen is opened, so the user is not shown a sharing dialog for
    // nothing. The empty ScreenSource then also skips the sound devices in the next test.
    const ScreenSource screen = status == 0 ? OpenScreen(options) : ScreenSource{};
    if (!screen.monitor || !SelectSoundDevices(mixer, config, options)) {
        status = kExitStartFailed;
    }
    // Built even when status is already non-zero, because the cleanup below calls Shutdown on it
    // either way.
    CVideoCaptureThread capture(screen.portal ? MakePortalLayerMaker(screen.portal)
                                              : MakeScreenLayerMaker());
    if (status == 0) {
        // Settings and pushLive are filled in before the start, and RunBroadcast later reads
        // pushLive to tell whether publishing was asked for.
        context.ApplyBroadcastSettings(SettingsFrom(config, options), *screen.monitor,
                                       options.recordFolder.has_value());
        context.pushLive = options.rtmpUrl || options.fromServer ? 1 : 0;
        if (StartWithFallback(options, context, capture)) {
            status = RunBroadcast(options, messages, capture, context);
        } else {
            PrintError(TerminalRefusalText(context, sources));
            status = kExitStartFailed;
        }
    }
    // Capture stops first, then the sound sources are released. The global pointers are cleared
    // last, but before the locals they point to are destroyed on return.
    capture.Shutdown();
    mixer.ReleaseSources();
    g_pLiveContext = nullptr;
    g_pAudioMixer = nullptr;
    return status;
}
}  // namespace

// The language is chosen before parsing because parse errors are already worded in it. Help,
// version and the device list return before the log is started, so they leave no run in it.
int main(int argc, char** argv) {
    SelectTerminalLanguage();
    ParsedOptions parsed = ParseRecorderOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        PrintError(parsed.error);
        return kExitBadArguments;
    }
    if (parsed.options.help) {
        std::fputs(RecorderUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("zarnith-rec %s\n", build_settings::kVersion);
        return 0;
    }
    if (parsed.options.listDevices) {
        return ListDevices();
    }
    // Installed before Record, so a signal during a slow start is noticed as well.
    InstallStopHandlers();
    MirrorLogToStderr(parsed.options.verbose);
    StartLog("zarnith-rec");
    LogStartupFacts("zarnith-rec", build_settings::kVersion);
    const int status = Record(parsed.options);
    // Has to come before StopLog to be part of this run's log.
    LogInfo("exit status %d", status);
    StopLog();
    return status;
}
