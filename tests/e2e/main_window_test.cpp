// Zarnith driven as a user on the virtual display: clicks with xdotool, screenshots with ffmpeg,
// and what lands on disk and on the RTMP server, however the program is ended.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "../support/silent_listener.h"
#include "../support/stalled_listener.h"
#include "../unit/loopback_http_server.h"
#include "child_process.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ChildProcess;

namespace {

using Colour = std::array<uint8_t, 3>;
constexpr Colour kAccent{247, 146, 28};
constexpr Colour kCover{200, 30, 200};
constexpr Colour kSurface{46, 44, 43};
constexpr Colour kLabelText{202, 201, 200};

struct Point {
    int x;
    int y;
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    Point At(int dx, int dy) const { return {x + dx, y + dy}; }
    Point Centre() const { return At(width / 2, height / 2); }
    Box Inside(const Box& part) const { return {x + part.x, y + part.y, part.width, part.height}; }
};

Box Geometry(const std::string& window) {
    const e2e::CommandResult result =
        e2e::RunCommand({"xdotool", "getwindowgeometry", "--shell", window});
    std::map<std::string, int> values;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
    }
    return {values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The program's mapped windows: xdotool finds the main window by its name; every window of the
// program (dialogs, pop-ups, the notification-area icon) by its class.
std::vector<Box> VisibleWindows(const std::string& how, const std::string& pattern) {
    const e2e::CommandResult result =
        e2e::RunCommand({"xdotool", "search", "--onlyvisible", how, pattern});
    std::vector<Box> windows;
    std::istringstream ids(result.out);
    for (std::string id; ids >> id;) {
        windows.push_back(Geometry(id));
    }
    return windows;
}

std::optional<Box> MainWindow() {
    const std::vector<Box> windows = VisibleWindows("--name", "^Zarnith$");
    if (windows.empty()) {
        return std::nullopt;
    }
    return windows.front();
}

std::optional<Box> ProgramWindow(const std::function<bool(const Box&)>& which) {
    for (const Box& window : VisibleWindows("--class", "^Zarnith$")) {
        if (which(window)) {
            return window;
        }
    }
    return std::nullopt;
}

std::optional<Box> WindowOfSize(int width, int height) {
    return ProgramWindow([=](const Box& w) { return w.width == width && w.height == height; });
}

Box WaitForMainWindow() {
    std::optional<Box> window;
    if (!e2e::WaitUntil([&] { return (window = MainWindow()).has_value(); })) {
        throw std::runtime_error("the main window did not show");
    }
    return *window;
}

Box WaitForWindowOfSize(int width, int height) {
    std::optional<Box> window;
    if (!e2e::WaitUntil([&] { return (window = WindowOfSize(width, height)).has_value(); })) {
        throw std::runtime_error("no window of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " showed");
    }
    return *window;
}

// Clicks, then parks the pointer off every window so that no hover image hides what is shown.
void ClickAt(Point at, int button = 1) {
    e2e::RunCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click",
                     std::to_string(button), "mousemove", "0", "0"});
}

// Gives the program's window of that size the keyboard, as a window manager would when a window
// above it goes away (without one, the keyboard then goes nowhere).
void FocusWindowOfSize(int width, int height) {
    const e2e::CommandResult result =
        e2e::RunCommand({"xdotool", "search", "--onlyvisible", "--class", "^Zarnith$"});
    std::istringstream ids(result.out);
    for (std::string id; ids >> id;) {
        const Box window = Geometry(id);
        if (window.width == width && window.height == height) {
            e2e::RunCommand({"xdotool", "windowfocus", "--sync", id});
            return;
        }
    }
    throw std::runtime_error("no window to focus");
}

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(" \n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string MainWindowId() {
    return Trimmed(
        e2e::RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Zarnith$"}).out);
}

// A minimised window is iconic, where a hidden one would be withdrawn.
bool IsMinimised(const std::string& window) {
    return e2e::RunCommand({"xprop", "-id", window, "WM_STATE"}).out.find("Iconic") !=
           std::string::npos;
}

// The window manager's focused window has this size and carries this startup id.
bool ActiveWindowIs(int width, int height, const std::string& startupId) {
    const std::string active = Trimmed(e2e::RunCommand({"xdotool", "getactivewindow"}).out);
    if (active.empty()) {
        return false;
    }
    const Box box = Geometry(active);
    const std::string property = e2e::RunCommand({"xprop", "-id", active, "_NET_STARTUP_ID"}).out;
    return box.width == width && box.height == height &&
           property.find("\"" + startupId + "\"") != std::string::npos;
}

// Presses the keys one after another, as xdotool names them ("Tab", "shift+Tab", "space").
void PressKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> command = {"xdotool", "key", "--delay", "150"};
    command.insert(command.end(), keys.begin(), keys.end());
    e2e::RunCommand(command);
}

// Keeps a picture of the screen in the build folder, for a person to look at.
void KeepScreenshot(const std::string& name) {
    const fs::path folder = fs::path(ZARNITH_PROGRAM_DIR).parent_path() / "screenshots";
    fs::create_directories(folder);
    e2e::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                     "-video_size", "1920x1080", "-i", e2e::StackEnv("DISPLAY"), "-frames:v", "1",
                     (folder / name).string()});
}

e2e::RgbFrame Screenshot() {
    return e2e::DecodeVideoFrame(
        e2e::MediaInput(e2e::StackEnv("DISPLAY"),
                        {"-f", "x11grab", "-draw_mouse", "0", "-video_size", "1920x1080"}));
}

std::vector<Colour> Pixels(const e2e::RgbFrame& frame, const Box& area) {
    std::vector<Colour> pixels;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            pixels.push_back(frame.At(x, y));
        }
    }
    return pixels;
}

int CountColour(const e2e::RgbFrame& frame, const Box& area, Colour colour) {
    const std::vector<Colour> pixels = Pixels(frame, area);
    return int(std::count(pixels.begin(), pixels.end(), colour));
}

// The skin images the program draws, decoded from the build's program folder.
struct Skin {
    static const Skin& Get() {
        static const Skin skin;
        return skin;
    }
    e2e::RgbFrame banner = Image("banner.png");
    e2e::RgbFrame middleConfigured = Image("middle_1.png");
    e2e::RgbFrame middleNotConfigured = Image("middle_2.png");
    e2e::RgbFrame bottom = Image("bottom.png");
    e2e::RgbFrame close = Image("close.png");
    e2e::RgbFrame minimise = Image("minisize.png");
    e2e::RgbFrame settings = Image("setting.png");
    e2e::RgbFrame speaker = Image("spk.png");
    e2e::RgbFrame mic = Image("mic.png");
    e2e::RgbFrame start = Image("start.png");
    e2e::RgbFrame stop = Image("stop.png");
    e2e::RgbFrame record = Image("record.png");
    e2e::RgbFrame recordOn = Image("record_d.png");
    e2e::RgbFrame liveMarkOn = Image("live_on.png");
    e2e::RgbFrame recordMarkOn = Image("rec_on.png");
    e2e::RgbFrame linkReconnecting = Image("link_reconnecting.png");

