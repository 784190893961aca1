// The mixer's timeline rules, driven pass by pass on the test's own clock with source doubles.
#include "audio/audio_mixer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

constexpr int kRate = 44100;
// 10000 units of 100 ns make one millisecond. Multiply by this when adding milliseconds to a
// timeline value.
constexpr uint64_t kMs = 10000;             // 100-ns units
constexpr uint64_t kStart = 1000000 * kMs;  // where the timeline begins
// Attach times are given in milliseconds while the timeline counts 100-ns units; both constants
// must name the same instant or the expected timestamps shift.
constexpr int32_t kStartMs = 1000000;       // the same in GetClockMs units
// 441 frames times two channels; counts of samples here include both channels.
constexpr int kChunkSamples = 882;          // 10 ms of stereo at 44100 Hz
// Four 10 ms chunks of 16-bit samples: 4 x 882 x 2 = 7056 bytes, or 40 ms of sound.
constexpr int kHandOffBytes = 4 * kChunkSamples * 2;

// The timestamp is in milliseconds since the attach time, whereas now is the test clock in 100-ns
// units, or 0 when the feed was given no clock.
struct HandOff {
    uint32_t timestamp;
    int length;
    std::vector<int16_t> samples;
    uint64_t now;
};

// Records every hand-off; safe to call from the mixer thread.
class RecordingFeed : public CAudioEncoderFeed {
  public:
    // The clock is read on the thread that hands off and mutex_ does not guard its writer, so pass
    // one only when the test runs the passes itself.
    explicit RecordingFeed(const uint64_t* clock = nullptr) : clock_(clock) {}

    int EncodeAudio(const uint8_t* pcm, int length, uint32_t timestamp) override {
        // Copies the sound during the call, so the record does not depend on how long the caller
        // keeps its buffer.
        std::vector<int16_t> samples(size_t(length) / 2);
        std::memcpy(samples.data(), pcm, samples.size() * 2);
        {
            std::lock_guard lock(mutex_);
            handOffs_.push_back({timestamp, length, std::move(samples), clock_ ? *clock_ : 0});
        }
        // Notifies after the lock is released, so a woken waiter does not at once block on the
        // mutex.
        changed_.notify_all();
        return 0;
    }

    // Returns a copy taken under the lock, so tests can walk it while the mixer thread goes on
    // adding.
    std::vector<HandOff> HandOffs() {
        std::lock_guard lock(mutex_);
        return handOffs_;
    }

    // Waits (generously) until `count` hand-offs have arrived; false if they never do.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return handOffs_.size() >= count; });
    }

    // Everything handed off, as one stream.
    std::vector<int16_t> Stream() {
        // Index 0 is the first sample of the first hand-off. It matches the timeline's start, and
        // so SampleAt, only if the feed was attached at kStartMs before the first pass.
        std::vector<int16_t> stream;
        for (const HandOff& handOff : HandOffs()) {
            stream.insert(stream.end(), handOff.samples.begin(), handOff.samples.end());
        }
        return stream;
    }

  private:
    const uint64_t* clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HandOff> handOffs_;
};

// A source with chunks laid out in advance; a chunk can be held back until the clock reaches
// the moment it becomes readable.
class FakeSource : public CBaseDevice {
  public:
    // Keeps a reference to the clock, so it sees the test's time move and must not outlive it.
    explicit FakeSource(const uint64_t& clock) : clock_(clock) {}

    // A 10 ms chunk of one value in every sample.
    void Add(uint64_t timestamp, int16_t value, uint64_t readableFrom = 0) {
        AddSamples(timestamp, std::vector<int16_t>(kChunkSamples, value), readableFrom);
    }
    void AddSamples(uint64_t timestamp, std::vector<int16_t> samples, uint64_t readableFrom) {
        chunks_.push_back({timestamp, readableFrom, std::move(samples)});
    }

