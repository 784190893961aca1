// zarnith-rec against RTMP servers that never answer a connection request: a start and every
// reconnect give up within their limit, a stop ends a connect at once, and addresses librtmp
// would misread are refused before anything connects. Over rtmps, through the stack's TLS front,
// a trusted certificate publishes and one that fails the check is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "../support/stalled_listener.h"
#include "app/rtmp_url_texts.h"
#include "output/tls_client.h"
#include "recorder_folder.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kExitStartFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitSomethingLost = 3;

std::vector<std::string> SmallBroadcast(std::vector<std::string> more) {
    std::vector<std::string> args = {"--software", "--size", "320x180"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string UrlOnPort(uint16_t port, const std::string& stream) {
    return "rtmp://127.0.0.1:" + std::to_string(port) + "/live/" + stream;
}

// The local ports of the IPv4 connects to `port` still waiting for an answer.
std::set<std::string> PendingConnectsTo(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char remoteEnd[8];
    std::snprintf(remoteEnd, sizeof remoteEnd, ":%04X", unsigned(port));
    constexpr const char* kSynSent = "02";
    std::set<std::string> localPorts;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.ends_with(remoteEnd) && state == kSynSent) {
            localPorts.insert(local.substr(local.find(':') + 1));
        }
    }
    return localPorts;
}

// A connect to `port` that was not pending in `before`, once one shows; empty after a minute.
std::string NextPendingConnect(uint16_t port, std::set<std::string>& before) {
    std::string found;
    e2e::WaitUntil([&] {
        for (const std::string& local : PendingConnectsTo(port)) {
            if (before.insert(local).second) {
                found = local;
                return true;
            }
        }
        return false;
    });
    return found;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stack's nginx, stopped for one test and started again on its ports at the end of it.
class NginxStopped {
  public:
    NginxStopped() { e2e::RunStackCommand("nginx-stop"); }
    ~NginxStopped() { e2e::RunStackCommand("nginx-start"); }
    NginxStopped(const NginxStopped&) = delete;
    NginxStopped& operator=(const NginxStopped&) = delete;
};

}  // namespace

TEST(RtmpConnect, AStartAgainstAHostThatDropsConnectionRequestsFailsInTimeOrAtAStop) {
    test_support::StalledListener stalled;
    RecorderFolder folder;
    const std::string url = UrlOnPort(stalled.Port(), "stalled" + std::to_string(getpid()));

    const auto start = std::chrono::steady_clock::now();
    e2e::CommandResult failed = folder.Run(SmallBroadcast({"--rtmp", url}));
    EXPECT_LT(SecondsSince(start), 8.0);
    EXPECT_EQ(failed.exitStatus, kExitStartFailed) << failed.err;
    const std::string unreachable = "zarnith-rec: cannot publish to " + url + ": ";
    EXPECT_NE(failed.err.find(unreachable), std::string::npos) << failed.err;

    std::set<std::string> pending = PendingConnectsTo(stalled.Port());
    auto recorder = folder.Launch(SmallBroadcast({"--rtmp", url}));
    ASSERT_FALSE(NextPendingConnect(stalled.Port(), pending).empty());
    const auto signalled = std::chrono::steady_clock::now();
    recorder->Signal(SIGTERM);
    EXPECT_EQ(recorder->Wait(), kExitStartFailed) << recorder->Err();
    EXPECT_LT(SecondsSince(signalled), 2.0);
    EXPECT_NE(recorder->Err().find(unreachable), std::string::npos) << recorder->Err();
}

TEST(RtmpConnect, ReconnectsToAHostThatDropsConnectionRequestsAreBoundedAndAStopEndsThem) {
    RecorderFolder folder;
    const uint16_t port = uint16_t(std::stoi(e2e::StackEnv("ZARNITH_RTMP_PORT")));
    auto recorder =
        folder.Launch(SmallBroadcast({"--record", folder.Videos().string(), "--rtmp",
                                      UrlOnPort(port, "stalledagain" + std::to_string(getpid()))}));
    ASSERT_TRUE(recorder->WaitForOutput("state: Streaming")) << recorder->Out();
    {
        NginxStopped nginx;
        test_support::StalledListener stalled(port);
        std::set<std::string> pending = PendingConnectsTo(port);
        // One attempt would last about two minutes if the kernel alone gave up on it.
        ASSERT_FALSE(NextPendingConnect(port, pending).empty());
        ASSERT_FALSE(NextPendingConnect(port, pending).empty()) << "no second attempt";
        const auto signalled = std::chrono::steady_clock::now();
        recorder->Signal(SIGTERM);
        EXPECT_EQ(recorder->Wait(), kExitSomethingLost) << recorder->Out();
        EXPECT_LT(SecondsSince(signalled), 2.5);
    }
    EXPECT_NE(recorder->Out().find("state: Reconnecting"), std::string::npos) << recorder->Out();
    const fs::path mp4 = folder.Recording();
    ASSERT_FALSE(mp4.empty());
    EXPECT_EQ(e2e::DecodeErrors(mp4), "");
    EXPECT_TRUE(e2e::EndsWithFragmentIndex(mp4));
    EXPECT_GT(e2e::MediaSeconds(mp4, "v"), 5.0);
}

