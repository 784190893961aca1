// The capture loop: pacing, attach and detach, pictures at each broadcast size, elapsed times.
#include "live/video_capture_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "live_doubles.h"
#include "platform/clock.h"

namespace {
// A picture source of a fixed colour at the placement size; null pictures on request.
class SolidLayer : public CBaseLayer {
  public:
    explicit SolidLayer(std::atomic<bool>& giveNothing) : giveNothing_(giveNothing) {}
    VideoFrame* GetFrame(float, uint32_t fourcc) override {
        EXPECT_EQ(fourcc, kFourccRV32);
        if (giveNothing_) {
            return nullptr;
        }
        int w = placement.Width(), h = placement.Height();
        if (!frame_ || frame_->width != w || frame_->height != h) {
            frame_ = NewVideoFrame(w, h, kFourccRV32);
            std::fill(frame_->planes[0], frame_->planes[0] + w * h * 4, uint8_t(0x80));
        }
        return frame_.get();
    }

  private:
    std::atomic<bool>& giveNothing_;
    VideoFramePtr frame_;
};

// Reads every byte of its input, so that a picture smaller than the broadcast size is caught by
// the address sanitizer, and records the times of each picture.
class ReadingCodec : public FakeVideoCodec {
  public:
    ReadingCodec(CallLog& log, std::vector<uint32_t>& times, std::mutex& m)
        : FakeVideoCodec(log, 0), times_(times), mutex_(m) {}
    int Encode(CodecParams* params) override {
        unsigned sum = 0;
        for (int y = 0; y < params->height; ++y) {
            const uint8_t* row = params->inputData + size_t(y) * params->inputPitch;
            for (int i = 0; i < params->width * 4; ++i) {
                sum += row[i];
            }
        }
        EXPECT_GT(sum, 0u);
        std::lock_guard lock(mutex_);
        EXPECT_EQ(params->videoPts, params->videoDts);
        times_.push_back(params->videoPts);
        return 0;
    }

  private:
    std::vector<uint32_t>& times_;
    std::mutex& mutex_;
};

struct CaptureFixture {
    CaptureFixture() {
        LiveOutputs outputs;
        outputs.makePublisher = [this](CPublisherHost&) {
            return std::make_unique<FakePublisher>(log, true);
        };
        outputs.recorder = std::make_unique<FakeRecorder>(log);
        outputs.makeVideoEncoder = [this](bool) {
            return std::make_unique<ReadingCodec>(log, times, timesMutex);
        };
        outputs.makeAudioEncoder = [this](bool) { return std::make_unique<FakeAudioCodec>(log); };
        context = std::make_unique<CLiveContext>(&window, std::move(outputs));
        g_pLiveContext = context.get();
    }
    ~CaptureFixture() { g_pLiveContext = nullptr; }

    void Start(int width, int height, int frameRate) {
        context->width = width;
        context->height = height;
        context->frameRate = frameRate;
        ASSERT_EQ(context->PrepareBroadcast(), 1);
        ASSERT_EQ(context->BeginBroadcast(), 1);
    }
    size_t Pictures() {
        std::lock_guard lock(timesMutex);
        return times.size();
    }
    void WaitForPictures(size_t n) {
        for (int i = 0; i < 2000 && Pictures() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(Pictures(), n);
    }

    CallLog log;
    MessageRecorder window;
    std::mutex timesMutex;
    std::vector<uint32_t> times;
    std::atomic<bool> giveNothing{false};
    std::unique_ptr<CLiveContext> context;
};

LayerMaker SolidLayers(std::atomic<bool>& giveNothing, std::vector<Rect>* made = nullptr) {
    return [&giveNothing, made](const Rect& rect) {
        if (made) {
            made->push_back(rect);
        }
        return std::make_unique<SolidLayer>(giveNothing);
    };
}
}  // namespace

TEST(VideoCaptureThread, PacesAt39MsWhateverTheFrameRateWithRealTimes) {
    CaptureFixture f;
    std::vector<Rect> made;
    CVideoCaptureThread capture(SolidLayers(f.giveNothing, &made));
    f.context->captureRect = Rect{10, 20, 330, 260};
    f.context->pushLive = 0;
    f.Start(32, 24, 100);
    auto begin = std::chrono::steady_clock::now();
    uint32_t start = uint32_t(GetClockMs());
    capture.PostCaptureControl(f.context.get(), start);
    f.WaitForPictures(12);
    auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - begin)
                         .count();
    capture.PostCaptureControl(nullptr, 0);
    f.context->StopBroadcast();

    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].left, 10);
    EXPECT_EQ(made[0].bottom, 260);
    std::lock_guard lock(f.timesMutex);
    // Never faster than one picture per 39 ms, even with 100 frames/s configured.
    EXPECT_LE(f.times.size(), size_t(elapsedMs / 39 + 2));
    for (size_t i = 1; i < f.times.size(); ++i) {
        EXPECT_GT(f.times[i], f.times[i - 1]);
    }
    EXPECT_LT(f.times[0], uint32_t(elapsedMs + 1)) << "small, never negative (wrapped)";
    EXPECT_GE(capture.PicturesCaptured(), f.times.size());
}

