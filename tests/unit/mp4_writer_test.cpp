// The MP4 writer fed with real H.264 and AAC units; the files are read back with ffprobe.
#include "output/mp4_writer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <x264.h>
}

#include "../support/run_command.h"
#include "codec/base_codec.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kPictureSize = 64;
// IDR pictures at 0, 5, 10 ...: at 0 ms and 200 ms with 40 ms per picture.
constexpr int kKeyInterval = 5;
// With a key picture every five, this makes two groups of pictures: 0 to 4 and 5 to 9.
constexpr int kPictures = 10;
// Matches the 25 pictures a second set in EncodeH264.
constexpr int64_t kPictureMs = 40;
constexpr int kSampleRate = 44100;
constexpr int kAacFrames = 20;

using Bytes = std::vector<uint8_t>;

struct Picture {
    Bytes slice;  // one Annex B slice NAL unit, start code included
    bool key = false;
};

// A few small pictures coded by libx264 the way the live encoder codes them: one slice per
// picture, no B pictures, SPS and PPS only in the headers.
struct H264Stream {
    Bytes config;  // PPS then SPS
    std::vector<Picture> pictures;
};

// Copies the payloads, because x264 reuses its NAL memory in the next encoder call. Units other
// than slices are dropped. Each slice becomes one Picture, so the result is right only while a
// picture is a single slice.
void AppendSlices(const x264_nal_t* nals, int count, bool key, std::vector<Picture>& pictures) {
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type == NAL_SLICE || nals[i].i_type == NAL_SLICE_IDR) {
            pictures.push_back(
                {Bytes(nals[i].p_payload, nals[i].p_payload + nals[i].i_payload), key});
        }
    }
}

