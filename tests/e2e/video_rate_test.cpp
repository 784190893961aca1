// The published video keeps to its maximum rate on a picture that would take far more, as the
// RTMP server recorded it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "recorder_folder.h"
#include "stack.h"

namespace fs = std::filesystem;

namespace {

struct VideoPacket {
    double seconds;  // decode time
    int bytes;
};

std::vector<VideoPacket> VideoPackets(const fs::path& file) {
    const Json::Value probe = e2e::Probe(
        e2e::MediaInput(file.string()),
        {"-show_packets", "-select_streams", "v", "-show_entries", "packet=dts_time,size"});
    std::vector<VideoPacket> packets;
    for (const auto& packet : probe["packets"]) {
        packets.push_back(
            {std::stod(packet["dts_time"].asString()), std::stoi(packet["size"].asString())});
    }
    return packets;
}

// Bits of every window of one second that starts at a packet and ends inside the stream.
std::vector<double> OneSecondWindows(const std::vector<VideoPacket>& packets) {
    std::vector<double> windows;
    for (size_t first = 0; first < packets.size(); ++first) {
        const double end = packets[first].seconds + 1.0;
        if (end > packets.back().seconds) {
            break;
        }
        double bits = 0;
        for (size_t i = first; i < packets.size() && packets[i].seconds < end; ++i) {
            bits += packets[i].bytes * 8.0;
        }
        windows.push_back(bits);
    }
    return windows;
}

}  // namespace

TEST(VideoRate, EverySecondOfAHardPictureStaysWithinTheMaximumRate) {
    // Fresh noise on the whole screen in every picture: coded at the quality setting alone it
    // takes several times the rate below.
    const fs::path outputs = fs::temp_directory_path() / e2e::UniqueName("noise-player");
    e2e::ChildProcess noise(
        {"env", "SDL_AUDIODRIVER=dummy", "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f",
         "lavfi", "-i", "color=gray:size=320x180:rate=25,noise=alls=100:allf=t+u", "-f", "sdl2",
         "-window_size", "1920x1080", "-window_borderless", "1", "noise"},
        outputs);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    RecorderFolder folder;
    const std::string stream = e2e::UniqueName("rate");
    // 1128 kbit/s in all: a tenth goes to the sound, and the video may reach 1.2 times the rest.
    constexpr double kMaxBitsPerSecond = 1.2 * (1128 - 112) * 1000;
    auto run = folder.Start({"--seconds", "8", "--software", "--size", "320x180", "--bitrate",
                             "1128", "--rtmp", e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    const e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;

    const std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u);
    const std::vector<double> windows = OneSecondWindows(VideoPackets(copies[0]));
    ASSERT_GT(windows.size(), 50u);
    const double busiest = *std::max_element(windows.begin(), windows.end());
    // The picture really pushes against the limit, and no second goes past it by more than a
    // tenth.
    EXPECT_GT(busiest, 0.8 * kMaxBitsPerSecond);
    EXPECT_LE(busiest, 1.1 * kMaxBitsPerSecond);
}
