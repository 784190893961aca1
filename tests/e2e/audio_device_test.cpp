// Sound sources and the mixer against the test stack's PulseAudio: endpoints, tones, removal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_mixer.h"
#include "cli/console_messages.h"
#include "platform/clock.h"
#include "stack.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Plays sine tones into PulseAudio sinks, lets sources or the mixer record them, and checks the
// level of each tone in what comes out. One test reads a source chunk by chunk; the others attach
// a collecting feed to a mixer, whose thread fills it while the test thread polls it, so the feed
// locks around its buffers. Streams are looked up in the server's own listings, to see which were
// reopened. Tests that use the feed wait for a tone first and measure afterwards, and detach the
// feed before they release the sources.
constexpr int kChunkBytes = 1764;  // one 10 ms period of 44100 Hz stereo s16
// In the 100 ns units of GetClock100ns: 10,000,000 of them make a second.
constexpr uint64_t kSecond = 10000000;

// Runs one command of the server's own command language, for what pactl cannot do.
void ServerCommand(const std::string& command) {
    const std::string path = StackEnv("ZARNITH_STACK_DIR") + "/" + UniqueName("cli");
    const Module cli({"module-cli-protocol-unix", "socket=" + path});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `>=` keeps room for the terminating zero that the copy below includes: where sun_path holds
    // 108 bytes, a path of 107 characters is the longest accepted.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket() skips connect and leaves fd at -1, which is why the close below is
    // conditional.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("cannot reach the command socket " + path);
    }
    const std::string line = command + "\n";
    // The end of our side tells the server that nothing more comes; it closes its side once
    // it has run the command. ("exit" would end the server itself.)
    const bool sent =
        write(fd, line.data(), line.size()) == ssize_t(line.size()) && shutdown(fd, SHUT_WR) == 0;
    // The reply is read only to be dropped; what matters is the end of it, when read returns 0.
    // The 30 seconds limit each wait for data, not the whole exchange.
    char buffer[4096];
    for (pollfd readable{fd, POLLIN, 0}; sent && poll(&readable, 1, 30000) > 0;) {
        if (read(fd, buffer, sizeof buffer) <= 0) {
            break;
        }
    }
    close(fd);
    if (!sent) {
        throw std::runtime_error("cannot send to the command socket " + path);
    }
}

// The indices of this process's record streams on source `sourceName`.
std::set<std::string> OurRecordStreams(const std::string& sourceName) {
    // The list of record streams names a source by its index, so the name is first turned into
    // one. Each short line is index, name and a rest that getline swallows.
    std::string sourceIndex;
    std::istringstream sources(Pactl({"list", "short", "sources"}));
    for (std::string index, name, rest; sources >> index >> name && std::getline(sources, rest);) {
        if (name == sourceName) {
            sourceIndex = index;
        }
    }
    std::set<std::string> streams;
    std::istringstream outputs(Pactl({"list", "source-outputs"}));
    // The closing quote is part of the search text, so that process 12 does not claim the streams
    // of process 123.
    const std::string ourPid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::string stream, source;
    bool ours = false;
    // A stream's block is complete only when the next header or the end of the output is reached,
    // so this runs at both, before the fields are reset for the next block.
    auto finish = [&] {
        if (!stream.empty() && ours && source == sourceIndex) {
            streams.insert(stream);
        }
    };
    for (std::string line; std::getline(outputs, line);) {
        if (line.rfind("Source Output #", 0) == 0) {
            finish();
            // "Source Output #" has 15 characters, so "Source Output #42" yields "42"; likewise
            // the 9 characters of the tab and "Source: " are cut off below.
            stream = line.substr(15);
            source.clear();
            ours = false;
        } else if (line.find("\tSource: ") == 0) {
            source = line.substr(9);
        } else if (line.find(ourPid) != std::string::npos) {
            ours = true;
        }
    }
    finish();
    return streams;
}