H264Stream EncodeH264() {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", nullptr);
    // One thread keeps the output repeatable and does not split pictures into slices for
    // threading.
    param.i_threads = 1;
    param.i_width = kPictureSize;
    param.i_height = kPictureSize;
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = 25;
    param.i_fps_den = 1;
    param.i_keyint_max = kKeyInterval;
    // Without scene cut detection, key pictures come at the fixed interval alone, so tests can
    // rely on pictures 0 and 5.
    param.i_scenecut_threshold = 0;
    // Without B pictures, coding order is display order, and entry n of the result is picture n.
    param.i_bframe = 0;
    param.b_repeat_headers = 0;
    param.i_log_level = X264_LOG_ERROR;
    x264_t* encoder = x264_encoder_open(&param);
    H264Stream stream;
    if (!encoder) {
        // No assertion here: the empty stream makes the picture count check in SetUp fail.
        return stream;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_encoder_headers(encoder, &nals, &count);
    Bytes sps;
    Bytes pps;
    for (int i = 0; i < count; ++i) {
        // Any type other than SPS selects pps, but the condition below lets only SPS and PPS
        // through, so an SEI unit among the headers does not overwrite it.
        Bytes& target = nals[i].i_type == NAL_SPS ? sps : pps;
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
            target.assign(nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
    }
    stream.config = pps;
    stream.config.insert(stream.config.end(), sps.begin(), sps.end());

    x264_picture_t in;
    x264_picture_t out;
    x264_picture_alloc(&in, X264_CSP_I420, kPictureSize, kPictureSize);
    for (int n = 0; n < kPictures; ++n) {
        for (int y = 0; y < kPictureSize; ++y) {
            // A vertical gradient that moves on with each picture, so the pictures differ: row 10
            // of picture 2 gets 10 * 4 + 2 * 16 = 72. Rows are filled one at a time because the
            // stride may be larger than the width.
            std::memset(in.img.plane[0] + y * in.img.i_stride[0], (y * 4 + n * 16) & 0xff,
                        kPictureSize);
        }
        // In I420 the chroma planes have half the height, hence 32 rows of a whole stride each.
        std::memset(in.img.plane[1], 128, size_t(in.img.i_stride[1]) * kPictureSize / 2);
        std::memset(in.img.plane[2], 96, size_t(in.img.i_stride[2]) * kPictureSize / 2);
        // Counts pictures, not milliseconds; the tests give each unit its times when they enqueue
        // it.
        in.i_pts = n;
        // Zero means the encoder holds the picture back for now and a negative result is a
        // failure; neither gives slices to keep.
        if (x264_encoder_encode(encoder, &nals, &count, &in, &out) > 0) {
            AppendSlices(nals, count, out.b_keyframe, stream.pictures);
        }
    }
    // A null picture makes the encoder hand out what it still holds. The second condition ends the
    // loop on a failure, when the number of delayed pictures might never reach zero.
    while (x264_encoder_delayed_frames(encoder) > 0 &&
           x264_encoder_encode(encoder, &nals, &count, nullptr, &out) > 0) {
        AppendSlices(nals, count, out.b_keyframe, stream.pictures);
    }
    x264_picture_clean(&in);
    x264_encoder_close(encoder);
    return stream;
}

// Raw AAC-LC frames of a stereo tone from FFmpeg's encoder, with their AudioSpecificConfig.
struct AacStream {
    Bytes config;
    std::vector<Bytes> frames;
};

void ReceiveFrames(AVCodecContext* context, AVPacket* packet, AacStream& stream) {
    // Ends when the encoder wants more input or is fully drained; both come back as nonzero. The
    // bytes are copied before the unref releases them.
    while (avcodec_receive_packet(context, packet) == 0) {
        stream.frames.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

AacStream EncodeAac() {
    AacStream stream;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) {
        return stream;
    }
    // Planar floats: each channel has its own plane, which is why the samples are written through
    // data[channel].
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = kSampleRate;
    context->bit_rate = 128000;
    av_channel_layout_default(&context->ch_layout, 2);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (frame && packet && avcodec_open2(context, codec, nullptr) == 0) {
        // For AAC-LC the AudioSpecificConfig proper is two bytes; whatever the encoder appends to
        // it is left out.
        stream.config.assign(context->extradata, context->extradata + 2);
        // frame_size is known only after avcodec_open2, and AAC-LC takes 1024 samples per frame.
        frame->nb_samples = context->frame_size;
        frame->format = context->sample_fmt;
        frame->sample_rate = kSampleRate;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        for (int n = 0; n < kAacFrames && av_frame_get_buffer(frame, 0) == 0; ++n) {
            for (int channel = 0; channel < 2; ++channel) {
                auto* samples = reinterpret_cast<float*>(frame->data[channel]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // The sample number runs on across frames, so the tone has no jump at their
                    // borders: frame 1 starts at sample 1024. A step of 0.06 radians at 44100 Hz
                    // is a tone of about 421 Hz.
                    samples[i] = 0.3f * std::sin(float(n * frame->nb_samples + i) * 0.06f);
                }
            }
            avcodec_send_frame(context, frame);
            // Drops this reference to the buffer, which the encoder may still hold, and resets the
            // frame's fields. Size, format and layout must be set again, or the next
            // av_frame_get_buffer has nothing to go by.
            av_frame_unref(frame);
            frame->nb_samples = context->frame_size;
            frame->format = context->sample_fmt;
            av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
            ReceiveFrames(context, packet, stream);
        }
        // A null frame starts the draining. Because of the encoder's delay more packets than input
        // frames can come out, so SetUp checks for at least kAacFrames.
        avcodec_send_frame(context, nullptr);
        ReceiveFrames(context, packet, stream);
    }
    // Also reached when an allocation or the open failed; these functions accept null pointers.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return stream;
}

// What ffprobe finds in a written file, decoding every picture and audio frame.
struct ProbedFile {
    bool readable = false;  // ffprobe ended well
    std::string errors;     // decoder and demuxer complaints; empty for a clean file
    // Packets by dts, audio first on equal times: "a23" audio, "v40" video, "v200k" key. (Each
    // fragment holds its tracks one after the other, so file positions do not show the order.)
    std::string order;
    int decodedPictures = -1;
};

int64_t Milliseconds(const Json::Value& seconds) {
    // ffprobe prints seconds as decimal text. Rounding matters, since a product such as 0.29 *
    // 1000 can land just below the whole number and would be cut to 289.
    return std::llround(std::stod(seconds.asString()) * 1000.0);
}

ProbedFile Probe(const fs::path& file) {
    test_support::CommandResult run = test_support::RunCommand(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "packet=codec_type,dts_time,flags:stream=codec_type,nb_read_frames", "-of", "json",
         file.string()},
        std::chrono::seconds(60), true);
    ProbedFile probed;
    // Set before any early return, so a failed assertion on readable can print the reason.
    probed.errors = run.err;
    Json::Value root;
    std::istringstream text(run.out);
    Json::CharReaderBuilder builder;
    std::string parseErrors;
    if (run.exitStatus != 0 || !Json::parseFromStream(builder, text, &root, &parseErrors)) {
        return probed;
    }
    probed.readable = true;
    // Compared from left to right: dts first, then the flag, where false (audio) sorts before true
    // (video). At 40 ms this gives "a40 v40", whatever their order in the file.
    std::vector<std::tuple<int64_t, bool, std::string>> packets;
    for (const Json::Value& packet : root["packets"]) {
        bool video = packet["codec_type"].asString() == "video";
        // Audio packets carry the K flag as well, so it is looked at for video alone.
        bool key = video && packet["flags"].asString().find('K') != std::string::npos;
        const int64_t dts = Milliseconds(packet["dts_time"]);
        packets.emplace_back(dts, video,
                             (video ? "v" : "a") + std::to_string(dts) + (key ? "k" : ""));
    }
    std::stable_sort(packets.begin(), packets.end());
    for (const auto& [dts, video, name] : packets) {
        probed.order += (probed.order.empty() ? "" : " ") + name;
    }
    for (const Json::Value& stream : root["streams"]) {
        const std::string frames = stream["nb_read_frames"].asString();
        // The count can be missing or "N/A"; the digit check keeps stoi from throwing, and
        // decodedPictures then stays -1.
        if (stream["codec_type"].asString() == "video" && !frames.empty() &&
            std::isdigit(static_cast<unsigned char>(frames[0]))) {
            probed.decodedPictures = std::stoi(frames);
        }
    }
    return probed;
}

// Lets files grow to `bytes` only, as on a disk that fills up: writes beyond it fail.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process. It is ignored before the limit is lowered, so a
        // write beyond the limit fails with EFBIG instead.
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler, so the default handler is never active
        // while the small limit still holds.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved{};
    sighandler_t previousHandler = SIG_DFL;
};

// Waits, generously for a loaded machine, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
    // At most 3000 waits of 10 ms, about 30 seconds. The condition is evaluated again for the
    // result, so it must bear being called repeatedly.
    for (int i = 0; i < 3000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace

class Mp4WriterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Coded once for the whole suite and then only read by the tests.
        h264 = new H264Stream(EncodeH264());
        aac = new AacStream(EncodeAac());
    }
    static void TearDownTestSuite() {
        delete h264;
        delete aac;
    }

    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so tests may index these
        // lists without checks of their own.
        ASSERT_EQ(h264->pictures.size(), size_t(kPictures));
        ASSERT_GE(aac->frames.size(), size_t(kAacFrames));
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/mp4-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        video.width = kPictureSize;
        video.height = kPictureSize;
        video.bitrate = 200000;
        video.frameRate = 25;
        std::memcpy(video.videoConfig, h264->config.data(), h264->config.size());
        video.videoConfigLength = int32_t(h264->config.size());
        audio.bitrate = 128000;
        audio.channels = 2;
        audio.sampleRate = kSampleRate;
        std::memcpy(audio.audioConfig, aac->config.data(), aac->config.size());
        writer.SetStreamParams(&audio, &video);
    }

    void TearDown() override {
        // Stops the writer before its folder is deleted. Many tests have shut it down already, so
        // a second Shutdown has to be harmless.
        writer.Shutdown();
        writer.ClearQueues();
        fs::remove_all(dir);
    }

    void StartOn(const fs::path& file) {
        writer.SetFileName(file.string());
        // Start reports success even for a path that cannot be written, as the tests with a
        // missing folder rely on. A failed assertion here leaves this helper only, not the calling
        // test.
        ASSERT_TRUE(writer.Start());
    }

    // Picture n of the coded stream; its key flag is dropped when `flagKey` is false.
    int EnqueuePicture(int n, int64_t dts, int64_t pts, bool flagKey = true) {
        const Picture& picture = h264->pictures[size_t(n)];
        const uint8_t* data = picture.slice.data();
        const int32_t size = int32_t(picture.slice.size());
        // Mind the order: the unit takes pts before dts, while this function takes dts before pts.
        // The unit itself is a local that ends with the call; its bytes belong to the shared
        // stream.
        EncodedUnit unit{data,
                         size,
                         StartCodeLength(data, size),
                         kMediaVideo,
                         picture.key && flagKey ? kKeyFrame : 0,
                         0,
                         pts,
                         dts};
        return writer.EnqueueVideo(&unit);
    }

    // The default is one AAC frame of 1024 samples at 44100 Hz, 23.2 ms, rounded down.
    int EnqueueAacFrame(int n, int64_t dts, int64_t pts, int32_t durationMs = 23) {
        const Bytes& frame = aac->frames[size_t(n)];
        EncodedUnit unit{frame.data(), int32_t(frame.size()), 0, kMediaAudio, 0, durationMs, pts,
                         dts};
        return writer.EnqueueAudio(&unit);
    }

    // Pictures first .. first + count - 1, each at n * kPictureMs.
    void FeedPictures(int first, int count) {
        // n selects the picture as well as its time, so first + count must not exceed kPictures.
        for (int n = first; n < first + count; ++n) {
            ASSERT_EQ(EnqueuePicture(n, n * kPictureMs, n * kPictureMs), 0) << n;
        }
    }

    // AAC frames first .. first + count - 1, each at offsetMs + n * stepMs.
    void FeedAacFrames(int first, int count, int64_t stepMs, int64_t offsetMs = 0) {
        for (int n = first; n < first + count; ++n) {
            int64_t time = offsetMs + n * stepMs;
            ASSERT_EQ(EnqueueAacFrame(n, time, time, int32_t(stepMs)), 0) << n;
        }
    }

    // Two GOPs and 391 ms of audio, with a split asked for just before the second key picture
    // (at 200 ms), as the live context asks for it.
    void FeedAcrossSplitTo(const fs::path& next) {
        // The request has to find the queue past the first key picture, as it does when the
        // writer keeps up; so that this holds however far the writer is behind, picture 0 is not
        // flagged (it is still an IDR picture, which ffprobe finds in the stream).
        ASSERT_EQ(EnqueuePicture(0, 0, 0, false), 0);
        // Pictures 1 to 4 at 40 to 160 ms; the next call adds audio at 0 to 161 ms.
        FeedPictures(1, kKeyInterval - 1);
        FeedAacFrames(0, 8, 23);
        writer.RequestSplit(next.string());
        // Picture 5, at 200 ms, is the first one flagged as key and so the place where the file
        // changes.
        FeedPictures(kKeyInterval, 1);
        // The next audio (184) is earlier than the key picture, so the key picture cannot leave
        // in the one write the writer may still make before it takes the request.
        FeedAacFrames(8, 10, 23);
        // Pictures 6 to 9, at 240 to 360 ms, belong to the file after the split.
        FeedPictures(kKeyInterval + 1, kKeyInterval - 1);
    }

    // Shared by the tests of the suite, hence static; TearDownTestSuite frees them.
    static H264Stream* h264;
    static AacStream* aac;
    fs::path dir;
    CodecParams audio;
    CodecParams video;
    // Declared after audio and video, whose addresses it was given, so it is destroyed before
    // them.
    CMp4Writer writer;
};