TEST(RtmpConnect, AnAddressWithABlankIsRefusedWithItsProblemNamed) {
    const EnglishTexts english;
    RecorderFolder folder;
    // On the command line: a bad argument.
    const std::string url = e2e::StackEnv("ZARNITH_RTMP_URL") + "/my stream";
    auto argument = folder.Launch(SmallBroadcast({"--rtmp", url}));
    EXPECT_EQ(argument->Wait(), kExitBadArguments);
    EXPECT_NE(argument->Err().find(RtmpUrlProblemText(RtmpUrlProblem::Blank)), std::string::npos)
        << argument->Err();

    // From the server: a start that fails without connecting.
    const std::string config = e2e::WriteHttpFile(e2e::UniqueName("blank") + "/config.json",
                                                  "{\"id\":7,\"rtmpurl\":\"" + url + "\"}\n");
    std::ofstream(folder.Path() / "Server.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Server><ConfigUrl>" << config
        << "</ConfigUrl></Server>\n";
    e2e::CommandResult served = folder.Run(SmallBroadcast({"--from-server"}));
    EXPECT_EQ(served.exitStatus, kExitStartFailed) << served.err;
    EXPECT_NE(served.err.find("zarnith-rec: the server-configuration endpoint " + config +
                              " gave the RTMP address \"" + url + "\", which cannot be used: " +
                              RtmpUrlProblemText(RtmpUrlProblem::Blank)),
              std::string::npos)
        << served.err;
}

TEST(RtmpConnect, PublishesOverTlsToAServerWhoseCertificateIsTrusted) {
    constexpr std::array<uint8_t, 3> kRed{220, 30, 30};
    constexpr int kMicTone = 440;
    e2e::ColourWindow screen(0, 0, 1920, 1080, kRed);
    e2e::SineTone tone(e2e::StackEnv("ZARNITH_MIC_FEED"), kMicTone);
    RecorderFolder folder;
    const std::string stream = e2e::UniqueName("tls");
    e2e::CommandResult published =
        folder
            .Start(SmallBroadcast(
                {"--seconds", "6", "--rtmp", e2e::StackEnv("ZARNITH_RTMPS_URL") + "/" + stream}))
            .get();
    ASSERT_EQ(published.exitStatus, 0) << published.out;

    const std::vector<fs::path> copies = e2e::RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u);
    const e2e::MediaInput copy(copies.back().string());
    EXPECT_EQ(e2e::StreamCodecs(e2e::Probe(copy)), (std::set<std::string>{"aac", "h264"}));
    EXPECT_GT(e2e::MediaSeconds(copies.back(), "v"), 4.0);
    // Away from the pointer, which the capture draws and which starts at the screen's centre.
    const std::array<uint8_t, 3> pixel = e2e::DecodeVideoFrame(copy, 2.0).At(60, 40);
    for (size_t i = 0; i < pixel.size(); ++i) {
        EXPECT_NEAR(pixel[i], kRed[i], 24) << "channel " << i;
    }
    EXPECT_NEAR(e2e::DominantFrequency(e2e::DecodeAudio(copy, 1.0, 3.0)), kMicTone, 2.0);
}

// The trust the recorder is started with, for one test: `caFile` in place of the stack's test CA.
class TrustedCaFile {
  public:
    explicit TrustedCaFile(const std::string& caFile)
        : stackCa_(e2e::StackEnv(kExtraCaFileVariable)) {
        setenv(kExtraCaFileVariable, caFile.c_str(), 1);
    }
    ~TrustedCaFile() { setenv(kExtraCaFileVariable, stackCa_.c_str(), 1); }
    TrustedCaFile(const TrustedCaFile&) = delete;
    TrustedCaFile& operator=(const TrustedCaFile&) = delete;

  private:
    const std::string stackCa_;
};

// The stack's TLS front offers a certificate from a CA nobody trusts on one port; on the other a
// certificate from the stack's test CA that names localhost only.
TEST(RtmpConnect, ACertificateThatFailsTheCheckRefusesTheStartBeforeAnythingIsSent) {
    const EnglishTexts english;
    struct Case {
        const char* name;
        const char* urlVariable;
        const char* caFile;  // null: the stack's test CA
        const char* reason;  // a part of the TLS library's account
    };
    const Case cases[] = {
        {"untrusted issuer", "ZARNITH_RTMPS_UNTRUSTED_URL", nullptr, "issuer is unknown"},
        {"another host", "ZARNITH_RTMPS_WRONG_HOST_URL", nullptr, "does not match"},
        {"the system store alone", "ZARNITH_RTMPS_URL", "", "issuer is unknown"},
        {"an unreadable CA file", "ZARNITH_RTMPS_URL", "/nonexistent/ca.pem",
         "/nonexistent/ca.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TrustedCaFile> trust;
        if (c.caFile) {
            trust.emplace(c.caFile);
        }
        RecorderFolder folder;
        const std::string stream = e2e::UniqueName("refused");
        e2e::CommandResult refused =
            folder.Run(SmallBroadcast({"--rtmp", e2e::StackEnv(c.urlVariable) + "/" + stream}));
        EXPECT_EQ(refused.exitStatus, kExitStartFailed) << refused.err;
        EXPECT_NE(refused.err.find(LoadLangString(kServerCertificateRefusedEntry)),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
        EXPECT_TRUE(e2e::RecordedFlvFiles(stream).empty());
    }
}