// Collects what the mixer hands off, from the mixer thread.
class CollectingFeed : public CAudioEncoderFeed {
  public:
    // `length` counts bytes, two to a sample: a 1764-byte block adds 882 values, left and right
    // interleaved. Each call adds exactly one timestamp, so the number of timestamps is the number
    // of hand-offs.
    int EncodeAudio(const uint8_t* pcm, int length, uint32_t timestamp) override {
        std::lock_guard lock(mutex_);
        const size_t old = samples_.size();
        samples_.resize(old + size_t(length) / 2);
        std::memcpy(samples_.data() + old, pcm, size_t(length));
        timestamps_.push_back(timestamp);
        return 0;
    }
    size_t HandOffs() {
        std::lock_guard lock(mutex_);
        return timestamps_.size();
    }
    std::vector<uint32_t> Timestamps() {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }
    // The last `seconds` handed off (less when less has come).
    std::vector<int16_t> Recent(double seconds) {
        std::lock_guard lock(mutex_);
        // Cut to whole frames before doubling for the two channels, so that the window begins with
        // a left sample whatever fraction of a second is asked for.
        const size_t wanted = std::min(samples_.size(), size_t(seconds * kSampleRate) * 2);
        return {samples_.end() - ptrdiff_t(wanted), samples_.end()};
    }
    // Waits for `seconds` more of sound to be handed off.
    bool WaitForMore(double seconds) {
        // Hand-offs are 40 ms apart, so 25 make a second and 2 seconds wait for 50 more. The lock
        // is taken only inside HandOffs, which leaves the mixer thread free to deliver between
        // polls.
        const size_t target = HandOffs() + size_t(seconds * 25);
        return WaitUntil([&] { return HandOffs() >= target; });
    }

  private:
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<uint32_t> timestamps_;
};

class AudioDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Never against a desktop session's server.
        StackEnv("PULSE_SERVER");
        micFeed = StackEnv("ZARNITH_MIC_FEED");
        testMic = StackEnv("ZARNITH_TEST_MIC");
        testSink = StackEnv("ZARNITH_TEST_SINK");
    }

    // Throws for an unknown id instead of returning an empty name, so a missing endpoint cannot be
    // confused with one that is listed without a name.
    static std::string NameOf(const EndpointList& list, const std::string& id) {
        for (const EndpointEntry& entry : list) {
            if (entry.id == id) {
                return entry.friendlyName;
            }
        }
        throw std::runtime_error("no endpoint " + id + " in the list");
    }

    // Waits until the last second handed off holds the tone at least at a quarter of `level`.
    static bool WaitForTone(CollectingFeed& feed, int frequency, double level) {
        // The low bar only shows that the tone has arrived: waiting for 0.8 of the amplitude ends
        // above 0.2 of it. Exact levels are for the caller to check later, over a window that lies
        // wholly after the start.
        return WaitUntil([&] { return ToneLevel(feed.Recent(1), frequency) > level / 4; });
    }

    // micFeed is a sink whose sound is heard on the source testMic; testSink is recorded directly,
    // as the speaker.
    std::string micFeed, testMic, testSink;
};

// Each test has tones of its own, since tests in other processes may play into the shared
// sinks at the same time.

TEST_F(AudioDeviceTest, EndpointListsHoldMicrophonesAndSinksByFriendlyNameButNoMonitors) {
    const OwnSink sink("zarnith_listed");
    // Records the sink's monitor, so it is declared after the sink and destroyed before it.
    const OwnMicrophone microphone(sink.name + ".monitor");
    EndpointList capture, render;
    ASSERT_EQ(EnumerateEndpoints(EndpointFlow::Capture, capture), 0);
    ASSERT_EQ(EnumerateEndpoints(EndpointFlow::Render, render), 0);

    EXPECT_EQ(NameOf(capture, microphone.name), microphone.description);
    EXPECT_FALSE(NameOf(capture, testMic).empty());
    // PulseAudio lists a monitor source for every sink, including the one made above; none of them
    // may pass for a microphone.
    for (const EndpointEntry& entry : capture) {
        EXPECT_FALSE(entry.id.ends_with(".monitor")) << entry.id;
    }
    EXPECT_EQ(NameOf(render, sink.name), sink.description);
    EXPECT_FALSE(NameOf(render, testSink).empty());
    EXPECT_FALSE(NameOf(render, micFeed).empty());
}

