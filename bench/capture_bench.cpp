// Costs of grabbing and scaling a 1920x1080 screen, on the X display DISPLAY names (at least
// 1920x1080, e.g. the test stack's Xvfb); linked beside the picture path's cases and their memcpy.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <memory>
#include <vector>

#include "capture/scr_layer.h"
#include "codec/image_ops.h"
#include "codec/image_scale.h"
#include "platform/x11_connection.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kScaledWidth = 1280;
constexpr int kScaledHeight = 720;
const Rect kScreen = {0, 0, kWidth, kHeight};

bool ScreenLargeEnough(Display* display) {
    return DisplayWidth(display, DefaultScreen(display)) >= kWidth &&
           DisplayHeight(display, DefaultScreen(display)) >= kHeight;
}

// One shared-memory grab per iteration into a segment set up once, as the layer does it.
void SharedMemoryGrab(benchmark::State& state) {
    auto connection = CX11Connection::Open();
    if (!connection || !ScreenLargeEnough(connection->Get()) ||
        !XShmQueryExtension(connection->Get())) {
        state.SkipWithError("needs DISPLAY with MIT-SHM and at least 1920x1080");
        return;
    }
    Display* display = connection->Get();
    const int screen = DefaultScreen(display);
    XShmSegmentInfo info{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                        ZPixmap, nullptr, &info, kWidth, kHeight);
    info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    XShmAttach(display, &info);
    XSync(display, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    for (auto _ : state) {
        XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
    }
    XShmDetach(display, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
    state.SetItemsProcessed(state.iterations());
}

// The cursor image the layer asks for on every picture (a round trip and a small copy).
void CursorImage(benchmark::State& state) {
    auto connection = CX11Connection::Open();
    int eventBase = 0;
    int errorBase = 0;
    int major = 6;
    int minor = 0;
    if (!connection || !XFixesQueryExtension(connection->Get(), &eventBase, &errorBase) ||
        !XFixesQueryVersion(connection->Get(), &major, &minor)) {
        state.SkipWithError("needs DISPLAY with XFIXES");
        return;
    }
    for (auto _ : state) {
        XFree(XFixesGetCursorImage(connection->Get()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The layer's scalings of its 32-bit grab, to the 32-bit picture the encoders take and to a 24-bit
// one, and the 24-bit resize for comparison.
using Resize = int (*)(const uint8_t*, int, int, int, uint8_t*, int, int, int);

template <Resize resize, int sourceBytes, int targetBytes>
void Scale1080To720(benchmark::State& state) {
    const int sourceStep = kWidth * sourceBytes;
    std::vector<uint8_t> source(size_t(sourceStep) * kHeight);
    std::vector<uint8_t> target(size_t(kScaledWidth) * targetBytes * kScaledHeight);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = uint8_t(i * 7 + i / sourceStep * 3);
    }
    for (auto _ : state) {
        resize(source.data(), kWidth, kHeight, sourceStep, target.data(), kScaledWidth,
               kScaledHeight, kScaledWidth * targetBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The layer's whole GetFrame at `outputWidth` (grab, cursor, narrowing or scaling); with
// `encoderInput` also the conversions into the encoder's I420 planes: the capture loop's way
// before (24-bit picture, then YUY2, then I420) or the way it goes now (the 32-bit picture
// converted in one pass).
enum class EncoderInput { GrabOnly, ThroughYuy2, Fused };

template <int outputWidth, int outputHeight, EncoderInput input>
void ScreenLayerFrames(benchmark::State& state) {
    CScrLayer layer(kScreen);
    if (!layer.UsesSharedMemory()) {
        state.SkipWithError("needs DISPLAY with MIT-SHM and at least 1920x1080");
        return;
    }
    layer.placement = {0, 0, outputWidth, outputHeight};
    constexpr size_t kPixels = size_t{outputWidth} * outputHeight;
    std::vector<uint8_t> yuy2(kPixels * 2);
    std::vector<uint8_t> i420(kPixels * 3 / 2);
    uint8_t* u = i420.data() + kPixels;
    uint8_t* v = u + kPixels / 4;
    const uint32_t fourcc = input == EncoderInput::Fused ? kFourccRV32 : kFourccRV24;
    for (auto _ : state) {
        const VideoFrame* frame = layer.GetFrame(1.0f, fourcc);
        if (!frame) {
            state.SkipWithError("the grab failed");
            return;
        }
        if (input == EncoderInput::ThroughYuy2) {
            BgrToYuy2(frame->planes[0], frame->pitches[0], yuy2.data(), outputWidth * 2,
                      outputWidth, outputHeight);
            Yuy2ToI420(yuy2.data(), outputWidth * 2, i420.data(), outputWidth, u, outputWidth / 2,
                       v, outputWidth / 2, outputWidth, outputHeight);
        } else if (input == EncoderInput::Fused) {
            BgrxToI420(frame->planes[0], frame->pitches[0], i420.data(), outputWidth, u,
                       outputWidth / 2, v, outputWidth / 2, outputWidth, outputHeight);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Wall time for everything that waits for the X server, whose work is part of the cost.
BENCHMARK(SharedMemoryGrab)->Name("XShmGetImage_1920x1080")->UseRealTime();
BENCHMARK(CursorImage)->Name("XFixesGetCursorImage")->UseRealTime();
BENCHMARK(Scale1080To720<ResizeBgrxToBgrxLinear, 4, 4>)
    ->Name("ResizeBgrxToBgrxLinear_1920x1080_to_1280x720");
BENCHMARK(Scale1080To720<ResizeBgrxImageLinear, 4, 3>)
    ->Name("ResizeBgrxImageLinear_1920x1080_to_1280x720");
BENCHMARK(Scale1080To720<ResizeImageLinear, 3, 3>)->Name("ResizeImageLinear_1920x1080_to_1280x720");
BENCHMARK(ScreenLayerFrames<kWidth, kHeight, EncoderInput::GrabOnly>)
    ->Name("CScrLayer_GetFrame_1920x1080")
    ->UseRealTime();
BENCHMARK(ScreenLayerFrames<kScaledWidth, kScaledHeight, EncoderInput::GrabOnly>)
    ->Name("CScrLayer_GetFrame_1280x720")
    ->UseRealTime();
BENCHMARK(ScreenLayerFrames<kWidth, kHeight, EncoderInput::ThroughYuy2>)
    ->Name("grab_to_i420_through_yuy2_1920x1080")
    ->UseRealTime();
BENCHMARK(ScreenLayerFrames<kScaledWidth, kScaledHeight, EncoderInput::ThroughYuy2>)
    ->Name("grab_to_i420_through_yuy2_1280x720")
    ->UseRealTime();
BENCHMARK(ScreenLayerFrames<kWidth, kHeight, EncoderInput::Fused>)
    ->Name("grab_to_i420_fused_1920x1080")
    ->UseRealTime();
BENCHMARK(ScreenLayerFrames<kScaledWidth, kScaledHeight, EncoderInput::Fused>)
    ->Name("grab_to_i420_fused_1280x720")
    ->UseRealTime();