  private:
    static e2e::RgbFrame Image(const char* name) {
        return e2e::DecodeVideoFrame(
            e2e::MediaInput((fs::path(ZARNITH_PROGRAM_DIR) / "skin" / name).string()));
    }
};

// True when `area` of the screen shows the same part of `image`, drawn with its top-left at
// `at`.
bool Shows(const e2e::RgbFrame& screen, Point at, const e2e::RgbFrame& image, const Box& area) {
    return Pixels(screen, {at.x + area.x, at.y + area.y, area.width, area.height}) ==
           Pixels(image, area);
}

bool ShowsWhole(const e2e::RgbFrame& screen, Point at, const e2e::RgbFrame& image) {
    return Shows(screen, at, image, {0, 0, image.width, image.height});
}
// The image inside the two-pixel focus mark, and the mark's accent line around it.
bool ShowsFocused(const e2e::RgbFrame& screen, Point at, const e2e::RgbFrame& image) {
    const Box edge{at.x, at.y, image.width, 1};
    return Shows(screen, at, image, {2, 2, image.width - 4, image.height - 4}) &&
           CountColour(screen, edge, kAccent) == image.width;
}

// Where the main window puts its parts, from the sizes of the skin images.
struct MainLayout {
    explicit MainLayout(const Box& window) : window(window) {
        const Skin& skin = Skin::Get();
        const int barTop = skin.banner.height + skin.middleConfigured.height;
        const int closeLeft = skin.banner.width - skin.close.width - 12;
        close = window.Inside({closeLeft, 11, skin.close.width, skin.close.height});
        minimise = window.Inside(
            {closeLeft - skin.minimise.width - 12, 11, skin.minimise.width, skin.minimise.height});
        settings = window.Inside({12, (skin.bottom.height - skin.settings.height) / 2 + barTop,
                                  skin.settings.width, skin.settings.height});
        const int rowTop = (skin.bottom.height - skin.speaker.height) / 2 + barTop;
        const int startLeft = 392 + skin.speaker.width + skin.mic.width + 12;
        startStop = window.Inside({startLeft, rowTop, skin.start.width, skin.start.height});
        const int recordLeft = startLeft + skin.start.width + 12;
        const int recordTop = (skin.bottom.height - skin.record.height) / 2 + barTop;
        record = window.Inside({recordLeft, recordTop, skin.record.width, skin.record.height});
        status = window.Inside({recordLeft + 5, recordTop + 18, 160, 20});
        identifier = window.Inside({500, 255, 160, 40});
        middleTop = window.At(0, skin.banner.height);
        liveMark = {middleTop.x + 60, middleTop.y + 110};
        recordMark = {middleTop.x + 112, middleTop.y + 110};
        linkLine = {middleTop.x + 306, middleTop.y + 162};
        banner = window.At(0, 0);
    }

    Box window;
    Box close, minimise, settings, startStop, record, status, identifier;
    Point middleTop, banner;
    // Where the lit marks and the reconnecting line are drawn over the middle picture.
    Point liveMark, recordMark, linkLine;
};

// The part of the middle pictures that tells whether the server configuration is there (the
// connection line of the card), away from the identifier.
constexpr Box kConnectionLine{300, 160, 200, 30};

// The configured middle picture with an identifier drawn in it: the server configuration is there.
bool ShowsConfiguration(const e2e::RgbFrame& screen, const MainLayout& layout) {
    return Shows(screen, layout.middleTop, Skin::Get().middleConfigured, kConnectionLine) &&
           CountColour(screen, layout.identifier, kAccent) > 5;
}

// What the settings keep of the stack's default source and sink, which they preselect: the
// source's description, and the sink's own name, since its description is another sink's too.
const std::string kDefaultMicName = "Virtual Source test_mic on Monitor of Null Output";

// The dialogs' own layouts over the painted skin: sizes with their frame, and their buttons.
constexpr int kExitWidth = 324, kExitHeight = 178;
constexpr Point kExitOption{78, 112}, kExitOk{107, 157};
constexpr int kMessageWidth = 362, kMessageHeight = 152;
constexpr Point kMessageOk{166, 132};
constexpr int kSettingsWidth = 414, kSettingsHeight = 262;
constexpr int kChooserWidth = 402, kChooserHeight = 332;
constexpr Point kSettingsOk{172, 243}, kSettingsCancel{252, 243};

// Close button, the exit option, OK.
void AskToExit(const MainLayout& layout) {
    ClickAt(layout.close.Centre());
    const Box dialog = WaitForWindowOfSize(kExitWidth, kExitHeight);
    ClickAt(dialog.At(kExitOption.x, kExitOption.y));
    ClickAt(dialog.At(kExitOk.x, kExitOk.y));
}

// The status line names a saved file: light text, not the accent of the state texts.
bool ShowsSavedFile(const e2e::RgbFrame& screen, const MainLayout& layout) {
    return CountColour(screen, layout.status, kLabelText) > 10 &&
           CountColour(screen, layout.status, kAccent) == 0;
}

// Stop, then true once the window shows Start and the status line is back to `stoppedText` or
// names the recording: the files are saved.
bool StopAndWaitUntilSaved(const MainLayout& layout, const std::vector<Colour>& stoppedText) {
    ClickAt(layout.startStop.Centre());
    return e2e::WaitUntil([&] {
        const e2e::RgbFrame screen = Screenshot();
        return ShowsWhole(screen, {layout.startStop.x, layout.startStop.y}, Skin::Get().start) &&
               (Pixels(screen, layout.status) == stoppedText || ShowsSavedFile(screen, layout));
    });
}

void ConfirmMessage() {
    const Box message = WaitForWindowOfSize(kMessageWidth, kMessageHeight);
    ClickAt(message.At(kMessageOk.x, kMessageOk.y));
    ASSERT_TRUE(e2e::WaitUntil([] { return !WindowOfSize(kMessageWidth, kMessageHeight); }));
}

std::string ConfigAnswer(const std::string& id, const std::string& rtmpUrl) {
    return "{\"id\":" + id + ",\"rtmpurl\":\"" + rtmpUrl + "\"}\n";
}