TEST_F(AudioDeviceTest, DefaultDevicesDeliverPeriodChunksOfTheirToneStampedWithCaptureTimes) {
    struct Case {
        const char* name;
        bool isCapture;
        std::string expectedId;
        std::string toneSink;
        int frequency;
    };
    EndpointList capture, render;
    EnumerateEndpoints(EndpointFlow::Capture, capture);
    EnumerateEndpoints(EndpointFlow::Render, render);
    const Case cases[] = {
        {"microphone", true, testMic, micFeed, 610},
        {"speaker", false, testSink, testSink, 1410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SineTone tone(c.toneSink, c.frequency);
        CAudioDevice device(nullptr);
        device.id = "default";
        device.isCapture = c.isCapture;
        ASSERT_TRUE(device.Open());
        // Open replaces "default" with the id of the endpoint it found; for the speaker that is
        // the sink's own id, not its monitor's.
        EXPECT_EQ(device.id, c.expectedId);
        EXPECT_EQ(device.name, NameOf(c.isCapture ? capture : render, c.expectedId));
        device.Start();

        // Read as the mixer does: one call a millisecond, each chunk released once looked at.
        std::vector<int16_t> samples;
        std::vector<uint64_t> stamps, readAt;
        // The condition does the reading itself: each poll makes up to 50 attempts and adds to the
        // vectors outside, until 300 chunks, about 3 seconds of sound, have come.
        const bool enough = WaitUntil([&] {
            for (int i = 0; i < 50; ++i) {
                const uint8_t* data = nullptr;
                int length = 0;
                uint64_t timestamp = 0;
                if (device.ReadChunk(&data, &length, &timestamp) == 0) {
                    // A frame more or less while the source follows its device's clock.
                    EXPECT_NEAR(length, kChunkBytes, 2 * kMixBlockAlign);
                    EXPECT_EQ(length % kMixBlockAlign, 0);
                    const auto* chunk = reinterpret_cast<const int16_t*>(data);
                    // Copied before ReleaseChunk below gives the chunk back.
                    samples.insert(samples.end(), chunk, chunk + length / 2);
                    stamps.push_back(timestamp);
                    readAt.push_back(GetClock100ns());
                    device.ReleaseChunk();
                } else {
                    Sleep(1);
                }
            }
            return stamps.size() >= 300;
        });
        // Must stop the test here: the check of the settled tone takes the last second from the
        // end of `samples`, which 300 chunks hold about three times over, but a handful would not.
        ASSERT_TRUE(enough) << stamps.size() << " chunks";
        for (size_t i = 0; i < stamps.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(stamps[i], stamps[i - 1]);
            }
            // Converted before subtracting, since the difference of two unsigned values would wrap
            // to a huge number whenever the stamp is the smaller one.
            EXPECT_LT(std::abs(double(stamps[i]) - double(readAt[i])), 2.0 * kSecond);
        }
        // The tone is whole once the stream has settled (the sink is shared: another test's
        // tone could only add to it).
        const std::vector<int16_t> settled(samples.end() - kSampleRate * 2, samples.end());
        EXPECT_GT(ToneLevel(settled, c.frequency), 0.9 * kToneAmplitude);
        EXPECT_FALSE(device.IsLost());
    }
}

TEST_F(AudioDeviceTest, MixerCarriesBothTonesAtTheirGains) {
    constexpr int kMicTone = 520, kSpeakerTone = 1230;
    const PrivateEndpoints endpoints(kMicTone, kSpeakerTone);
    CollectingFeed feed;
    CAudioMixer mixer(kSampleRate);
    mixer.EnumerateEndpoints();
    // Set before the sources exist: they open with these gains.
    mixer.SetMicGain(0.8f);
    mixer.SetSpeakerGain(0.3f);
    mixer.SelectDevices(endpoints.microphone.description, endpoints.speaker.description);
    ASSERT_NE(mixer.MicSource(), nullptr);
    ASSERT_NE(mixer.SpeakerSource(), nullptr);
    EXPECT_EQ(mixer.MicSource()->id, endpoints.microphone.name);
    EXPECT_EQ(mixer.SpeakerSource()->id, endpoints.speaker.name);
    mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));

    ASSERT_TRUE(WaitForTone(feed, kMicTone, 0.8 * kToneAmplitude));
    ASSERT_TRUE(WaitForTone(feed, kSpeakerTone, 0.3 * kToneAmplitude));
    // Both tones have been heard by now, so two further seconds fill the measured window with
    // sound from after both began.
    ASSERT_TRUE(feed.WaitForMore(2));
    const std::vector<int16_t> mixed = feed.Recent(2);
    const double mic = ToneLevel(mixed, kMicTone);
    const double speaker = ToneLevel(mixed, kSpeakerTone);
    EXPECT_NEAR(mic, 0.8 * kToneAmplitude, 0.1 * 0.8 * kToneAmplitude);
    EXPECT_NEAR(speaker, 0.3 * kToneAmplitude, 0.1 * 0.3 * kToneAmplitude);
    // Stricter than the two checks above together: a microphone 9% high and a speaker 9% low pass
    // those, yet give a ratio of about 3.19, outside 2.67 ± 0.27.
    EXPECT_NEAR(mic / speaker, 0.8 / 0.3, 0.1 * 0.8 / 0.3);

    mixer.AttachLiveContext(nullptr, 0);
    const std::vector<uint32_t> stamps = feed.Timestamps();
    for (size_t i = 1; i < stamps.size(); ++i) {
        // Stamps advance by exactly 40 ms per hand-off, with no gap, repeat or jitter, whatever
        // the sources deliver.
        ASSERT_EQ(stamps[i], stamps[i - 1] + 40);
    }
    mixer.ReleaseSources();
}