    void Release() override {}
    // Does not consume the chunk: reading again without a release returns the same one. Only the
    // front chunk's readable time is checked, so a chunk held back also holds back those behind
    // it.
    int ReadChunk(const uint8_t** data, int* length, uint64_t* timestamp) override {
        // Counts attempts that find nothing too, which lets tests see whether the mixer still
        // polls the source.
        ++reads;
        if (chunks_.empty() || clock_ < chunks_.front().readableFrom) {
            return -1;
        }
        const Chunk& chunk = chunks_.front();
        *data = reinterpret_cast<const uint8_t*>(chunk.samples.data());
        *length = int(chunk.samples.size() * 2);
        *timestamp = chunk.timestamp;
        return 0;
    }
    // Needs a chunk in the queue, and ends the life of the samples that the last read pointed to.
    int ReleaseChunk() override {
        ++releases;
        chunks_.pop_front();
        return 0;
    }

    size_t Pending() const { return chunks_.size(); }
    int reads = 0;
    int releases = 0;

  private:
    struct Chunk {
        uint64_t timestamp;
        uint64_t readableFrom;
        std::vector<int16_t> samples;
    };
    const uint64_t& clock_;
    std::deque<Chunk> chunks_;
};

// The first sample (of both channels) that a chunk stamped `offsetMs` after the start lands on.
size_t SampleAt(uint64_t offsetMs) {
    // There are 44.1 frames in a millisecond, rounded down to a whole frame before doubling, so
    // the index falls on a left sample. For 131 ms: 131 x 441 / 10 = 5777 frames, index 11554.
    return size_t(offsetMs * 441 / 10) * 2;
}

class AudioMixerTest : public ::testing::Test {
  protected:
    FakeSource& AddSource(float gain = 1.0f) {
        // Held by pointer so that the returned reference stays valid when the vector grows, until
        // Restart clears it.
        sources_.push_back(std::make_unique<FakeSource>(now_));
        sources_.back()->gain = gain;
        mixer_->AddSource(sources_.back().get());
        return *sources_.back();
    }

    // A fresh mixer with no sources, its clock at the timeline's start.
    void Restart() {
        // Replaces the old mixer before its sources are destroyed, because it was given raw
        // pointers to them.
        mixer_ = CAudioMixer::WithoutThread(kRate, kStart);
        sources_.clear();
        now_ = kStart;
    }

    // One pass per millisecond, as the mixer thread runs them.
    void RunFor(uint64_t ms) {
        for (uint64_t i = 0; i < ms; ++i) {
            // The clock moves before the pass, so the first pass after a restart runs at 1 ms, not
            // at 0.
            now_ += kMs;
            mixer_->RunPass(now_);
        }
    }

    uint64_t now_ = kStart;
    std::vector<std::unique_ptr<FakeSource>> sources_;
    RecordingFeed feed_{&now_};
    // Declared last so that it is destroyed first, while the sources and the feed it points to
    // still exist.
    std::unique_ptr<CAudioMixer> mixer_ = CAudioMixer::WithoutThread(kRate, kStart);
};

TEST_F(AudioMixerTest, SilenceIsHandedOffEvery40msFromTheFirstReadTimeAtOrAfterTheStart) {
    struct Case {
        int32_t startAfterTimeline;  // ms
        uint32_t firstTimestamp;
    };
    // Read times lie every 40 ms from the timeline's start, and the first hand-off is the first of
    // them not before the attach time. Attaching at 25 ms waits for the one at 40 ms, hence
    // timestamp 15. Attaching 100 ms before the timeline begins makes its first read time 100.
    for (const Case& c :
         {Case{0, 0}, Case{1, 39}, Case{25, 15}, Case{39, 1}, Case{40, 0}, Case{-100, 100}}) {
        SCOPED_TRACE("start " + std::to_string(c.startAfterTimeline) + " ms after the timeline");
        Restart();
        RecordingFeed feed;
        mixer_->AttachLiveContext(&feed, kStartMs + c.startAfterTimeline);
        RunFor(2000);

        const std::vector<HandOff> handOffs = feed.HandOffs();
        // About 1400 ms of the 2000 get handed off, some 35 blocks. The check keeps the loop below
        // from passing on an empty list.
        ASSERT_GT(handOffs.size(), 30u);
        for (size_t i = 0; i < handOffs.size(); ++i) {
            EXPECT_EQ(handOffs[i].timestamp, c.firstTimestamp + 40 * i);
            EXPECT_EQ(handOffs[i].length, kHandOffBytes);
            EXPECT_EQ(handOffs[i].samples, std::vector<int16_t>(4 * kChunkSamples, 0));
        }
    }
}

