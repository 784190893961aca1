// The screen layer and the monitor list against X servers of the test's own.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/scr_layer.h"
#include "platform/monitors.h"
#include "platform/x11_connection.h"
#include "stack.h"

// Passed to posix_spawnp so that Xvfb inherits the environment of the test.
extern char** environ;

// Named in test output rather than shown as bytes; found by argument-dependent lookup beside
// CScrLayer.
void PrintTo(CScrLayer::GrabPath path, std::ostream* out) {
    *out << (path == CScrLayer::GrabPath::Fastest ? "SharedMemory" : "Plain");
}

namespace {

using Rgb = std::array<uint8_t, 3>;
using GrabPath = CScrLayer::GrabPath;

// An Xvfb of the test's own: moving the pointer and painting here disturb no other test sharing
// the stack's display, and the test may end it.
class PrivateXvfb {
  public:
    // Returns once the server has reported its display number, so a client can connect straight
    // away. Throws if the pipe or the server cannot be had. `options` go after the fixed
    // arguments.
    explicit PrivateXvfb(const std::string& screen, const std::vector<std::string>& options = {}) {
        int fds[2];
        // Close-on-exec keeps both ends from leaking into the server; the copy made on descriptor
        // 3 below does not carry the flag.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // The server picks a free display number and writes it to descriptor 3.
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        argv.insert(argv.end(), options.begin(), options.end());
        // posix_spawnp wants writable strings and a closing null pointer. These pointers lead into
        // `argv`, which must not change until the spawn is done.
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With this copy of the write end still open, a server that died early would never cause
        // an end of file, and the loop below would wait for ever.
        close(fds[1]);
        std::string number;
        char c;
        // Reads byte by byte up to the newline: "99\n" gives the name ":99". An end of file also
        // stops it, and leaves `number` empty if the server wrote nothing.
        while (spawned == 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (spawned != 0 || number.empty()) {
            // The destructor does not run for a constructor that throws, so a server already
            // started has to be ended here.
            Kill();
            throw std::runtime_error("Xvfb did not start");
        }
        name_ = ":" + number;
    }
    ~PrivateXvfb() { Kill(); }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& Name() const { return name_; }
    // A SIGTERM that lands while the server still sets itself up is forgotten when its main
    // loop starts, so it is followed by a SIGKILL after a while.
    void Kill() {
        // Makes a second call do nothing, as when a test ends the server itself and the destructor
        // follows.
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        // waitpid gives 0 while the server runs; anything else ends the loop, with the process
        // reaped. At 10 ms a turn, the SIGKILL comes after 500 waits, about 5 seconds, and is sent
        // once.
        for (int waits = 0; waitpid(pid_, nullptr, WNOHANG) == 0; ++waits) {
            if (waits == 500) {
                kill(pid_, SIGKILL);
            }
            usleep(10000);
        }
        // The system may give the old id to another process, which a later call must not signal.
        pid_ = 0;
    }

  private:
    pid_t pid_ = 0;
    std::string name_;
};

// Points DISPLAY, which the layer and the stack's helpers connect to, at another server, or at
// none for an empty name.
class ScopedDisplay {
  public:
    // The variable belongs to the whole process, so scopes must nest: each one puts back what it
    // found when it was made.
    explicit ScopedDisplay(const std::string& name) {
        // Copied, because the string getenv returns may be changed or freed by the setenv below.
        if (const char* old = std::getenv("DISPLAY")) {
            previous_ = old;
        }
        if (name.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", name.c_str(), 1);
        }
    }
    ~ScopedDisplay() {
        if (previous_) {
            setenv("DISPLAY", previous_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

  private:
    // Empty when DISPLAY was not set at all, in which case the destructor unsets it again.
    std::optional<std::string> previous_;
};

// Bytes lie in memory as blue, green, red, hence the reversed order; the fourth byte of a 32-bit
// pixel is ignored. With 24 bits and a pitch of 480, pixel (2, 1) starts at 480 + 2 * 3 = 486.
Rgb PixelAt(const VideoFrame& frame, int x, int y) {
    const size_t pixelBytes = frame.fourcc == kFourccRV32 ? 4 : 3;
    const uint8_t* p = frame.planes[0] + size_t(y) * frame.pitches[0] + x * pixelBytes;
    return {p[2], p[1], p[0]};
}

// For failure messages: a uint8_t streamed as it is would print as a character.
std::string Describe(Rgb rgb) {
    return "rgb(" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," +
           std::to_string(rgb[2]) + ")";
}

// Scaling may darken a colour by up to a hundredth (libyuv's filter weights).
bool NearScaled(Rgb actual, Rgb exact) {
    // In whole numbers, 255 accepts 252 and up (255 * 127 / 128 is 253, less 1), 90 accepts 88 to
    // 91, and 0 accepts 0 and 1. The 1 on either side allows for rounding.
    for (int c = 0; c < 3; ++c) {
        if (actual[c] > exact[c] + 1 || actual[c] < exact[c] * 127 / 128 - 1) {
            return false;
        }
    }
    return true;
}

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 360;
// The right and bottom edges are exclusive: the two monitors meet at x = 320 without sharing a
// column.
const Rect kLeftMonitor = {0, 0, 320, 360};
const Rect kRightMonitor = {320, 0, 640, 360};
constexpr Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255},
              kWhite = {255, 255, 255}, kGrey = {90, 90, 90};

// One two-monitor server for all tests of the process; each test paints what it looks at.
class TwoMonitorServer : public ::testing::Test {
  protected:
    // GoogleTest calls this once for each suite built on the class. The teardown clears both
    // pointers, so a suite that runs after another starts its own server.
    static void SetUpTestSuite() {
        if (server_) {
            return;
        }
        // Xlib wants its thread support set up ahead of other calls, and one test below closes a
        // layer on another thread.
        EnsureXlibThreads();
        server_ = new PrivateXvfb(std::to_string(kScreenWidth) + "x" +
                                  std::to_string(kScreenHeight) + "x24");
        // Must follow the server's start, which yields the name, and come before xrandr, which
        // finds the server through DISPLAY.
        display_ = new ScopedDisplay(server_->Name());
        // xrandr takes pixels/millimetres for each side, then the offset: 320 pixels across 85 mm
        // at +0 and at +320. L is defined first, the order the monitor test expects.
        for (const std::vector<std::string>& monitor :
             {std::vector<std::string>{"xrandr", "--setmonitor", "L", "320/85x360/95+0+0",
                                       "screen"},
              std::vector<std::string>{"xrandr", "--setmonitor", "R", "320/85x360/95+320+0",
                                       "none"}}) {
            ASSERT_EQ(e2e::RunCommand(monitor).exitStatus, 0);
        }
    }
    static void TearDownTestSuite() {
        // DISPLAY goes back to its former value before the server it points to is ended.
        delete display_;
        display_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

    static PrivateXvfb* server_;
    static ScopedDisplay* display_;
};

PrivateXvfb* TwoMonitorServer::server_ = nullptr;
ScopedDisplay* TwoMonitorServer::display_ = nullptr;

// Runs each of its tests once for each grab path, which GetParam() returns. The layers connect
// through DISPLAY, while `control_` is a separate client of the same server.
class ScreenLayer : public TwoMonitorServer, public ::testing::WithParamInterface<GrabPath> {
  protected:
    void SetUp() override {
        control_ = XOpenDisplay(server_->Name().c_str());
        ASSERT_NE(control_, nullptr);
        int major = 6;
        int minor = 0;
        ASSERT_TRUE(XFixesQueryVersion(control_, &major, &minor));
        // Parks the pointer at (610, 330), outside the rectangles the tests grab, so that no
        // cursor is drawn over the pixels they compare. Tests that want the cursor move it
        // themselves.
        MovePointer(kRightMonitor.right - 30, kRightMonitor.bottom - 30);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and then there may be no connection to close.
        if (control_) {
            XCloseDisplay(control_);
        }
    }

    // With the root window as destination, x and y are screen coordinates. XSync waits until the
    // server has handled the warp; without it a grab over the layer's own connection could still
    // see the old position.
    void MovePointer(int x, int y) {
        XWarpPointer(control_, None, DefaultRootWindow(control_), 0, 0, 0, 0, x, y);
        XSync(control_, False);
    }

    // A placement as large as the rectangle means no scaling at 1.0, so pixels can be compared
    // exactly.
    static std::unique_ptr<CScrLayer> LayerAtCaptureSize(const Rect& rect) {
        auto layer = std::make_unique<CScrLayer>(rect, GetParam());
        layer->placement = {0, 0, rect.Width(), rect.Height()};
        return layer;
    }

    Display* control_ = nullptr;  // the test's own connection: pointer and cursor image
};

TEST_P(ScreenLayer, GrabsTheRectangleAtCaptureSizeIntoTheSourceFrame) {
    e2e::ColourWindow red(0, 0, 160, 90, kRed), green(160, 0, 160, 90, kGreen),
        blue(0, 90, 160, 90, kBlue), white(160, 90, 160, 90, kWhite);
    // The windows meet at (160, 90) on the screen, which is (80, 45) in the grabbed picture, its
    // exact centre.
    const Rect rect = {80, 45, 240, 135};  // across the four quarters
    auto layer = LayerAtCaptureSize(rect);
    // A layer that quietly fell back to the plain path would fail here instead of testing the same
    // path twice.
    EXPECT_EQ(layer->UsesSharedMemory(), GetParam() == GrabPath::Fastest);
    EXPECT_FLOAT_EQ(layer->aspect, 160.0f / 90.0f);

    const VideoFrame* frame = layer->GetFrame(1.0f, kFourccRV24);
    ASSERT_NE(frame, nullptr);
    // Without scaling or border the grabbed frame itself is handed out, with no second copy.
    EXPECT_EQ(frame, layer->sourceFrame.get());
    EXPECT_EQ(frame->fourcc, kFourccRV24);
    EXPECT_EQ(frame->width, 160);
    EXPECT_EQ(frame->height, 90);
    EXPECT_EQ(frame->pitches[0], 480);
    int wrong = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            const Rgb expected = y < 45 ? (x < 80 ? kRed : kGreen) : (x < 80 ? kBlue : kWhite);
            wrong += PixelAt(*frame, x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);

    // Every call grabs anew into the same frame.
    e2e::ColourWindow grey(0, 0, 320, 180, kGrey);
    EXPECT_EQ(layer->GetFrame(1.0f, kFourccRV24), frame);
    // Read through the pointer from the first call: the grey window now covers the coloured ones.
    EXPECT_EQ(PixelAt(*frame, 0, 0), kGrey);
    EXPECT_EQ(PixelAt(*frame, 159, 89), kGrey);
}

TEST_P(ScreenLayer, StretchesThePictureInsideTheBorderOnTheBackground) {
    e2e::ColourWindow red(0, 0, 160, 90, kRed), green(160, 0, 160, 90, kGreen),
        blue(0, 90, 160, 90, kBlue), white(160, 90, 160, 90, kWhite);
    auto layer = std::make_unique<CScrLayer>(Rect{0, 0, 320, 180}, GetParam());
    layer->placement = {0, 0, 100, 60};
    // The border is not scaled with the placement: at 2.0 the picture is 200 - 2 * 10 = 180 wide
    // and 120 - 2 * 10 = 100 high.
    layer->border = 10;
    layer->background = 0x00332211;  // red 0x11, green 0x22, blue 0x33
    const Rgb background = {0x11, 0x22, 0x33};

    const VideoFrame* frame = layer->GetFrame(2.0f, kFourccRV24);
    ASSERT_NE(frame, nullptr);
    // A stretched picture needs a frame of its own beside the grabbed one.
    EXPECT_NE(frame, layer->sourceFrame.get());
    ASSERT_EQ(frame->width, 200);
    ASSERT_EQ(frame->height, 120);
    EXPECT_EQ(frame->pitches[0], 600);
    // The picture occupies 180 x 100 from (10, 10): quarters of 90 x 50, checked away from
    // the seams where neighbouring colours mix.
    int wrong = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            const bool margin = x < 10 || x >= 190 || y < 10 || y >= 110;
            // The seams lie at x = 10 + 90 = 100 and y = 10 + 50 = 60; two pixels on either side
            // are left out too.
            const bool nearSeam = std::abs(x - 100) < 3 || std::abs(y - 60) < 3;
            const Rgb pixel = PixelAt(*frame, x, y);
            if (margin) {
                wrong += pixel != background;
            } else if (!nearSeam) {
                const Rgb expected =
                    y < 60 ? (x < 100 ? kRed : kGreen) : (x < 100 ? kBlue : kWhite);
                wrong += !NearScaled(pixel, expected);
            }
        }
    }
    EXPECT_EQ(wrong, 0);

    // The margin is painted when the frame is made and on request, not on every call.
    std::fill_n(frame->planes[0], 600 * 5, 0xee);
    // The five rows just overwritten lie within the ten rows of the top margin, so a call that
    // redraws the picture alone leaves the 0xee bytes standing.
    EXPECT_EQ(layer->GetFrame(2.0f, kFourccRV24), frame);
    EXPECT_EQ(PixelAt(*frame, 0, 0), (Rgb{0xee, 0xee, 0xee}));
    layer->refillBackground = true;
    EXPECT_EQ(layer->GetFrame(2.0f, kFourccRV24), frame);
    // The request holds for one call: the layer clears the flag once it has painted.
    EXPECT_FALSE(layer->refillBackground);
    EXPECT_EQ(PixelAt(*frame, 0, 0), background);
    // The last pixel of the overwritten rows, so the repaint reached all the way across.
    EXPECT_EQ(PixelAt(*frame, 199, 4), background);

    layer->border = 0;
    layer->placement = {0, 0, 80, 45};
    // The new size needs another frame, so the pointer is taken afresh. At 80 x 45 the quarters
    // meet near (40, 22), which puts (10, 10) in the red and (70, 35) in the white.
    frame = layer->GetFrame(1.0f, kFourccRV24);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 80);
    EXPECT_EQ(frame->height, 45);
    EXPECT_TRUE(NearScaled(PixelAt(*frame, 10, 10), kRed)) << Describe(PixelAt(*frame, 10, 10));
    EXPECT_TRUE(NearScaled(PixelAt(*frame, 70, 35), kWhite)) << Describe(PixelAt(*frame, 70, 35));
}

// The expected picture is worked out from the server's cursor image: opaque pixels show the
// cursor, transparent ones the grey below, with the image's top-left corner at the pointer.
TEST_P(ScreenLayer, DrawsTheCursorImageFromThePointerPositionClippedToTheRectangle) {
    // Covers the whole left monitor, so each pixel without a cursor has a known colour.
    e2e::ColourWindow grey(kLeftMonitor.left, kLeftMonitor.top, kLeftMonitor.Width(),
                           kLeftMonitor.Height(), kGrey);
    const Rect rect = {40, 40, 200, 160};
    auto layer = LayerAtCaptureSize(rect);
    struct Case {
        const char* where;
        int x, y;
        bool visible;
    };
    // The second case starts at (35, 33), which cuts off the image's first 5 columns and 7 rows.
    // The third starts at (194, 156), where at most 6 x 4 pixels fit.
    for (const Case& c :
         {Case{"inside", 100, 80, true},
          Case{"over the left and top edges", rect.left - 5, rect.top - 7, true},
          Case{"over the right and bottom edges", rect.right - 6, rect.bottom - 4, true},
          Case{"on the other monitor", 500, 200, false}}) {
        SCOPED_TRACE(c.where);
        MovePointer(c.x, c.y);
        std::unique_ptr<XFixesCursorImage, int (*)(void*)> cursor(XFixesGetCursorImage(control_),
                                                                  XFree);
        ASSERT_TRUE(cursor);
        // Confirms that the pointer arrived where it was sent, since the expected picture is built
        // from this position.
        ASSERT_EQ(cursor->x, c.x);
        ASSERT_EQ(cursor->y, c.y);
        const VideoFrame* frame = layer->GetFrame(1.0f, kFourccRV24);
        ASSERT_NE(frame, nullptr);
        int cursorPixels = 0;
        int wrong = 0;
        for (int y = 0; y < frame->height; ++y) {
            for (int x = 0; x < frame->width; ++x) {
                // From picture to cursor image: with the pointer at (35, 33), picture pixel (0, 0)
                // shows image pixel (40 - 35, 40 - 33) = (5, 7). Values outside the image leave
                // the grey.
                const int cx = rect.left + x - cursor->x;
                const int cy = rect.top + y - cursor->y;
                Rgb expected = kGrey;
                if (cx >= 0 && cy >= 0 && cx < cursor->width && cy < cursor->height) {
                    // 32 bits of ARGB in each long, which Xlib may sign-extend.
                    const unsigned long argb = cursor->pixels[cy * cursor->width + cx];
                    const unsigned alpha = (argb >> 24) & 0xff;
                    if (alpha != 0 && alpha != 255) {
                        continue;  // blended: not worked out here
                    }
                    if (alpha == 255) {
                        // Each cast keeps the lowest byte: 0xff102030 gives red 0x10, green 0x20,
                        // blue 0x30.
                        expected = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)};
                        ++cursorPixels;
                    }
                }
                wrong += PixelAt(*frame, x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        // Without this, a cursor whose visible pixels were all skipped as blended would pass
        // unnoticed, and so would one expected on the wrong monitor.
        EXPECT_EQ(cursorPixels > 0, c.visible);
    }
}

TEST_P(ScreenLayer, GivesNullForARectangleOffTheScreenOrAnotherFormat) {
    // The first reaches 50 pixels past the right edge and is refused, not clipped; the second lies
    // wholly outside; the third has no width.
    for (const Rect& rect : {Rect{kScreenWidth - 50, 100, kScreenWidth + 50, 200},
                             Rect{2000, 2000, 2100, 2100}, Rect{10, 10, 10, 50}}) {
        auto layer = LayerAtCaptureSize(rect);
        EXPECT_EQ(layer->GetFrame(1.0f, kFourccRV24), nullptr) << rect.left << "," << rect.top;
    }
    auto layer = LayerAtCaptureSize({0, 0, 32, 32});
    // A refused format must not spoil the layer: the next line asks the same one again and gets
    // its picture.
    EXPECT_EQ(layer->GetFrame(1.0f, kFourccYUY2), nullptr);
    EXPECT_NE(layer->GetFrame(1.0f, kFourccRV24), nullptr);
}

// The capture loop asks for 32-bit pictures, which the encoders convert themselves: they must
// hold the pixels of the 24-bit ones, cursor, scaling and margin included.
TEST_P(ScreenLayer, ThirtyTwoBitPicturesHoldTheTwentyFourBitPixels) {
    e2e::ColourWindow red(0, 0, 160, 90, kRed), green(160, 0, 160, 90, kGreen),
        blue(0, 90, 160, 90, kBlue), white(160, 90, 160, 90, kWhite);
    // Inside the rectangle grabbed below, so the cursor is part of both pictures.
    MovePointer(150, 80);
    struct Case {
        Rect placement;
        // The rectangle is 240 x 135, so the first case is not scaled, the second is, and the
        // third also has a margin, which leaves 86 x 46 for the picture.
        int border;
    } cases[] = {{{0, 0, 240, 135}, 0}, {{0, 0, 100, 60}, 0}, {{0, 0, 100, 60}, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.placement.Width() << "x" << c.placement.Height()
                                        << " border " << c.border);
        auto layer = std::make_unique<CScrLayer>(Rect{40, 20, 280, 155}, GetParam());
        layer->placement = c.placement;
        layer->border = c.border;
        layer->background = 0x00332211;
        const VideoFrame* packed = layer->GetFrame(1.0f, kFourccRV24);
        ASSERT_NE(packed, nullptr);
        // The pixels are copied out before the 32-bit request, since that call may reuse or
        // replace the frame `packed` points to.
        std::vector<Rgb> expected;
        for (int y = 0; y < packed->height; ++y) {
            for (int x = 0; x < packed->width; ++x) {
                expected.push_back(PixelAt(*packed, x, y));
            }
        }
        const VideoFrame* wide = layer->GetFrame(1.0f, kFourccRV32);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(wide->fourcc, kFourccRV32);
        ASSERT_EQ(wide->width, c.placement.Width());
        ASSERT_EQ(wide->height, c.placement.Height());
        // Rows may be padded, so the pitch is held to a minimum and not to an exact value.
        EXPECT_GE(wide->pitches[0], wide->width * 4);
        int wrong = 0;
        for (int y = 0; y < wide->height; ++y) {
            for (int x = 0; x < wide->width; ++x) {
                wrong += PixelAt(*wide, x, y) != expected[size_t(y) * wide->width + x];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_P(ScreenLayer, GivesNullOnceTheServerIsGoneAndClosesFromAnotherThread) {
    PrivateXvfb doomed("64x64x24");
    std::unique_ptr<CScrLayer> layer;
    {
        // DISPLAY names the doomed server just while the layer is made; the layer keeps that
        // connection afterwards.
        ScopedDisplay display(doomed.Name());
        layer = LayerAtCaptureSize({0, 0, 32, 32});
    }
    ASSERT_NE(layer->GetFrame(1.0f, kFourccRV24), nullptr);
    // Kill() returns after the process is reaped, so the next grab is sure to meet a dead server.
    // Xlib by default ends the program when a connection breaks, so getting past that grab matters
    // as much as the null.
    doomed.Kill();
    EXPECT_EQ(layer->GetFrame(1.0f, kFourccRV24), nullptr);
    EXPECT_EQ(layer->GetFrame(1.0f, kFourccRV24), nullptr);
    // The join makes sure that the layer is gone before the test goes on, and that the captured
    // reference outlives the thread.
    std::thread([&layer] { layer.reset(); }).join();

    // Without any server there is nothing to give either.
    ScopedDisplay nowhere("");
    // Making a layer must succeed even with no display to connect to; the failure shows as a null
    // frame.
    EXPECT_EQ(LayerAtCaptureSize({0, 0, 32, 32})->GetFrame(1.0f, kFourccRV24), nullptr);
    EXPECT_TRUE(EnumerateMonitors().empty());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ScreenLayer,
                         ::testing::Values(GrabPath::Fastest, GrabPath::Plain),
                         [](const ::testing::TestParamInfo<GrabPath>& info) {
                             // Goes through PrintTo above, so the tests end in "/SharedMemory" and
                             // "/Plain". GoogleTest takes letters, digits and underscores in such
                             // names.
                             return ::testing::PrintToString(info.param);
                         });

// Turns rectangles into arrays, which GoogleTest can compare and print number by number; their
// order is kept.
std::vector<std::array<int, 4>> Corners(const std::vector<Rect>& rects) {
    std::vector<std::array<int, 4>> corners;
    for (const Rect& r : rects) {
        corners.push_back({r.left, r.top, r.right, r.bottom});
    }
    return corners;
}

TEST_F(TwoMonitorServer, MonitorsComeInTheServersOrder) {
    // Comparing vectors checks count and order together: R before L would fail.
    EXPECT_EQ(Corners(EnumerateMonitors()), Corners({kLeftMonitor, kRightMonitor}));
}

TEST(Monitors, AServerWithoutRandrGivesTheWholeScreen) {
    // Started without the RandR extension, this server has no monitor list to give, so the
    // expected answer is one rectangle of its full 200 x 100.
    PrivateXvfb server("200x100x24", {"-extension", "RANDR"});
    ScopedDisplay display(server.Name());
    EXPECT_EQ(Corners(EnumerateMonitors()), Corners({{0, 0, 200, 100}}));
}

}  // namespace