H264Stream* Mp4WriterTest::h264 = nullptr;
AacStream* Mp4WriterTest::aac = nullptr;

TEST_F(Mp4WriterTest, RefusesUnitsWhoseDtsDoesNotIncreaseOrPassesThePts) {
    enum Kind { Audio, Video };
    struct Step {
        Kind kind;
        int64_t dts, pts;
        int result;
    };
    // A refused unit must not count as the last one: after video at -40 is refused for repeating,
    // 0 is still accepted, and after a video dts of 40 with pts 0 is refused, 40 with pts 40
    // passes. Video may begin below zero, audio may not.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a repeated audio dts",
         {{Audio, 0, 0, 0}, {Audio, 23, 23, 0}, {Audio, 23, 23, -1}, {Audio, 46, 46, 0}}},
        {"a negative first audio dts", {{Audio, -23, -23, -1}, {Audio, 0, 0, 0}}},
        {"a negative first video dts",
         {{Video, -80, 0, 0}, {Video, -40, 40, 0}, {Video, -40, 80, -1}, {Video, 0, 120, 0}}},
        {"a dts after the pts", {{Video, 40, 0, -1}, {Audio, 23, 0, -1}, {Video, 40, 40, 0}}},
        {"each kind in its own order",
         {{Video, 400, 400, 0}, {Audio, 0, 0, 0}, {Video, 360, 360, -1}, {Audio, 23, 23, 0}}},
    };
    for (const Case& c : cases) {
        StartOn(dir / "rules.mp4");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // The bytes are the same at each step; the result depends on the times alone.
            int result = step.kind == Video ? EnqueuePicture(0, step.dts, step.pts)
                                            : EnqueueAacFrame(0, step.dts, step.pts);
            EXPECT_EQ(result, step.result) << c.name << ", step " << i;
        }
        writer.Shutdown();
        // Leftovers of one case must not reach the next, which starts again from low times.
        writer.ClearQueues();
    }

    // Stopped, the writer takes nothing.
    EXPECT_FALSE(writer.IsRunning());
    // These times would break no rule, so the refusal comes from the writer being stopped.
    EXPECT_EQ(EnqueuePicture(0, 1000, 1000), -1);
    EXPECT_EQ(EnqueueAacFrame(0, 1000, 1000), -1);
}