std::string ReadFile(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// A folder of the test's own: a program folder with the build's Zarnith and skin and endpoint
// settings that point at a folder of the test's own on the stack's HTTP server; beside it a save
// folder and a configuration home for the settings.
class WindowProgramFolder {
  public:
    WindowProgramFolder() {
        const std::string name = std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::temp_directory_path() / ("zarnith-window-" + name);
        httpFolder_ = "window-" + name;
        fs::remove_all(folder_);
        fs::create_directories(Videos());
        fs::create_directories(ProgramFolder());
        fs::copy_file(fs::path(ZARNITH_PROGRAM_DIR) / "Zarnith", Executable());
        fs::copy(fs::path(ZARNITH_PROGRAM_DIR) / "skin", ProgramFolder() / "skin");
        configFolder_ = e2e::UseOwnConfigHome(folder_ / "config");
        const std::string http = e2e::StackEnv("ZARNITH_HTTP_URL") + "/" + httpFolder_;
        PointAt(http + "/config.json", http);
    }
    // Endpoints elsewhere than the test's folder on the stack's HTTP server.
    void PointAt(const std::string& configUrl, const std::string& versionHost) const {
        std::ofstream(ProgramFolder() / "Server.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Server><ConfigUrl>" << configUrl
            << "</ConfigUrl><VersionHost>" << versionHost << "</VersionHost></Server>\n";
    }
    ~WindowProgramFolder() { fs::remove_all(folder_); }
    WindowProgramFolder(const WindowProgramFolder&) = delete;
    WindowProgramFolder& operator=(const WindowProgramFolder&) = delete;

    // This folder's Zarnith in the background with `environment` added ("NAME=value"), its output
    // beside the program folder and its log in the folder rather than the tester's home.
    ChildProcess Launch(const std::vector<std::string>& environment = {}) const {
        std::vector<std::string> argv{"env", "XDG_STATE_HOME=" + (folder_ / "state").string()};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(Executable().string());
        return ChildProcess(argv, folder_ / "zarnith");
    }
    const fs::path& Path() const { return folder_; }
    fs::path ProgramFolder() const { return folder_ / "program"; }
    fs::path Executable() const { return ProgramFolder() / "Zarnith"; }
    fs::path Videos() const { return folder_ / "videos"; }
    fs::path ConfigFile() const { return configFolder_ / "Config.xml"; }
    // Where earlier versions kept the settings.
    fs::path ProgramFolderConfigFile() const { return ProgramFolder() / "Config.xml"; }
    fs::path UpdaterArguments() const { return folder_ / "updater-arguments"; }
    std::string VersionUrl() const {
        return e2e::StackEnv("ZARNITH_HTTP_URL") + "/" + httpFolder_ +
               "/pages/version/getVersion.jsp?type=Veltra";
    }

    void ServeConfig(const std::string& id, const std::string& stream) const {
        ServeRtmpUrl(id, e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream);
    }
    void ServeRtmpUrl(const std::string& id, const std::string& rtmpUrl) const {
        e2e::WriteHttpFile(httpFolder_ + "/config.json", ConfigAnswer(id, rtmpUrl));
    }
    void ServeVersion(const std::string& version) const {
        e2e::WriteHttpFile(httpFolder_ + "/pages/version/getVersion.jsp",
                           "{\"version\":\"" + version + "\"}\n");
    }
    // A small broadcast in software, recorded under Videos().
    void WriteTinyBroadcastConfig() const {
        WriteConfig("<LocalSaveFolder>" + Videos().string() +
                    "</LocalSaveFolder><FrameSizeCX>320</FrameSizeCX>"
                    "<FrameSizeCY>180</FrameSizeCY><UseIpp>0</UseIpp>");
    }
    void WriteConfig(const std::string& elements) const { WriteConfigTo(ConfigFile(), elements); }
    void WriteConfigTo(const fs::path& file, const std::string& elements) const {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>" << elements
                            << "</Config>\n";
    }
    // Stands in for the updater: writes down the arguments it was given.
    void InstallUpdater() const {
        const fs::path updater = ProgramFolder() / "AutoUpdate.exe";
        std::ofstream(updater) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << UpdaterArguments()
                               << ".part\" && mv \"" << UpdaterArguments() << ".part\" \""
                               << UpdaterArguments() << "\"\n";
        fs::permissions(updater, fs::perms::owner_all);
    }

  private:
    fs::path folder_;
    fs::path configFolder_;
    std::string httpFolder_;
};

std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    return files;
}

using Clock = std::chrono::steady_clock;

// The record toggle, then Start; the moment the recording's file appears, which is where its
// media begins.
Clock::time_point StartRecording(const MainLayout& layout, const fs::path& videos) {
    ClickAt(layout.record.Centre());
    ClickAt(layout.startStop.Centre());
    if (!e2e::WaitForFileUnder(videos)) {
        throw std::runtime_error("no recording began");
    }
    return Clock::now();
}

// The one recording under `videos` plays cleanly, was finished by a stop, and both media last
// from its start to the moment the program was told to end.
void ExpectFinishedRecording(const fs::path& videos, Clock::duration recorded) {
    const std::vector<fs::path> recordings = FilesIn(videos);
    ASSERT_EQ(recordings.size(), 1u);
    const fs::path& file = recordings[0];
    EXPECT_EQ(e2e::DecodeErrors(file), "");
    EXPECT_TRUE(e2e::EndsWithFragmentIndex(file));
    const double seconds = std::chrono::duration<double>(recorded).count();
    for (const char* medium : {"v", "a"}) {
        EXPECT_NEAR(e2e::MediaSeconds(file, medium), seconds, 1.0) << medium;
    }
}

// An X server of the test's own, which the test may take away; DISPLAY names it meanwhile, for
// the program and for the test's own tools.
class OwnDisplay {
  public:
    explicit OwnDisplay(const fs::path& outputs)
        : previous_(e2e::StackEnv("DISPLAY")),
          name_(FreeName()),
          server_({"Xvfb", name_, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
                  outputs) {
        setenv("DISPLAY", name_.c_str(), 1);
        if (!e2e::WaitUntil(
                [] { return e2e::RunCommand({"xdpyinfo"}, 60s, true).exitStatus == 0; })) {
            throw std::runtime_error("Xvfb did not start on " + name_);
        }
    }
    ~OwnDisplay() { setenv("DISPLAY", previous_.c_str(), 1); }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    void Kill() {
        server_.Signal(SIGTERM);
        server_.Wait();
    }

  private:
    static std::string FreeName() {
        int number = 100 + int(::getpid() % 800);
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
               fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            ++number;
        }
        return ":" + std::to_string(number);
    }

    const std::string previous_;
    const std::string name_;
    ChildProcess server_;
};

// `folder` made read-only by a read-only bind mount over itself, as a system-wide installation's
// program folder is for its user; mounting needs root, so Mounted() says whether it worked.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        mounted_ = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                              nullptr) != 0) {
            umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool Mounted() const { return mounted_; }

  private:
    const fs::path folder_;
    bool mounted_ = false;
};

}  // namespace

