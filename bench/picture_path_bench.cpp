// Costs of the picture path per 1920x1080 frame, beside a plain copy of one 32-bit frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codec/image_ops.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// One frame at every stage of the path, each made from the stage before so the cases work on
// real pixels.
struct FrameStages {
    FrameStages()
        : bgrx(size_t(kWidth) * 4 * kHeight),
          bgrxCopy(bgrx.size()),
          bgr(size_t(kWidth) * 3 * kHeight),
          yuy2(size_t(kWidth) * 2 * kHeight),
          i420(size_t(kWidth) * kHeight * 3 / 2) {
        for (size_t i = 0; i < bgrx.size(); ++i) {
            bgrx[i] = uint8_t(i * 7 + i / (kWidth * 4) * 3);
        }
        CopyDropAlpha(bgrx.data(), kWidth * 4, bgr.data(), kWidth * 3, kWidth, kHeight);
        BgrToYuy2(bgr.data(), kWidth * 3, yuy2.data(), kWidth * 2, kWidth, kHeight);
    }

    uint8_t* Y() { return i420.data(); }
    uint8_t* U() { return Y() + size_t(kWidth) * kHeight; }
    uint8_t* V() { return U() + size_t(kWidth / 2) * (kHeight / 2); }

    std::vector<uint8_t> bgrx, bgrxCopy, bgr, yuy2, i420;
};

FrameStages& Stages() {
    static FrameStages stages;
    return stages;
}

// The reference the path is measured against.
void MemcpyFrame(FrameStages& s) {
    std::memcpy(s.bgrxCopy.data(), s.bgrx.data(), s.bgrx.size());
}

void CopyDropAlphaStage(FrameStages& s) {
    CopyDropAlpha(s.bgrx.data(), kWidth * 4, s.bgr.data(), kWidth * 3, kWidth, kHeight);
}
void BgrToYuy2Stage(FrameStages& s) {
    BgrToYuy2(s.bgr.data(), kWidth * 3, s.yuy2.data(), kWidth * 2, kWidth, kHeight);
}
void Yuy2ToI420Stage(FrameStages& s) {
    Yuy2ToI420(s.yuy2.data(), kWidth * 2, s.Y(), kWidth, s.U(), kWidth / 2, s.V(), kWidth / 2,
               kWidth, kHeight);
}

// Runs `stage` once per iteration; items/s is frames a second.
template <void (*stage)(FrameStages&)>
void Frames(benchmark::State& state) {
    FrameStages& stages = Stages();
    for (auto _ : state) {
        stage(stages);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Grab excluded: the 32-bit grab to the encoder's planes through BGR and YUY2 pictures.
void PicturePath(FrameStages& s) {
    CopyDropAlphaStage(s);
    BgrToYuy2Stage(s);
    Yuy2ToI420Stage(s);
}

// The same planes in one pass, as the encoders make them.
void BgrxToI420Stage(FrameStages& s) {
    BgrxToI420(s.bgrx.data(), kWidth * 4, s.Y(), kWidth, s.U(), kWidth / 2, s.V(), kWidth / 2,
               kWidth, kHeight);
}
void BgrxToNv12Stage(FrameStages& s) {
    BgrxToNv12(s.bgrx.data(), kWidth * 4, s.Y(), kWidth, s.U(), kWidth, kWidth, kHeight);
}

}  // namespace

BENCHMARK(Frames<MemcpyFrame>)->Name("memcpy_1920x1080x4");
BENCHMARK(Frames<CopyDropAlphaStage>)->Name("CopyDropAlpha");
BENCHMARK(Frames<BgrToYuy2Stage>)->Name("BgrToYuy2");
BENCHMARK(Frames<Yuy2ToI420Stage>)->Name("Yuy2ToI420");
BENCHMARK(Frames<PicturePath>)->Name("picture_path");
BENCHMARK(Frames<BgrxToI420Stage>)->Name("BgrxToI420");
BENCHMARK(Frames<BgrxToNv12Stage>)->Name("BgrxToNv12");

BENCHMARK_MAIN();