TEST_F(Mp4WriterTest, WritesEveryUnitInDtsOrderWithAudioFirstOnEqualTimes) {
    StartOn(dir / "interleaved.mp4");
    // Two producers, as the capture and mixer threads are.
    std::thread mixer([this] { FeedAacFrames(0, 12, 20); });
    FeedPictures(0, 6);
    // The join has to come before Shutdown; a unit arriving after it would be refused and the
    // feeding assertion would fail.
    mixer.join();
    writer.Shutdown();

    ProbedFile file = Probe(dir / "interleaved.mp4");
    ASSERT_TRUE(file.readable) << file.errors;
    EXPECT_EQ(file.errors, "");
    // Audio 220 has no video to pair with; it goes in at the end.
    EXPECT_EQ(file.order,
              "a0 v0k a20 a40 v40 a60 a80 v80 a100 a120 v120 a140 a160 v160 a180 a200 v200k a220");
    EXPECT_EQ(file.decodedPictures, 6);
}

TEST_F(Mp4WriterTest, SplitFinishesTheFileJustBeforeTheNextKeyPicture) {
    const fs::path first = dir / "ZR000000.mp4";
    // A name outside ASCII, so the test also covers how such paths reach the file system.
    const fs::path second = dir / "第二段.mp4";
    StartOn(first);
    FeedAcrossSplitTo(second);
    // The second file appears when the writer has taken the split; shutting down earlier could end
    // the run before that.
    ASSERT_TRUE(Eventually([&] { return fs::exists(second); }));
    writer.Shutdown();

    ProbedFile before = Probe(first);
    ASSERT_TRUE(before.readable) << before.errors;
    EXPECT_EQ(before.errors, "");
    // Audio 184 was fed after the split request but is earlier than the key picture at 200, so it
    // still belongs here. Audio 207 is the first to go to the next file.
    EXPECT_EQ(before.order, "a0 v0k a23 v40 a46 a69 v80 a92 a115 v120 a138 v160 a161 a184");
    EXPECT_EQ(before.decodedPictures, 5);

    // The new file starts with the key picture and keeps the broadcast's times.
    ProbedFile after = Probe(second);
    ASSERT_TRUE(after.readable) << after.errors;
    EXPECT_EQ(after.errors, "");
    EXPECT_EQ(after.order,
              "v200k a207 a230 v240 a253 a276 v280 a299 v320 a322 a345 v360 a368 a391");
    EXPECT_EQ(after.decodedPictures, 5);
}