TEST(WindowProgram, BroadcastsAndRecordsWhatTheUserStarts) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    const std::string configBefore = ReadFile(folder.ConfigFile());
    const std::string stream = "window" + std::to_string(::getpid());
    folder.ServeConfig("20240601", stream);
    folder.ServeVersion("1.0.2.1");
    const std::string today = Today();
    // A real notification area, for hiding there during the broadcast.
    ChildProcess tray({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                       "--width", "100", "--height", "32", "--transparent", "false"},
                      folder.Path() / "trayer");
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();

    e2e::RgbFrame screen = Screenshot();
    EXPECT_TRUE(Shows(screen, layout.middleTop, skin.middleConfigured, kConnectionLine));
    EXPECT_GT(CountColour(screen, layout.identifier, kAccent), 20) << "no identifier drawn";
    EXPECT_TRUE(ShowsWhole(screen, {layout.startStop.x, layout.startStop.y}, skin.start));
    const std::vector<Colour> stoppedText = Pixels(screen, layout.status);
    EXPECT_GT(CountColour(screen, layout.status, kAccent), 5) << "no status text";

    ClickAt(layout.record.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ShowsWhole(Screenshot(), {layout.record.x, layout.record.y}, skin.recordOn);
    }));

    // Start: the Stop image, then the state texts and the clock take the status line.
    ClickAt(layout.startStop.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return ShowsWhole(screen, {layout.startStop.x, layout.startStop.y}, skin.stop) &&
               Pixels(screen, layout.status) != stoppedText;
    }));
    const auto clockMoves = [&] {
        const std::vector<Colour> shown = Pixels(Screenshot(), layout.status);
        return e2e::WaitUntil([&] {
            const std::vector<Colour> now = Pixels(Screenshot(), layout.status);
            return now != shown && now != stoppedText;
        });
    };
    EXPECT_TRUE(clockMoves());

    // Hidden in the notification area the broadcast goes on; a left or a right press on the
    // icon brings the window back with the current time.
    for (int button : {1, 3}) {
        SCOPED_TRACE(button);
        ClickAt(layout.minimise.Centre());
        std::optional<Box> icon;
        ASSERT_TRUE(e2e::WaitUntil([&] {
            icon = ProgramWindow([](const Box& w) { return w.width <= 64 && w.height <= 64; });
            return icon && !MainWindow();
        }));
        ClickAt(icon->Centre(), button);
        ASSERT_TRUE(e2e::WaitUntil([] { return MainWindow().has_value(); }));
        EXPECT_TRUE(clockMoves());
    }

    // Exit is refused while the broadcast runs.
    AskToExit(layout);
    ConfirmMessage();
    EXPECT_TRUE(MainWindow().has_value());
    EXPECT_TRUE(clockMoves());

    EXPECT_TRUE(StopAndWaitUntilSaved(layout, stoppedText));

    const std::vector<fs::path> recordings = FilesIn(folder.Videos());
    ASSERT_EQ(recordings.size(), 1u);
    const std::string relative = fs::relative(recordings[0], folder.Videos()).string();
    EXPECT_TRUE(std::regex_match(relative, std::regex(today + R"(/ZR\d{6}\.mp4)"))) << relative;
    const Json::Value streams = e2e::Probe(e2e::MediaInput(recordings[0].string()));
    EXPECT_EQ(e2e::StreamCodecs(streams), (std::set<std::string>{"h264", "aac"}));
    EXPECT_EQ(streams["streams"][0]["width"].asInt(), 320);
    const std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(e2e::DecodeVideoFrame(e2e::MediaInput(copies[0].string()), 0.5).width, 320);

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
    // The exit choice changed in memory only: the configuration is not saved at exit.
    EXPECT_EQ(ReadFile(folder.ConfigFile()), configBefore);
}

// On a Wayland session the window asks the desktop's portal for the screen when Start is
// pressed, and records what it shares: the headless desktop's red background.
TEST(WindowProgram, OnAWaylandDesktopRecordsTheScreenThePortalShares) {
    const e2e::WaylandDesktopStack desktop;
    if (!desktop.Started()) {
        GTEST_SKIP() << "the Wayland desktop could not be started (test-stack wayland-up)";
    }
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    folder.ServeConfig("20240601", "window-wayland" + std::to_string(::getpid()));
    folder.ServeVersion("1.0.2.1");
    // The window itself stays on the stack's X display, where the test can press its buttons.
    std::vector<std::string> environment = desktop.Variables();
    environment.push_back("QT_QPA_PLATFORM=xcb");
    ChildProcess zarnith = folder.Launch(environment);
    const MainLayout layout(WaitForMainWindow());
    ASSERT_TRUE(e2e::WaitUntil([&] { return ShowsConfiguration(Screenshot(), layout); }));
    const std::vector<Colour> stoppedText = Pixels(Screenshot(), layout.status);

    StartRecording(layout, folder.Videos());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(StopAndWaitUntilSaved(layout, stoppedText));

    const std::vector<fs::path> recordings = FilesIn(folder.Videos());
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(e2e::DecodeErrors(recordings[0]), "");
    const e2e::RgbFrame picture =
        e2e::DecodeVideoFrame(e2e::MediaInput(recordings[0].string()), 1.0);
    const std::array<uint8_t, 3> centre = picture.At(picture.width / 2, picture.height / 2);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 60);
    EXPECT_LT(centre[2], 60);

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

// Stands in for the desktop's file manager: the program opens folders through xdg-open, found
// on PATH.
class FileManagerStandIn {
  public:
    explicit FileManagerStandIn(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_ / "bin");
        const fs::path script = folder_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << Opened() << "\"\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string PathVariable() const {
        return "PATH=" + (folder_ / "bin").string() + ":" + std::getenv("PATH");
    }
    fs::path Opened() const { return folder_ / "opened"; }

  private:
    fs::path folder_;
};

TEST(WindowProgram, TheMarksAndTheStatusLineFollowABroadcastThroughAServerRestart) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    folder.ServeConfig("20240601", "marks" + std::to_string(::getpid()));
    folder.ServeVersion("1.0.2.1");
    const FileManagerStandIn fileManager(folder.Path());
    ChildProcess zarnith = folder.Launch({fileManager.PathVariable()});
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();
    const auto liveLit = [&](const e2e::RgbFrame& screen) {
        return ShowsWhole(screen, layout.liveMark, skin.liveMarkOn);
    };
    const auto recordLit = [&](const e2e::RgbFrame& screen) {
        return ShowsWhole(screen, layout.recordMark, skin.recordMarkOn);
    };
    // The reconnecting dot, left of its text.
    const auto reconnectingShown = [&](const e2e::RgbFrame& screen) {
        return Shows(screen, layout.linkLine, skin.linkReconnecting, {0, 0, 14, 24});
    };

    e2e::RgbFrame screen = Screenshot();
    EXPECT_FALSE(liveLit(screen));
    EXPECT_FALSE(recordLit(screen));
    ClickAt(layout.record.Centre());
    ClickAt(layout.startStop.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return liveLit(screen) && recordLit(screen);
    }));
    EXPECT_FALSE(reconnectingShown(screen));
    KeepScreenshot("live-and-record-marks.png");

    // The server goes away: LIVE goes out and the card says it reconnects, while REC stays.
    e2e::RunStackCommand("nginx-stop");
    const bool reconnecting = e2e::WaitUntil([&] {
        screen = Screenshot();
        return reconnectingShown(screen) && !liveLit(screen) && recordLit(screen);
    });
    if (reconnecting) {
        KeepScreenshot("reconnecting.png");
    }
    e2e::RunStackCommand("nginx-start");
    ASSERT_TRUE(reconnecting);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return liveLit(screen) && !reconnectingShown(screen);
    }));
    EXPECT_TRUE(Shows(screen, layout.middleTop, skin.middleConfigured, kConnectionLine));

    // After Stop both marks are out and the status line names the file; a click opens its folder.
    ClickAt(layout.startStop.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return ShowsWhole(screen, {layout.startStop.x, layout.startStop.y}, skin.start) &&
               ShowsSavedFile(screen, layout);
    }));
    KeepScreenshot("saved-file-status.png");
    EXPECT_FALSE(liveLit(screen));
    EXPECT_FALSE(recordLit(screen));
    const std::vector<fs::path> recordings = FilesIn(folder.Videos());
    ASSERT_EQ(recordings.size(), 1u);
    ClickAt(layout.status.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(fileManager.Opened()); }));
    EXPECT_EQ(ReadFile(fileManager.Opened()), "file://" + recordings[0].parent_path().string());

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