TEST_F(AudioDeviceTest, ChangingOnlyTheSpeakerReopensOnlyTheSpeakerOnTheNewSink) {
    constexpr int kOtherTone = 1730;
    const PrivateEndpoints endpoints(540, 1250);
    const OwnSink other("zarnith_other");
    const SineTone otherTone(other.name, kOtherTone);
    CollectingFeed feed;
    CAudioMixer mixer(kSampleRate);
    mixer.EnumerateEndpoints();
    mixer.SelectDevices(endpoints.microphone.description, endpoints.speaker.description);
    // Kept to compare after the switch: a reopened stream would have a new index, so an equal set
    // shows that the microphone's stream was left alone.
    const std::set<std::string> micStreams = OurRecordStreams(endpoints.microphone.name);
    ASSERT_EQ(micStreams.size(), 1u);
    mixer.SetSpeakerGain(0.4f);

    mixer.SelectDevices(endpoints.microphone.description, other.description);
    EXPECT_EQ(OurRecordStreams(endpoints.microphone.name), micStreams);
    ASSERT_NE(mixer.SpeakerSource(), nullptr);
    EXPECT_EQ(mixer.SpeakerSource()->id, other.name);
    // The gain was set while the old speaker was open; the source opened since must have it too.
    EXPECT_EQ(mixer.SpeakerSource()->gain, 0.4f);
    // A speaker is recorded through its sink's monitor, so the old monitor must have lost our
    // stream and the new one gained exactly one.
    EXPECT_TRUE(OurRecordStreams(endpoints.speaker.name + ".monitor").empty());
    EXPECT_EQ(OurRecordStreams(other.name + ".monitor").size(), 1u);

    mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));
    EXPECT_TRUE(WaitForTone(feed, kOtherTone, 0.4 * kToneAmplitude));
    mixer.AttachLiveContext(nullptr, 0);
    mixer.ReleaseSources();
}

TEST_F(AudioDeviceTest, MicrophoneThatGoesAwayFallsSilentWhileMixerAndSpeakerGoOn) {
    constexpr int kMicTone = 560, kSpeakerTone = 1270;
    PrivateEndpoints endpoints(kMicTone, kSpeakerTone);
    OwnMicrophone& microphone = endpoints.microphone;
    CollectingFeed feed;
    CAudioMixer mixer(kSampleRate);
    mixer.EnumerateEndpoints();
    mixer.SetMicGain(0.5f);
    mixer.SetSpeakerGain(0.5f);
    mixer.SelectDevices(microphone.description, endpoints.speaker.description);
    ASSERT_NE(mixer.MicSource(), nullptr);
    mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));
    ASSERT_TRUE(WaitForTone(feed, kMicTone, 0.5 * kToneAmplitude));
    ASSERT_TRUE(WaitForTone(feed, kSpeakerTone, 0.5 * kToneAmplitude));

    microphone.module.Unload();
    EXPECT_TRUE(WaitUntil([&] { return mixer.MicSource()->IsLost(); }));
    // Three more seconds, of which only the last is measured, keep the tone recorded before the
    // loss out of the window.
    ASSERT_TRUE(feed.WaitForMore(3));
    const std::vector<int16_t> after = feed.Recent(1);
    EXPECT_LT(ToneLevel(after, kMicTone), 0.02 * kToneAmplitude);
    EXPECT_NEAR(ToneLevel(after, kSpeakerTone), 0.5 * kToneAmplitude, 0.1 * 0.5 * kToneAmplitude);

    // Choosing it again, from fresh lists, while it is gone brings the default microphone.
    mixer.EnumerateEndpoints();
    mixer.SelectDevices(microphone.description, endpoints.speaker.description);
    ASSERT_NE(mixer.MicSource(), nullptr);
    EXPECT_FALSE(mixer.MicSource()->IsLost());
    // The fresh list no longer has the description that is asked for, so the choice falls back to
    // the default source.
    EXPECT_EQ(mixer.MicSource()->id, testMic);
    mixer.AttachLiveContext(nullptr, 0);
    mixer.ReleaseSources();
}

