// CPU per picture of the portal's screen layer against the X11 shared-memory layer at one size,
// at the capture loop's pace. Needs the test stack's Xvfb (DISPLAY) and a Wayland desktop of the
// same size (ZARNITH_WAYLAND_SIZE=1280x720 scripts/test-stack wayland-up), whose screen this
// keeps changing so that every picture the compositor can send is received and copied.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "capture/portal_layer.h"
#include "capture/scr_layer.h"
#include "live/video_capture_thread.h"

extern char** environ;

namespace {

constexpr int kPictures = 256;  // 10 s at the loop's pace

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's CPU time per picture over kPictures taken every kCaptureIntervalMs, PipeWire's
// thread included.
double CpuPerPicture(CBaseLayer& layer, int width, int height) {
    layer.placement = Rect{0, 0, width, height};
    int taken = 0;
    const double start = ProcessCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kPictures; ++i) {
        taken += layer.GetFrame(1.0f, kFourccRV24) != nullptr ? 1 : 0;
        next += std::chrono::milliseconds(kCaptureIntervalMs);
        std::this_thread::sleep_until(next);
    }
    const double spent = ProcessCpuSeconds() - start;
    if (taken != kPictures) {
        std::fprintf(stderr, "portal_bench: only %d of %d pictures\n", taken, kPictures);
    }
    return spent / kPictures;
}

}  // namespace

int main() {
    PortalRefusal refusal = PortalRefusal::None;
    std::shared_ptr<CPortalCapture> portal = CPortalCapture::Open("", refusal);
    if (!portal) {
        std::fprintf(stderr, "portal_bench: no screen shared (is a Wayland desktop running?)\n");
        return 1;
    }
    const int width = portal->Width();
    const int height = portal->Height();
    // In a process of its own, so that its work is not counted as ours.
    const char* changes[] = {
        "sh", "-c",
        "while :; do swaymsg -q 'workspace zz; workspace back_and_forth'; sleep 0.02; done",
        nullptr};
    pid_t changer = 0;
    if (posix_spawnp(&changer, "sh", nullptr, nullptr, const_cast<char**>(changes), environ) != 0) {
        std::fprintf(stderr, "portal_bench: cannot run swaymsg\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CPortalLayer portalLayer(portal);
    const double portalCpu = CpuPerPicture(portalLayer, width, height);
    const uint64_t received = portal->Stream().PicturesReceived();
    kill(changer, SIGTERM);
    waitpid(changer, nullptr, 0);

    CScrLayer x11Layer(Rect{0, 0, width, height});
    if (!x11Layer.UsesSharedMemory()) {
        std::fprintf(stderr, "portal_bench: the X11 layer has no shared memory (DISPLAY?)\n");
        return 1;
    }
    const double x11Cpu = CpuPerPicture(x11Layer, width, height);
    std::printf(
        "%dx%d: portal %.3f ms CPU a picture (%llu pictures received), X11 shared "
        "memory %.3f ms; ratio %.2f\n",
        width, height, portalCpu * 1e3, (unsigned long long)received, x11Cpu * 1e3,
        portalCpu / x11Cpu);
    return 0;
}