TEST(WindowProgram, WithoutServerConfigurationRefusesStartUntilTheRetryGetsIt) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();

    e2e::RgbFrame screen = Screenshot();
    EXPECT_TRUE(Shows(screen, layout.middleTop, skin.middleNotConfigured, kConnectionLine));
    EXPECT_EQ(CountColour(screen, layout.identifier, kAccent), 0);

    ClickAt(layout.startStop.Centre());
    WaitForWindowOfSize(kMessageWidth, kMessageHeight);
    EXPECT_TRUE(ShowsWhole(Screenshot(), {layout.startStop.x, layout.startStop.y}, skin.start));
    ConfirmMessage();

    // The window asks again every 30 s; the answer then shows without any other event.
    folder.ServeConfig("77", "never" + std::to_string(::getpid()));
    EXPECT_TRUE(e2e::WaitUntil(
        [&] {
            screen = Screenshot();
            return ShowsConfiguration(screen, layout);
        },
        120s));

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

TEST(WindowProgram, ANewerVersionHandsOverToTheUpdaterBeforeAnythingElse) {
    WindowProgramFolder folder;
    folder.InstallUpdater();
    folder.ServeVersion("1.0.3");
    ChildProcess zarnith = folder.Launch();
    EXPECT_EQ(zarnith.Wait(), 0);
    ASSERT_TRUE(e2e::WaitUntil([&] { return fs::exists(folder.UpdaterArguments()); }));
    EXPECT_EQ(ReadFile(folder.UpdaterArguments()), folder.VersionUrl() + "\nZarnith.exe\n");
    EXPECT_FALSE(fs::exists(folder.ConfigFile()));
}

// Under the window manager, with another program's window over the whole screen and the focus:
// a second start, as a launcher makes it, brings the last active window forward with the
// launch's startup id, so that focus-stealing prevention lets it through.
TEST(WindowProgram, ASecondStartBringsTheFirstOnesLastActiveWindowForward) {
    WindowProgramFolder folder;
    ChildProcess zarnith = folder.Launch();
    const Box window = WaitForMainWindow();
    const MainLayout layout(window);
    const Skin& skin = Skin::Get();
    int launches = 0;
    // The id carries the time of the user's click, as launchers write it.
    const auto startAgain = [&] {
        const std::string id = "zarnith-test-" + std::to_string(++launches) + "_TIME" +
                               std::to_string(e2e::DisplayServerTime());
        setenv("DESKTOP_STARTUP_ID", id.c_str(), 1);
        EXPECT_EQ(e2e::RunCommand({folder.Executable().string()}).exitStatus, 0);
        unsetenv("DESKTOP_STARTUP_ID");
        return id;
    };
    // The banner left of the buttons drawn over it.
    const auto bannerShown = [&] {
        return Shows(Screenshot(), layout.banner, skin.banner, {0, 0, 300, skin.banner.height});
    };

    {
        const e2e::ColourWindow cover(0, 0, 1920, 1080, kCover, e2e::ColourWindow::Managed);
        ASSERT_TRUE(e2e::WaitUntil([&] { return !bannerShown(); }));
        const std::string id = startAgain();
        EXPECT_TRUE(e2e::WaitUntil(bannerShown));
        EXPECT_TRUE(
            e2e::WaitUntil([&] { return ActiveWindowIs(window.width, window.height, id); }));
    }

    ClickAt(layout.settings.Centre());
    const Box settings = WaitForWindowOfSize(kSettingsWidth, kSettingsHeight);
    {
        const e2e::ColourWindow cover(0, 0, 1920, 1080, kCover, e2e::ColourWindow::Managed);
        ASSERT_TRUE(
            e2e::WaitUntil([&] { return CountColour(Screenshot(), settings, kCover) > 0; }));
        const std::string id = startAgain();
        EXPECT_TRUE(
            e2e::WaitUntil([&] { return CountColour(Screenshot(), settings, kCover) == 0; }));
        EXPECT_TRUE(e2e::WaitUntil([&] {
            return ActiveWindowIs(kSettingsWidth, kSettingsHeight, id);
        })) << "the settings dialog, not the main window, has the focus";
    }
    ClickAt(settings.At(kSettingsCancel.x, kSettingsCancel.y));
    ASSERT_TRUE(e2e::WaitUntil([] { return !WindowOfSize(kSettingsWidth, kSettingsHeight); }));

    // Minimised to the taskbar (there is no notification area), it is restored by a start too.
    const std::string mainId = MainWindowId();
    ClickAt(layout.minimise.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] { return IsMinimised(mainId); }));
    startAgain();
    EXPECT_TRUE(e2e::WaitUntil([] { return MainWindow().has_value(); }));

    // A running one that cannot answer (stopped here) leaves the second start saying so.
    zarnith.Signal(SIGSTOP);
    const e2e::CommandResult unanswered =
        e2e::RunCommand({folder.Executable().string()}, 60s, true);
    zarnith.Signal(SIGCONT);
    EXPECT_EQ(unanswered.exitStatus, 0);
    EXPECT_NE(unanswered.err.find("did not answer"), std::string::npos) << unanswered.err;

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