TEST_F(AudioMixerTest, HandsOffAbout600msBehindTheClockAndStopsWhenDetached) {
    mixer_->AttachLiveContext(&feed_, kStartMs);
    RunFor(3000);
    const size_t attached = feed_.HandOffs().size();
    // A null feed detaches, and passes run after it must add nothing to the record.
    mixer_->AttachLiveContext(nullptr, 0);
    RunFor(1000);

    const std::vector<HandOff> handOffs = feed_.HandOffs();
    EXPECT_EQ(handOffs.size(), attached);
    ASSERT_GT(handOffs.size(), 50u);
    for (const HandOff& handOff : handOffs) {
        // The timestamps count from kStartMs, so adding them to kStart gives back the time of the
        // sound that was handed off.
        const uint64_t readTime = kStart + handOff.timestamp * kMs;
        // The delay may vary by 40 ms, the length of one hand-off.
        EXPECT_GE(handOff.now - readTime, 560 * kMs);
        EXPECT_LE(handOff.now - readTime, 600 * kMs);
    }
}

// Chunk k carries bit k % 14 in every sample, so overlapping chunks stay apart in the sum.
TEST_F(AudioMixerTest, ChunksStayContiguousUntilAGapOrDriftMakesThemFollowTheirTimestamps) {
    // The values are characters so that the table can spell the placement of each chunk as one
    // letter of a string.
    enum Placement : char { AtTimestamp = 'T', AfterPrevious = 'C' };
    struct Case {
        const char* name;
        std::vector<uint64_t> offsetsMs;
        std::string placements;
    };
    std::vector<uint64_t> lateEach;
    for (uint64_t k = 0; k < 22; ++k) {
        // Chunks last 10 ms but are stamped 11 ms apart, so each adds 1 ms of drift. Chunk 20 is
        // 20 ms late and still follows its predecessor. Chunk 21 would be 21 ms late and moves to
        // its timestamp, 331 ms.
        lateEach.push_back(100 + 11 * k);
    }
    // Stamps exactly 20 ms apart, two durations, still join, so a chunk stamped 120 sounds at 110.
    // At 21 ms apart the chunk goes to its own time and leaves a gap. A step back also goes to its
    // own time and overlaps the sound already there.
    const Case cases[] = {
        {"on time", {100, 110, 120}, "TCC"},
        {"a millisecond late each", {100, 111, 122, 133}, "TCCC"},
        {"exactly two durations apart", {100, 120}, "TC"},
        {"more than two durations apart", {100, 110, 131}, "TCT"},
        {"a step back in time", {100, 110, 105}, "TCT"},
        {"late until the drift exceeds the tolerance", lateEach,
         "T" + std::string(20, AfterPrevious) + "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        RecordingFeed feed;
        mixer_->AttachLiveContext(&feed, kStartMs);
        FakeSource& source = AddSource();
        for (size_t k = 0; k < c.offsetsMs.size(); ++k) {
            // Distinct bits add without a carry, so a chunk can be found inside an overlap. The
            // highest is 8192 and fourteen together make 16383, which fits in 16 bits. Chunks
            // sharing a bit are 14 places apart and do not meet.
            source.Add(kStart + c.offsetsMs[k] * kMs, int16_t(1 << (k % 14)));
        }
        RunFor(2000);

        EXPECT_EQ(source.Pending(), 0u);
        const std::vector<int16_t> stream = feed.Stream();
        size_t expectedStart = 0;
        for (size_t k = 0; k < c.offsetsMs.size(); ++k) {
            SCOPED_TRACE("chunk " + std::to_string(k));
            // A contiguous chunk is counted from where the previous one was placed, not from that
            // one's timestamp, so earlier drift carries on.
            expectedStart = c.placements[k] == AtTimestamp ? SampleAt(c.offsetsMs[k])
                                                           : expectedStart + kChunkSamples;
            const int bit = 1 << (k % 14);
            // Also covers the read just past the chunk's end below.
            ASSERT_LT(expectedStart + kChunkSamples, stream.size());
            // The samples directly before and after must lack the bit, which pins both edges to
            // the exact sample.
            EXPECT_FALSE(stream[expectedStart - 1] & bit);
            for (size_t i = 0; i < kChunkSamples; ++i) {
                ASSERT_TRUE(stream[expectedStart + i] & bit) << "sample " << i;
            }
            EXPECT_FALSE(stream[expectedStart + kChunkSamples] & bit);
        }
    }
}

// A period and its chunk last exactly as long, except at a rate where only a far longer period
// could (44056 = 4 x 11014 Hz).
TEST(SourcePeriod, SpansTheSameTimeOnTheDeviceAndOnTheTimeline) {
    // The mix runs at 44100 Hz. At 22050 Hz, 10 ms would be 220.5 frames, so the period is 221
    // frames, which lasts exactly as long as 442 mix frames. At 7350 Hz, 74 frames match 444.
    struct Case {
        int rate, deviceFrames, mixFrames;
    } cases[] = {{44100, 441, 441}, {48000, 480, 441}, {96000, 960, 441}, {22050, 221, 442},
                 {11025, 110, 440}, {8000, 80, 441},   {7350, 74, 444},   {44056, 441, 441}};
    for (const Case& c : cases) {
        const SourcePeriod period = PeriodFor(c.rate);
        EXPECT_EQ(period.deviceFrames, c.deviceFrames) << c.rate;
        EXPECT_EQ(period.mixFrames, c.mixFrames) << c.rate;
    }
}

// A device at a rate whose 10 ms is no whole number of frames, its periods resampled and stamped
// with the device's own times as a source does: for 30 s, well past the points where chunks
// shorter than their times had drifted far enough to be repositioned (about every 9 s at
// 22050 Hz), the sound on the timeline has neither a hole nor an overlap.
TEST_F(AudioMixerTest, SourcePeriodsKeepStepWithTheirTimesOverALongRun) {
    constexpr int kSeconds = 30;
    constexpr int16_t kLevel = 8192;
    constexpr uint64_t kFirstChunk = kStart + 100 * kMs;
    for (int rate : {22050, 11025, 48000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        Restart();
        RecordingFeed feed;
        mixer_->AttachLiveContext(&feed, kStartMs);
        FakeSource& source = AddSource();
        const SourcePeriod period = PeriodFor(rate);
        CAudioResampler resampler;
        ASSERT_EQ(resampler.Prepare({AudioSampleFormat::S16, 1, rate, 2}), 0);
        // One constant level throughout, so a hole or an overlap shows as a change of level.
        const std::vector<int16_t> input(size_t(period.deviceFrames), kLevel);
        // Works from the total frame count, not by adding up period lengths, so the rounding of
        // one stamp does not build up over the run.
        auto deviceTime = [&](int64_t frame) {
            return kFirstChunk + uint64_t(frame) * 10000000 / uint64_t(rate);
        };
        for (int64_t first = 0; first < int64_t(kSeconds) * rate; first += period.deviceFrames) {
            std::vector<int16_t> chunk(size_t(period.mixFrames) * 2);
            // Holds the buffer's size in bytes going in and the bytes produced coming out. The
            // check below demands a full chunk even from the first period.
            int length = int(chunk.size() * 2);
            ASSERT_EQ(resampler.Process(reinterpret_cast<const uint8_t*>(input.data()),
                                        int(input.size() * 2),
                                        reinterpret_cast<uint8_t*>(chunk.data()), &length),
                      0);
            ASSERT_EQ(length, int(chunk.size() * 2));
            // Stamped with the time of its first frame but readable only once its last frame has
            // been captured, as from a real device.
            source.AddSamples(deviceTime(first), std::move(chunk),
                              deviceTime(first + period.deviceFrames));
        }
        RunFor(kSeconds * 1000);

        // From past the resampler's start-up to the last hand-off.
        const std::vector<int16_t> stream = feed.Stream();
        // Hand-offs run about 600 ms behind the clock, so 700 ms before the end leaves a margin
        // for the last partial block.
        const size_t to = SampleAt(kSeconds * 1000 - 700);
        ASSERT_GT(stream.size(), to);
        for (size_t i = SampleAt(200); i < to; ++i) {
            // The tolerance is 1024. A hole would read near 0 and an overlap near 16384, both far
            // outside it. Dividing by 88.2 stereo samples per millisecond turns the index into a
            // time.
            ASSERT_NEAR(stream[i], kLevel, kLevel / 8) << "at " << double(i) / 88.2 << " ms";
        }
    }
}

TEST_F(AudioMixerTest, SourcesAddWithTheirGainsTruncatedAndClipped) {
    struct Case {
        float gainA, gainB;
        int16_t a, b;
        int16_t mixed;
    };
    // Truncation is applied to each source before adding: 0.5 x 333 = 166.5 becomes 166, and two
    // of them give 332, not 333. Negative values are cut towards zero likewise, to -332. Sums
    // beyond 16 bits stop at the limit instead of wrapping.
    for (const Case& c :
         {Case{1, 1, 32767, 32767, 32767}, Case{1, 1, -32768, -32768, -32768},
          Case{0.5f, 0.5f, 333, 333, 332}, Case{0.5f, 0.5f, -333, -333, -332},
          Case{0, 1, 32767, 1000, 1000}, Case{1, 0, -5, -32768, -5}, Case{0, 0, 32767, 32767, 0}}) {
        SCOPED_TRACE(std::to_string(c.gainA) + " x " + std::to_string(c.a) + " + " +
                     std::to_string(c.gainB) + " x " + std::to_string(c.b));
        Restart();
        RecordingFeed feed;
        mixer_->AttachLiveContext(&feed, kStartMs);
        FakeSource& a = AddSource(c.gainA);
        FakeSource& b = AddSource(c.gainB);
        a.Add(kStart + 100 * kMs, c.a);
        b.Add(kStart + 100 * kMs, c.b);
        RunFor(1000);

        // A muted source is still read and released on time.
        EXPECT_EQ(a.releases, 1);
        EXPECT_EQ(b.releases, 1);
        const std::vector<int16_t> stream = feed.Stream();
        ASSERT_GT(stream.size(), SampleAt(110));
        // The chunk must start on its exact sample; the check after the loop does the same for its
        // end.
        EXPECT_EQ(stream[SampleAt(100) - 1], 0);
        for (size_t i = SampleAt(100); i < SampleAt(110); ++i) {
            ASSERT_EQ(stream[i], c.mixed) << "sample " << i;
        }
        EXPECT_EQ(stream[SampleAt(110)], 0);
    }
}

TEST_F(AudioMixerTest, LateChunksAreDroppedAndEarlyOnesWaitForTheirBlocks) {
    struct Case {
        const char* name;
        uint64_t offsetMs;
        uint64_t readableFromMs;
        bool mixed;
        bool released;
    };
    // A chunk stamped 10 ms that arrives at 700 ms lies behind the read time, so it is released
    // without being heard. One stamped 5000 ms does not fit on the timeline within the 2000 ms
    // run, so it must stay unreleased with its source, and the chunk behind it waits too.
    const Case cases[] = {
        {"behind the read time when it arrives", 10, 700, false, true},
        {"ahead of the newest blocks", 700, 0, true, true},
        {"beyond the timeline's span", 5000, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        RecordingFeed feed;
        mixer_->AttachLiveContext(&feed, kStartMs);
        FakeSource& source = AddSource();
        source.Add(kStart + c.offsetMs * kMs, 1000, kStart + c.readableFromMs * kMs);
        // Waits behind the first chunk when that one waits.
        source.Add(kStart + (c.offsetMs + 10) * kMs, 2000, kStart + c.readableFromMs * kMs);
        RunFor(2000);

        const std::vector<int16_t> stream = feed.Stream();
        const bool anySound =
            std::any_of(stream.begin(), stream.end(), [](int16_t s) { return s; });
        EXPECT_EQ(anySound, c.mixed);
        EXPECT_EQ(source.releases, c.released ? 2 : 0);
        // The run has 2000 passes, so a waiting or empty source must still be polled in more than
        // half of them.
        EXPECT_GT(source.reads, 1000);
        if (c.mixed) {
            // Uses at, so a stream that is too short throws instead of being read past its end.
            EXPECT_EQ(stream.at(SampleAt(c.offsetMs)), 1000);
            EXPECT_EQ(stream.at(SampleAt(c.offsetMs + 10)), 2000);
        }
    }
}

TEST_F(AudioMixerTest, RemovedSourceIsNoLongerRead) {
    FakeSource& source = AddSource();
    RunFor(100);
    const int reads = source.reads;
    mixer_->RemoveSource(&source);
    RunFor(100);
    // Shows that the source was being read before its removal; without this the equality below
    // could hold for a source that was never polled.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(source.reads, reads);
}

TEST(AudioMixerThread, HandsOffSilenceOnItsOwnClockFromConstructionToDestruction) {
    // Declared outside the block so that it outlives the mixer, whose thread calls into it.
    RecordingFeed feed;
    {
        CAudioMixer mixer(kRate);
        mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));
        // If this fails the test returns from inside the block, and the mixer is still destroyed
        // before the feed.
        ASSERT_TRUE(feed.WaitFor(10));
        mixer.AttachLiveContext(nullptr, 0);
    }
    // Fetched after the mixer is gone, so no further hand-off can arrive.
    const std::vector<HandOff> handOffs = feed.HandOffs();
    for (size_t i = 0; i < handOffs.size(); ++i) {
        EXPECT_EQ(handOffs[i].timestamp, handOffs[0].timestamp + 40 * i);
        // Read times are 40 ms apart, so the first one at or after the attach time is less than 40
        // ms away.
        EXPECT_LT(handOffs[0].timestamp, 40u);
        EXPECT_EQ(handOffs[i].samples, std::vector<int16_t>(4 * kChunkSamples, 0));
    }
}

TEST(AudioMixerThread, WithoutASoundServerTheSourcesAreAbsentAndTheMixerGoesOn) {
    const char* previous = getenv("PULSE_SERVER");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv. An
    // empty optional keeps an unset variable apart from one set to nothing.
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    // No socket exists at this path, so connecting fails whether or not the machine runs a sound
    // server.
    setenv("PULSE_SERVER", "unix:/nonexistent/zarnith-test-socket", 1);

    RecordingFeed feed;
    {
        CAudioMixer mixer(kRate);
        mixer.EnumerateEndpoints();
        EXPECT_TRUE(mixer.captureList.empty());
        EXPECT_TRUE(mixer.renderList.empty());
        mixer.SelectDevices("", "");
        EXPECT_EQ(mixer.MicSource(), nullptr);
        EXPECT_EQ(mixer.SpeakerSource(), nullptr);
        // There is no microphone source at this point, and setting its gain must still be
        // accepted.
        mixer.SetMicGain(0.3f);
        mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));
        // An EXPECT rather than an ASSERT: returning here would skip restoring the environment
        // below.
        EXPECT_TRUE(feed.WaitFor(3));
        mixer.AttachLiveContext(nullptr, 0);
    }

    if (saved) {
        setenv("PULSE_SERVER", saved->c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

}  // namespace