TEST(VideoCaptureThread, AttachesAtEachNewSizeAndSurviveMissingPictures) {
    CaptureFixture f;
    CVideoCaptureThread capture(SolidLayers(f.giveNothing));
    for (auto [w, h] : {std::pair{16, 8}, std::pair{48, 32}, std::pair{48, 32}, std::pair{6, 4}}) {
        size_t before = f.Pictures();
        f.Start(w, h, 25);
        capture.PostCaptureControl(f.context.get(), uint32_t(GetClockMs()));
        f.WaitForPictures(before + 3);
        capture.PostCaptureControl(nullptr, 0);
        f.context->StopBroadcast();
    }

    // No picture: nothing encoded, the loop goes on.
    f.giveNothing = true;
    f.Start(16, 8, 25);
    const size_t before = f.Pictures();
    const uint64_t captured = capture.PicturesCaptured();
    capture.PostCaptureControl(f.context.get(), uint32_t(GetClockMs()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(f.Pictures(), before);
    EXPECT_EQ(capture.PicturesCaptured(), captured);
    f.giveNothing = false;
    f.WaitForPictures(before + 2);
    capture.PostCaptureControl(nullptr, 0);
    f.context->StopBroadcast();
}

TEST(VideoCaptureThread, ReportsElapsedTimeOnlyWhileRecordingOrStreaming) {
    CaptureFixture f;
    CVideoCaptureThread capture(SolidLayers(f.giveNothing));
    f.context->pushLive = 1;  // stays Preparing: the fake publisher never sends
    f.context->rtmpUrl = "rtmp://127.0.0.1/live/test";
    f.Start(16, 8, 25);
    // A start value in the future: nothing is grabbed, the report still runs.
    capture.PostCaptureControl(f.context.get(), uint32_t(GetClockMs()) + 600000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(f.Pictures(), 0u);
    f.context->state = Recording;
    std::vector<int> states;
    for (int i = 0; i < 1000 && states.size() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        states = f.window.States();
    }
    capture.PostCaptureControl(nullptr, 0);
    // Configuring, Ready, Preparing from the start; then only Recording reports.
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 3),
              (std::vector<int>{Configuring, Ready, Preparing}));
    for (size_t i = 3; i < states.size(); ++i) {
        EXPECT_EQ(states[i], Recording);
    }
    f.context->StopBroadcast();
}

TEST(VideoCaptureThread, GoesOnAcrossTheWrapOfTheMillisecondClock) {
    // 1.5 s before the 32-bit millisecond clock passes 0, as after 49.7 days of uptime.
    const int64_t advance = (int64_t(1) << 32) - int64_t(TimeGetTime()) - 1500;
    AdvanceClocksForTest(advance);
    {
        CaptureFixture f;
        CVideoCaptureThread capture(SolidLayers(f.giveNothing));
        f.context->pushLive = 0;
        f.Start(16, 8, 25);
        capture.PostCaptureControl(f.context.get(), uint32_t(GetClockMs()));
        const auto lastTime = [&] {
            std::lock_guard lock(f.timesMutex);
            return f.times.empty() ? 0u : f.times.back();
        };
        for (int i = 0; i < 6000 && lastTime() < 3000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        capture.DetachAndWait(std::chrono::seconds(10));
        f.context->StopBroadcast();

        std::lock_guard lock(f.timesMutex);
        ASSERT_FALSE(f.times.empty());
        EXPECT_GE(f.times.back(), 3000u) << "pictures go on past the wrap";
        for (size_t i = 1; i < f.times.size(); ++i) {
            EXPECT_GE(f.times[i] - f.times[i - 1], kCaptureIntervalMs - 1) << "paced at " << i;
            EXPECT_LT(f.times[i] - f.times[i - 1], 1000u) << "no pause at " << i;
        }
    }
    AdvanceClocksForTest(-advance);
}