// Without a notification area the minimise button and the exit question's minimise choice both
// leave the window in the taskbar, from where it comes back.
TEST(WindowProgram, WithoutANotificationAreaMinimisingKeepsTheWindowInTheTaskbar) {
    WindowProgramFolder folder;
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const std::string mainId = MainWindowId();
    const struct {
        const char* how;
        std::function<void()> minimise;
    } cases[] = {
        {"minimise button", [&] { ClickAt(layout.minimise.Centre()); }},
        // A new configuration preselects minimising.
        {"exit question",
         [&] {
             ClickAt(layout.close.Centre());
             const Box dialog = WaitForWindowOfSize(kExitWidth, kExitHeight);
             ClickAt(dialog.At(kExitOk.x, kExitOk.y));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.minimise();
        ASSERT_TRUE(e2e::WaitUntil([&] { return IsMinimised(mainId); }));
        EXPECT_FALSE(MainWindow().has_value());
        KeepScreenshot("minimised-without-notification-area.png");
        // What a taskbar entry's press asks of the window manager.
        e2e::RunCommand({"xdotool", "windowactivate", mainId});
        ASSERT_TRUE(e2e::WaitUntil([] { return MainWindow().has_value(); }));
    }

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

// Installed for the whole system, the program folder is read-only: an earlier version's Config.xml
// there is taken over into the user's configuration folder, which then takes the saves, and a
// save that fails tells the user where and why.
TEST(WindowProgram, SettingsAreKeptInTheUserConfigurationFolderBesideAReadOnlyProgram) {
    WindowProgramFolder folder;
    folder.WriteConfigTo(folder.ProgramFolderConfigFile(),
                         "<Bitrate>1500</Bitrate><LocalSaveFolder>" + folder.Videos().string() +
                             "</LocalSaveFolder>");
    const std::string earlier = ReadFile(folder.ProgramFolderConfigFile());
    const ReadOnlyFolder readOnly(folder.ProgramFolder());
    if (!readOnly.Mounted()) {
        GTEST_SKIP() << "cannot mount the program folder read-only here (needs root): "
                     << std::strerror(errno);
    }
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    EXPECT_NE(ReadFile(folder.ConfigFile()).find("<Bitrate>1500</Bitrate>"), std::string::npos);

    const auto confirmSettings = [&] {
        ClickAt(layout.settings.Centre());
        const Box settings = WaitForWindowOfSize(kSettingsWidth, kSettingsHeight);
        ClickAt(settings.At(kSettingsOk.x, kSettingsOk.y));
        ASSERT_TRUE(e2e::WaitUntil([] { return !WindowOfSize(kSettingsWidth, kSettingsHeight); }));
    };
    // The dialog's OK saves the preselected devices too.
    confirmSettings();
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ReadFile(folder.ConfigFile()).find("<MicAudioDevice>" + kDefaultMicName + "<") !=
               std::string::npos;
    }));
    EXPECT_NE(ReadFile(folder.ConfigFile()).find("<Bitrate>1500</Bitrate>"), std::string::npos);
    EXPECT_FALSE(WindowOfSize(kMessageWidth, kMessageHeight).has_value());
    EXPECT_EQ(ReadFile(folder.ProgramFolderConfigFile()), earlier);

    // A folder where the file belongs cannot be replaced.
    fs::remove(folder.ConfigFile());
    fs::create_directory(folder.ConfigFile());
    confirmSettings();
    WaitForWindowOfSize(kMessageWidth, kMessageHeight);
    KeepScreenshot("settings-not-saved.png");
    ConfirmMessage();

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0) << zarnith.Err();
}

// At 150 % and 200 % the skin images are scaled smoothly: at 200 % a blocky copy would repeat every
// pixel of the banner in a 2x2 block, where a smooth one blends the edges of its picture and text.
// Pictures of both scales stay in the build folder's screenshots/.
TEST(WindowProgram, TheSkinIsDrawnSmoothlyAtHigherScales) {
    const Skin& skin = Skin::Get();
    for (const char* scale : {"1.5", "2"}) {
        SCOPED_TRACE(scale);
        WindowProgramFolder folder;
        setenv("QT_SCALE_FACTOR", scale, 1);
        ChildProcess zarnith = folder.Launch();
        unsetenv("QT_SCALE_FACTOR");
        const Box window = WaitForMainWindow();
        const double factor = std::atof(scale);
        EXPECT_EQ(window.width, int(skin.banner.width * factor));
        KeepScreenshot("scale-" + std::to_string(int(factor * 100)) + ".png");

        if (factor == 2) {
            const e2e::RgbFrame screen = Screenshot();
            int blendedBlocks = 0;
            double difference = 0;
            const Box area{0, 0, 300, skin.banner.height};
            for (int y = area.y; y < area.y + area.height; ++y) {
                for (int x = area.x; x < area.x + area.width; ++x) {
                    const Box block{window.x + 2 * x, window.y + 2 * y, 2, 2};
                    const std::vector<Colour> pixels = Pixels(screen, block);
                    blendedBlocks += std::count(pixels.begin(), pixels.end(), pixels[0]) != 4;
                    for (size_t c = 0; c < 3; ++c) {
                        double sum = 0;
                        for (const Colour& pixel : pixels) {
                            sum += pixel[c];
                        }
                        difference += std::abs(sum / 4 - skin.banner.At(x, y)[c]);
                    }
                }
            }
            EXPECT_GT(blendedBlocks, 200) << "the banner is drawn blocky";
            // Each 2x2 block still averages out to the banner's pixel.
            EXPECT_LT(difference / (3.0 * area.width * area.height), 8.0);
        }
        // The layout of the dialogs is in unscaled pixels: the signal ends it instead.
        zarnith.Signal(SIGTERM);
        EXPECT_EQ(zarnith.Wait(), 0);
    }
}