TEST_F(Mp4WriterTest, UnpairedPacketsAreWrittenAtShutdownAndNothingLeadsTheNextFile) {
    StartOn(dir / "audio-only.mp4");
    // Five frames at 1000 to 1092 ms. With no video to pair with, they wait in the queue until
    // Shutdown writes them out.
    FeedAacFrames(0, 5, 23, 1000);
    writer.Shutdown();
    ProbedFile audioOnly = Probe(dir / "audio-only.mp4");
    ASSERT_TRUE(audioOnly.readable) << audioOnly.errors;
    EXPECT_EQ(audioOnly.order, "a1000 a1023 a1046 a1069 a1092");

    // Without this, units left in the queue could lead the next file. Its times begin at 0, below
    // the 1092 reached before, and are accepted because a start begins the dts rules afresh.
    writer.ClearQueues();
    StartOn(dir / "next.mp4");
    FeedPictures(0, 2);
    FeedAacFrames(0, 3, 23);
    writer.Shutdown();
    ProbedFile next = Probe(dir / "next.mp4");
    ASSERT_TRUE(next.readable) << next.errors;
    EXPECT_EQ(next.order, "a0 v0k a23 v40 a46");
}

TEST_F(Mp4WriterTest, SecondStartFinishesTheFileAndBeginsAFreshOne) {
    StartOn(dir / "first.mp4");
    FeedPictures(0, 5);
    FeedAacFrames(0, 6, 23);
    // No Shutdown comes first: the second start itself has to finish the open file with everything
    // still queued.
    StartOn(dir / "second.mp4");
    ASSERT_TRUE(writer.IsRunning());
    // The first file gets all it was given; the dts rules begin again for the second.
    FeedPictures(0, 2);
    FeedAacFrames(0, 3, 23);
    writer.Shutdown();

    ProbedFile first = Probe(dir / "first.mp4");
    ASSERT_TRUE(first.readable) << first.errors;
    EXPECT_EQ(first.errors, "");
    // Audio ends at 115, so pictures 120 and 160 have no partner; they are present because the
    // file was finished properly.
    EXPECT_EQ(first.order, "a0 v0k a23 v40 a46 a69 v80 a92 a115 v120 v160");
    ProbedFile second = Probe(dir / "second.mp4");
    ASSERT_TRUE(second.readable) << second.errors;
    EXPECT_EQ(second.order, "a0 v0k a23 v40 a46");
}