// The notices the mixer has for its target, once `count` of them have come.
std::vector<DeviceNotice> Notices(CAudioMixer& mixer, CConsoleMessages& messages, size_t count) {
    // Filled across polls. A message only says that a notice may be waiting; the notice itself is
    // taken from the mixer. After 10 seconds without enough of them the shorter list is returned,
    // so callers check its size.
    std::vector<DeviceNotice> notices;
    WaitUntil(
        [&] {
            for (Message m; messages.Take(m);) {
                EXPECT_EQ(m.id, WM_AUDIO_DEVICE);
                if (std::optional<DeviceNotice> notice = mixer.TakeDeviceNotice()) {
                    notices.push_back(*notice);
                }
            }
            return notices.size() >= count;
        },
        10s);
    return notices;
}

TEST_F(AudioDeviceTest, SourcesComeBackByThemselvesAndSaySo) {
    struct Case {
        const char* name;
        bool microphone;
        bool removeEndpoint;  // otherwise the server ends the stream
    };
    constexpr int kMicTone = 570, kSpeakerTone = 1280;
    for (const Case& c : {Case{"a microphone removed and added again", true, true},
                          Case{"a microphone whose stream is killed", true, false},
                          Case{"a sink removed and added again", false, true}}) {
        SCOPED_TRACE(c.name);
        PrivateEndpoints endpoints(kMicTone, kSpeakerTone);
        CConsoleMessages messages;
        CollectingFeed feed;
        CAudioMixer mixer(kSampleRate);
        mixer.SetNoticeTarget(&messages);
        mixer.EnumerateEndpoints();
        mixer.SetMicGain(0.5f);
        mixer.SetSpeakerGain(0.5f);
        mixer.SelectDevices(endpoints.microphone.description, endpoints.speaker.description);
        mixer.AttachLiveContext(&feed, int32_t(GetClockMs()));
        const int tone = c.microphone ? kMicTone : kSpeakerTone;
        const int otherTone = c.microphone ? kSpeakerTone : kMicTone;
        ASSERT_TRUE(WaitForTone(feed, tone, 0.5 * kToneAmplitude));
        // Kept through loss and recovery, to show later that the mixer revived this very object
        // and did not replace it.
        CAudioDevice* source = c.microphone ? mixer.MicSource() : mixer.SpeakerSource();
        const std::string description =
            c.microphone ? endpoints.microphone.description : endpoints.speaker.description;

        Module& module = c.microphone ? endpoints.microphone.module : endpoints.speaker.module;
        if (c.removeEndpoint) {
            module.Unload();
            // The loss is confirmed, and silence measured, before the module returns; otherwise a
            // quick reload could hide that the source was ever gone.
            ASSERT_TRUE(WaitUntil([&] { return source->IsLost(); }));
            ASSERT_TRUE(feed.WaitForMore(2));
            EXPECT_LT(ToneLevel(feed.Recent(1), tone), 0.02 * kToneAmplitude);
            module.Reload();
            if (!c.microphone) {
                // The tone was playing into the sink that was unloaded, so it has to be started
                // again on the new one.
                endpoints.speakerTone.Restart();
            }
        } else {
            // The endpoint itself stays here, so nothing is reloaded and no silence is expected;
            // the two notices below are the evidence of loss and return.
            for (const std::string& stream : OurRecordStreams(endpoints.microphone.name)) {
                ServerCommand("kill-source-output " + stream);
            }
        }
        // Said when lost and when back.
        const std::vector<DeviceNotice> notices = Notices(mixer, messages, 2);
        ASSERT_EQ(notices.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(notices[i].isCapture, c.microphone);
            // The order counts: the first notice reports the loss, the second the return.
            EXPECT_EQ(notices[i].back, i == 1);
            EXPECT_EQ(notices[i].name, description);
        }
        // The same source object records the new endpoint, nothing had to choose it again, and
        // its tone is back at its level beside the other source's. (A null sink that lost its
        // low-latency reader may take two seconds to deliver again.)
        EXPECT_EQ(c.microphone ? mixer.MicSource() : mixer.SpeakerSource(), source);
        EXPECT_FALSE(source->IsLost());
        // Bounded on both sides, 0.45 to 0.55 of the amplitude, so a tone that came back doubled
        // or at the wrong gain fails as well as a missing one.
        const auto atLevel = [&](int frequency) {
            return std::abs(ToneLevel(feed.Recent(1), frequency) - 0.5 * kToneAmplitude) <
                   0.1 * 0.5 * kToneAmplitude;
        };
        EXPECT_TRUE(WaitUntil([&] { return atLevel(tone) && atLevel(otherTone); }, 20s))
            << ToneLevel(feed.Recent(1), tone) << " and " << ToneLevel(feed.Recent(1), otherTone);
        mixer.AttachLiveContext(nullptr, 0);
        mixer.ReleaseSources();
        mixer.SetNoticeTarget(nullptr);
    }
}

}  // namespace
}  // namespace e2e