TEST(WindowProgram, ConfirmedSettingsAreSavedInTheFileFormat) {
    WindowProgramFolder folder;
    // Another order, an unknown element, values the program does not keep as they are, and a
    // microphone that is not there (the dialog shows the sound server's default instead).
    folder.WriteConfig(
        "<Unknown>1</Unknown><Bitrate>1500</Bitrate><Framerate>30</Framerate>"
        "<FrameSizeCY>360</FrameSizeCY><FrameSizeCX>640</FrameSizeCX>"
        "<UseIpp>2</UseIpp><LastAction>1</LastAction><MicGain>0.25</MicGain>"
        "<MicAudioDevice>Mic &amp; &lt;1&gt;</MicAudioDevice><LocalSaveFolder>" +
        folder.Videos().string() + "</LocalSaveFolder>");
    const std::string written = ReadFile(folder.ConfigFile());
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());

    ClickAt(layout.settings.Centre());
    const Box settings = WaitForWindowOfSize(kSettingsWidth, kSettingsHeight);
    ClickAt(settings.At(kSettingsOk.x, kSettingsOk.y));
    ASSERT_TRUE(e2e::WaitUntil([&] { return ReadFile(folder.ConfigFile()) != written; }));
    EXPECT_EQ(ReadFile(folder.ConfigFile()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config><LocalSaveFolder>" +
                  folder.Videos().string() +
                  "</LocalSaveFolder><FrameSizeCX>640</FrameSizeCX><FrameSizeCY>360</FrameSizeCY>"
                  "<Bitrate>1500</Bitrate><Framerate>25</Framerate>"
                  "<KeyframeInterval>3</KeyframeInterval><UseIpp>1</UseIpp>"
                  "<SampleRate>44100</SampleRate><LastAction>1</LastAction><Language>cn</Language>"
                  "<MicAudioDevice>" +
                  kDefaultMicName + "</MicAudioDevice><SpkAudioDevice>" +
                  e2e::StackEnv("ZARNITH_TEST_SINK") +
                  "</SpkAudioDevice>"
                  "<MicGain>0.250000</MicGain>"
                  "<SpkGain>0.200000</SpkGain></Config>\n");

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

// The keyboard alone, on the real display: Tab to Start and Space starts and stops the broadcast;
// the settings open on Space and their folder chooser takes a typed folder on Enter; Enter in the
// exit dialog confirms. Pictures of the focus mark and of the folder chooser stay in the build
// folder's screenshots/.
TEST(WindowProgram, TheKeyboardAloneBroadcastsChoosesTheSaveFolderAndExits) {
    WindowProgramFolder folder;
    const fs::path picked = folder.Path() / "picked folder";
    fs::create_directories(picked);
    folder.WriteConfig(
        "<LocalSaveFolder>" + folder.Videos().string() +
        "</LocalSaveFolder><FrameSizeCX>320</FrameSizeCX>"
        "<FrameSizeCY>180</FrameSizeCY><UseIpp>0</UseIpp><LastAction>1</LastAction>");
    const std::string stream = "keys" + std::to_string(::getpid());
    folder.ServeConfig("31", stream);
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();
    const Point start{layout.startStop.x, layout.startStop.y};
    e2e::RgbFrame screen = Screenshot();
    ASSERT_TRUE(ShowsWhole(screen, start, skin.start)) << "a button is marked before any key";
    const std::vector<Colour> stoppedText = Pixels(screen, layout.status);

    FocusWindowOfSize(layout.window.width, layout.window.height);
    PressKeys({"Tab", "Tab", "Tab", "Tab"});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ShowsFocused(Screenshot(), start, skin.start); }));
    KeepScreenshot("focus-mark-on-start.png");
    PressKeys({"space"});
    ASSERT_TRUE(e2e::WaitUntil([&] { return ShowsFocused(Screenshot(), start, skin.stop); }));
    ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::RecordedFlvFiles(stream).size() == 1; }));
    PressKeys({"space"});
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return ShowsFocused(screen, start, skin.start) &&
               Pixels(screen, layout.status) == stoppedText;
    }));

    // Back to the settings button, open the other page from its tab, then its change button.
    PressKeys({"shift+Tab", "shift+Tab", "shift+Tab", "space"});
    WaitForWindowOfSize(kSettingsWidth, kSettingsHeight);
    PressKeys(
        {"shift+Tab", "shift+Tab", "shift+Tab", "space", "Tab", "Tab", "Tab", "Tab", "space"});
    const Box chooser = WaitForWindowOfSize(kChooserWidth, kChooserHeight);
    ASSERT_TRUE(e2e::WaitUntil([&] {
        screen = Screenshot();
        return screen.At(chooser.x, chooser.y) == kAccent;
    }));
    KeepScreenshot("folder-chooser.png");
    EXPECT_EQ(screen.At(chooser.x + 5, chooser.y + chooser.height / 2), kSurface);
    // The title is drawn in the light label colour on the dark body.
    EXPECT_GT(CountColour(screen, chooser.Inside({12, 10, 300, 20}), kLabelText), 10);

    // From OK back to the edit, a typed folder, Enter; then Tab to the settings' OK and Enter.
    PressKeys({"shift+Tab", "ctrl+a"});
    e2e::RunCommand({"xdotool", "type", "--delay", "20", picked.string()});
    PressKeys({"Return"});
    ASSERT_TRUE(e2e::WaitUntil([&] { return !WindowOfSize(kChooserWidth, kChooserHeight); }));
    FocusWindowOfSize(kSettingsWidth, kSettingsHeight);
    PressKeys({"Tab", "Return"});
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ReadFile(folder.ConfigFile()).find("<LocalSaveFolder>" + picked.string() + "<") !=
               std::string::npos;
    }));

    // The close button is one step back from the settings button; Enter confirms the exit that
    // the configuration preselects.
    ASSERT_TRUE(e2e::WaitUntil([&] { return !WindowOfSize(kSettingsWidth, kSettingsHeight); }));
    FocusWindowOfSize(layout.window.width, layout.window.height);
    PressKeys({"shift+Tab", "space"});
    WaitForWindowOfSize(kExitWidth, kExitHeight);
    PressKeys({"Return"});
    EXPECT_EQ(zarnith.Wait(), 0);
}

TEST(WindowProgram, ASignalToEndItSavesTheRecordingFirst) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WindowProgramFolder folder;
        folder.WriteTinyBroadcastConfig();
        folder.ServeConfig("1",
                           "signal" + std::to_string(signal) + "-" + std::to_string(::getpid()));
        ChildProcess zarnith = folder.Launch();
        const MainLayout layout(WaitForMainWindow());
        const Clock::time_point started = StartRecording(layout, folder.Videos());
        std::this_thread::sleep_for(3s);
        zarnith.Signal(signal);
        const Clock::duration recorded = Clock::now() - started;
        EXPECT_EQ(zarnith.Wait(), 0);
        ExpectFinishedRecording(folder.Videos(), recorded);
    }
}

TEST(WindowProgram, TheDisplayServerGoingAwayLeavesAFinishedRecording) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    folder.ServeConfig("1", "xgone" + std::to_string(::getpid()));
    OwnDisplay display(folder.Path() / "xvfb");
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Clock::time_point started = StartRecording(layout, folder.Videos());
    std::this_thread::sleep_for(3s);
    display.Kill();
    const Clock::duration recorded = Clock::now() - started;
    // The toolkit ends the program at once, with a status of its own; the recording is saved
    // first.
    const int status = zarnith.Wait();
    EXPECT_TRUE(status >= 0 && status < 128) << status;
    ExpectFinishedRecording(folder.Videos(), recorded);
}

TEST(WindowProgram, AFullDiskStopsTheRecordingWithAMessageWhileTheBroadcastGoesOn) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    const std::string stream = "fulldisk-window" + std::to_string(::getpid());
    folder.ServeConfig("1", stream);
    // Room for a few seconds of the tiny recording of a still desktop.
    const e2e::NearlyFullDisk disk(folder.Videos(), 8 * 1024);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const std::vector<Colour> stoppedText = Pixels(Screenshot(), layout.status);
    ClickAt(layout.record.Centre());
    ClickAt(layout.startStop.Centre());

    ConfirmMessage();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(StopAndWaitUntilSaved(layout, stoppedText));
    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);

    std::vector<fs::path> recordings;
    for (const fs::path& file : FilesIn(folder.Videos())) {
        if (file.extension() == ".mp4") {
            recordings.push_back(file);
        }
    }
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(e2e::DecodeErrors(recordings[0]), "")
        << "what was written before the disk filled plays";
    const std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_GT(e2e::MediaSeconds(copies[0], "v"), e2e::MediaSeconds(recordings[0], "v") + 2.5)
        << "the broadcast went on after the recording stopped";
}

TEST(WindowProgram, AnAddressWithABlankIsRefusedAtStartWithoutPublishing) {
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    const std::string beforeBlank = "cut" + std::to_string(::getpid());
    folder.ServeConfig("5", beforeBlank + " rest");
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());

    ClickAt(layout.startStop.Centre());
    ConfirmMessage();
    EXPECT_TRUE(
        ShowsWhole(Screenshot(), {layout.startStop.x, layout.startStop.y}, Skin::Get().start));
    // librtmp would have published to the address cut at the blank.
    EXPECT_TRUE(e2e::RecordedFlvFiles(beforeBlank).empty());

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