TEST_F(Mp4WriterTest, BroadcastGoesOnWhenTheOutputCannotBeWritten) {
    fs::create_directory(dir / "folder.mp4");
    fs::create_symlink("/dev/full", dir / "full.mp4");
    constexpr rlim_t kSmallDisk = 1024;
    struct Case {
        const char* name;
        const char* start;
        const char* split;
        const char* absent;       // must not exist afterwards
        rlim_t sizeLimit;         // 0: none
        bool splitFinishesStart;  // wait for the split's trailer before the shutdown
    } cases[] = {
        {"a folder that does not exist", "missing/a.mp4", "missing/b.mp4", "missing", 0, false},
        {"a folder as the file", "folder.mp4", "folder.mp4", nullptr, 0, false},
        {"a name without a container", "recording", "recording", "recording", 0, false},
        {"a full disk", "full.mp4", "full.mp4", nullptr, 0, false},
        {"a disk that fills up", "small-a.mp4", "small-b.mp4", nullptr, kSmallDisk, false},
        {"a split into a folder that does not exist", "good.mp4", "missing/b.mp4", "missing", 0,
         true},
    };
    for (const Case& c : cases) {
        // Holds the limit for the rows that ask for one; emplace builds it in place, as it can be
        // neither copied nor moved.
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit) {
            limit.emplace(c.sizeLimit);
        }
        StartOn(dir / c.start);
        // The assertions inside are the heart of the test: each unit must be accepted although the
        // output may be failing, so the producers notice nothing.
        FeedAcrossSplitTo(dir / c.split);
        if (c.splitFinishesStart) {
            EXPECT_TRUE(Eventually([&] { return Probe(dir / c.start).readable; })) << c.name;
        }
        writer.Shutdown();
        writer.ClearQueues();
        // Lifted only after the shutdown, so the writer's last writes fall under the limit too.
        limit.reset();
        if (c.absent) {
            EXPECT_FALSE(fs::exists(dir / c.absent)) << c.name;
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder.mp4"));
    EXPECT_LE(fs::file_size(dir / "small-a.mp4"), kSmallDisk);
    ProbedFile good = Probe(dir / "good.mp4");
    ASSERT_TRUE(good.readable) << good.errors;
    EXPECT_EQ(good.errors, "");
    // The same units as in the ordinary split test: failing to open the second file must cost the
    // first one nothing.
    EXPECT_EQ(good.order, "a0 v0k a23 v40 a46 a69 v80 a92 a115 v120 a138 v160 a161 a184");
}

// Number 0 leaves the path as it is. Only the last dot of the file name counts, so "name.tar.mp4"
// becomes "name.tar-12.mp4", and the dot in the folder "a.b" is not taken for an extension.
TEST(RecordingFileNames, NumberGoesBeforeTheExtension) {
    struct Case {
        const char* path;
        int n;
        const char* expected;
    } cases[] = {
        {"/v/2024-03-05/ZR093015.mp4", 0, "/v/2024-03-05/ZR093015.mp4"},
        {"/v/2024-03-05/ZR093015.mp4", 2, "/v/2024-03-05/ZR093015-2.mp4"},
        {"/v/a.b/name", 1, "/v/a.b/name-1"},
        {"name.tar.mp4", 12, "name.tar-12.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberedPath(c.path, c.n), c.expected) << c.path << " " << c.n;
    }
}

TEST_F(Mp4WriterTest, ANewRecordingNeverOpensAFileThatExists) {
    for (const char* taken : {"ZR120000.mp4", "ZR120000-1.mp4"}) {
        std::ofstream(dir / taken) << "earlier recording";
    }
    StartOn(dir / "ZR120000.mp4");
    // The plain name and number 1 are taken, so 2 is the first free one. CurrentFile reports the
    // name in use, not the one asked for.
    EXPECT_EQ(writer.CurrentFile(), (dir / "ZR120000-2.mp4").string());
    FeedPictures(0, 2);
    FeedAacFrames(0, 3, 23);
    writer.Shutdown();
    for (const char* taken : {"ZR120000.mp4", "ZR120000-1.mp4"}) {
        std::ifstream in(dir / taken);
        // The earlier files must keep their content to the byte, which rules out even a short
        // opening for writing that truncates them.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier recording");
    }
    ProbedFile written = Probe(dir / "ZR120000-2.mp4");
    EXPECT_EQ(written.order, "a0 v0k a23 v40 a46");

    // Two writers asking for one name at once get two files.
    CMp4Writer other;
    other.SetStreamParams(&audio, &video);
    other.SetFileName((dir / "ZR130000.mp4").string());
    writer.SetFileName((dir / "ZR130000.mp4").string());
    std::thread racing([&] { other.Start(); });
    writer.Start();
    racing.join();
    // Which of the two gets the plain name depends on timing, so only the difference is checked.
    EXPECT_NE(writer.CurrentFile(), other.CurrentFile());
    other.Shutdown();
}

namespace {
class PostedMessages : public CMessageTarget {
  public:
    void PostMessage(uint32_t id, uintptr_t wParam, intptr_t) override {
        std::lock_guard lock(mutex);
        messages.push_back({id, wParam});
    }
    // Returns a copy and leaves the list as it is, in spite of the name; a second call gives the
    // same messages again.
    std::vector<std::pair<uint32_t, uintptr_t>> Taken() {
        std::lock_guard lock(mutex);
        return messages;
    }

  private:
    std::mutex mutex;
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
};
}  // namespace

TEST_F(Mp4WriterTest, AFailedWriteEndsTheRecordingWithAFileThatPlaysAndSaysSo) {
    PostedMessages window;
    writer.SetNotifyTarget(&window);
    {
        // Room for the index and the first fragments, not for the rest.
        FileSizeLimit limit(6000);
        StartOn(dir / "filled.mp4");
        // Stops feeding as soon as the writer reports an error; 40 pictures, or 1.6 seconds of
        // video, are the upper bound.
        for (int n = 0; n < 40 && writer.Stats().error == 0; ++n) {
            const int64_t ms = n * kPictureMs;
            // The ten coded pictures are used again and again while the times go on. Pictures 0
            // and 5 are the coded key pictures, so the flag n % 5 == 0 stays true to the content.
            ASSERT_EQ(EnqueuePicture(n % kPictures, ms, ms, n % kKeyInterval == 0), 0);
            ASSERT_EQ(EnqueueAacFrame(n % kAacFrames, ms, ms, 40), 0);
            ASSERT_EQ(EnqueueAacFrame(n % kAacFrames, ms + 20, ms + 20, 20), 0);
            // Lets the writer's work keep pace, so the loop can see the error while it is still
            // feeding.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(Eventually([&] { return writer.Stats().error != 0; }));
        // Inside the block on purpose: closing the file must also cope with the limit.
        writer.Shutdown();
    }
    EXPECT_EQ(writer.Stats().error, EFBIG);
    // Exactly one message, with the error number as its parameter, however many units came after
    // the failed write.
    EXPECT_EQ(window.Taken(),
              (std::vector<std::pair<uint32_t, uintptr_t>>{{WM_RECORD_FAILED, uintptr_t(EFBIG)}}));
    // The file ends on its last whole fragment and plays up to there.
    EXPECT_LE(fs::file_size(dir / "filled.mp4"), 6000u);
    ProbedFile filled = Probe(dir / "filled.mp4");
    ASSERT_TRUE(filled.readable) << filled.errors;
    EXPECT_EQ(filled.errors, "");
    EXPECT_GE(filled.decodedPictures, 1);
    // The count reported to the user must match what can be decoded, so pictures lost with the
    // failed fragment may not be included.
    EXPECT_EQ(writer.Stats().pictures, uint64_t(filled.decodedPictures));
}

TEST_F(Mp4WriterTest, PicturesKeepTheirTimesAcrossFragments) {
    // 39 ms apart, as the capture loop takes them, for longer than a fragment; each picture
    // reads back with the times it was given.
    StartOn(dir / "spaced.mp4");
    std::vector<int64_t> fed;
    // Thirty pictures, the last at 29 * 39 = 1131 ms.
    for (int n = 0; n < 3 * kPictures; ++n) {
        const int64_t ms = n * 39;
        ASSERT_EQ(EnqueuePicture(n % kPictures, ms, ms), 0);
        fed.push_back(ms);
        // Three audio frames at +0, +13 and +26 ms fill the 39 ms up to the next picture without a
        // gap.
        for (int64_t audioMs = ms; audioMs < ms + 39; audioMs += 13) {
            ASSERT_EQ(EnqueueAacFrame(n % kAacFrames, audioMs, audioMs, 13), 0);
        }
    }
    writer.Shutdown();
    test_support::CommandResult run = test_support::RunCommand(
        {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time",
         "-of", "csv=p=0", (dir / "spaced.mp4").string()},
        std::chrono::seconds(60), true);
    std::vector<int64_t> read;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        read.push_back(std::llround(std::stod(line) * 1000.0));
    }
    // Compares number, order and values at once. No sorting is needed, because without B pictures
    // the packets are stored in display order.
    EXPECT_EQ(read, fed);
}