namespace {
// From the launch to a mapped window, whatever the endpoints do: the start-up waits for no
// answer.
constexpr auto kWindowShowsWithin = 1s;

std::string LoopbackHttp(uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}
}  // namespace

// Endpoints whose connections never complete, and endpoints that take the request and keep
// silent, so that each request waits out its 10 s limit.
TEST(WindowProgram, ShowsAtOnceAnswersAndEndsAtOnceWhileItsEndpointsNeverAnswer) {
    for (const bool accepts : {false, true}) {
        SCOPED_TRACE(accepts ? "silent endpoints" : "endpoints that never connect");
        std::optional<test_support::StalledListener> stalled;
        std::optional<test_support::SilentListener> silent;
        const std::string endpoint =
            LoopbackHttp(accepts ? silent.emplace().Port() : stalled.emplace().Port());
        WindowProgramFolder folder;
        folder.PointAt(endpoint + "/config.json", endpoint);
        const Clock::time_point launched = Clock::now();
        ChildProcess zarnith = folder.Launch();
        const Box window = WaitForMainWindow();
        EXPECT_LT(Clock::now() - launched, kWindowShowsWithin);
        const MainLayout layout(window);
        EXPECT_TRUE(Shows(Screenshot(), layout.middleTop, Skin::Get().middleNotConfigured,
                          kConnectionLine));

        // Start is refused for want of the configuration; a second start is answered by this
        // one's window.
        ClickAt(layout.startStop.Centre());
        ConfirmMessage();
        const e2e::CommandResult second =
            e2e::RunCommand({folder.Executable().string()}, 60s, true);
        EXPECT_EQ(second.exitStatus, 0);
        EXPECT_EQ(second.err.find("did not answer"), std::string::npos) << second.err;

        // The exit gives up the request in progress instead of waiting for its limit.
        AskToExit(layout);
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(zarnith.Wait(), 0);
        EXPECT_LT(Clock::now() - asked, 5s);
    }
}

TEST(WindowProgram, TheConfigurationArrivesOnceItsEndpointRecovers) {
    std::optional<test_support::SilentListener> silent(std::in_place);
    const uint16_t port = silent->Port();
    WindowProgramFolder folder;
    folder.PointAt(LoopbackHttp(port) + "/config.json", LoopbackHttp(port));
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();

    // The version request, then the first configuration request, give up unanswered; the retry
    // finds a server that answers on the same port.
    ASSERT_TRUE(e2e::WaitUntil([&] { return silent->ClosedByClients() >= 2; }, 120s));
    EXPECT_TRUE(Shows(Screenshot(), layout.middleTop, skin.middleNotConfigured, kConnectionLine));
    silent.reset();
    const loopback::Server recovered(
        loopback::HttpResponse(200, ConfigAnswer("99", e2e::StackEnv("ZARNITH_RTMP_URL") + "/x")),
        port);
    EXPECT_TRUE(e2e::WaitUntil([&] { return ShowsConfiguration(Screenshot(), layout); }, 120s));

    AskToExit(layout);
    EXPECT_EQ(zarnith.Wait(), 0);
}

TEST(WindowProgram, WhileStartConnectsTheWindowMovesAndRepaintsAndStopGivesTheConnectUp) {
    test_support::SilentListener rtmpServer;
    WindowProgramFolder folder;
    folder.WriteTinyBroadcastConfig();
    folder.ServeRtmpUrl("8", "rtmp://127.0.0.1:" + std::to_string(rtmpServer.Port()) + "/live/x");
    ChildProcess zarnith = folder.Launch();
    const MainLayout layout(WaitForMainWindow());
    const Skin& skin = Skin::Get();
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return Shows(Screenshot(), layout.middleTop, skin.middleConfigured, kConnectionLine);
    }));
    const std::vector<Colour> stoppedText = Pixels(Screenshot(), layout.status);

    ClickAt(layout.startStop.Centre());
    ASSERT_TRUE(e2e::WaitUntil([&] {
        return ShowsWhole(Screenshot(), {layout.startStop.x, layout.startStop.y}, skin.stop);
    }));

    // Dragged by its banner while the server keeps silent, the window follows the pointer and
    // paints itself where it lands.
    const Point grip = layout.window.At(100, 20);
    const Point dropped{grip.x + 300, grip.y + 160};
    // In steps a window manager can follow: it takes the move over once the press has reached it.
    e2e::RunCommand({"xdotool",
                     "mousemove",
                     std::to_string(grip.x),
                     std::to_string(grip.y),
                     "mousedown",
                     "1",
                     "sleep",
                     "0.3",
                     "mousemove",
                     std::to_string(grip.x + 150),
                     std::to_string(grip.y + 80),
                     "sleep",
                     "0.3",
                     "mousemove",
                     std::to_string(dropped.x),
                     std::to_string(dropped.y),
                     "sleep",
                     "0.3",
                     "mouseup",
                     "1",
                     "mousemove",
                     "0",
                     "0"});
    std::optional<Box> moved;
    ASSERT_TRUE(e2e::WaitUntil([&] {
        moved = MainWindow();
        return moved && moved->x == layout.window.x + 300 && moved->y == layout.window.y + 160;
    })) << "at "
        << (moved ? std::to_string(moved->x) + "," + std::to_string(moved->y) : "none") << ", from "
        << layout.window.x << "," << layout.window.y;
    const MainLayout there(*moved);
    EXPECT_TRUE(e2e::WaitUntil([&] {
        const e2e::RgbFrame screen = Screenshot();
        // The banner left of the title buttons drawn over it.
        return Shows(screen, there.banner, skin.banner, {0, 0, 300, skin.banner.height}) &&
               ShowsWhole(screen, {there.startStop.x, there.startStop.y}, skin.stop);
    }));
    KeepScreenshot("moved-while-connecting.png");
    EXPECT_EQ(rtmpServer.ClosedByClients(), 0) << "the connect had ended before the stop";

    // Stop gives the connect up: the window is back to Start at once, with no refusal to confirm
    // (a refused start would hold its message open before the Start image returns).
    ClickAt(there.startStop.Centre());
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(e2e::WaitUntil([&] {
        const e2e::RgbFrame screen = Screenshot();
        return ShowsWhole(screen, {there.startStop.x, there.startStop.y}, skin.start) &&
               Pixels(screen, there.status) == stoppedText;
    }));
    EXPECT_LT(Clock::now() - stopped, 3s);
    EXPECT_FALSE(WindowOfSize(kMessageWidth, kMessageHeight).has_value());
    EXPECT_TRUE(e2e::WaitUntil([&] { return rtmpServer.ClosedByClients() == 1; }));

    AskToExit(there);
    EXPECT_EQ(zarnith.Wait(), 0);
}
