// Version comparison, the version endpoint over loopback HTTP, and starting the updater, also from
// the start-up's requests.
#include "app/version_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/server_requests.h"
#include "live_doubles.h"
#include "loopback_http_server.h"
#include "platform/files.h"

namespace fs = std::filesystem;
using loopback::HttpResponse;
using loopback::Server;

TEST(IsNewerVersion, ComparesDottedNumbersFromTheLeft) {
    const struct {
        const char* local;
        const char* remote;
        bool newer;
    } cases[] = {
        {"1.0.2.1", "1.0.2.1", false},
        {"1.0.2.1", "1.0.3", true},
        {"1.0.2.1", "1.0.2.2", true},
        {"1.0.2.1", "1.0.2", false},
        {"1.0.2.1", "1.0.2.1.5", false},
        {"1.0.2.1", "2", true},
        {"1.0.2.1", "1.0.2.0", false},
        {"1.0.2.1", "0.9.9.9", false},
        {"1.9.0.0", "1.10.0.0", true},
        {"1.10.0.0", "1.9.0.0", false},
        {"1.0.2.1", "01.00.02.02", true},
        {"1.0.2.1", "1.0.2.1.", false},
        {"1.", "1.5", false},
        {"1.0.2.1", "1..3", false},
        {"1.0.2.1", "99999999999999999999999.0", true},
        {"99999999999999999999999", "99999999999999999999998", false},
        {"99999999999999999999998", "99999999999999999999999", true},
        {"1.0.2.1", ".5", false},
        {"1.0.2.1", "", false},
        {"", "2", false},
        {"1.0.2.1", "1.0.3a", false},
        {"1.0.2.1", "1.0.3 ", false},
        {"1.0.2.1", " 2", false},
        {"1.0.2.1", "-2", false},
        {"1.0.x", "2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNewerVersion(c.local, c.remote), c.newer) << c.local << " / " << c.remote;
    }
}

TEST(RemoteVersion, IsTheVersionStringOfAnOkReply) {
    const std::string reply = R"({"version":"1.0.3.0","notes":"x"})";
    const std::string padded = reply + std::string(102399 - reply.size(), '\n');
    const struct {
        std::string response;
        std::string version;
    } cases[] = {
        {HttpResponse(200, reply), "1.0.3.0"},
        {HttpResponse(200, padded), "1.0.3.0"},
        {HttpResponse(200, padded + "\n"), ""},
        {HttpResponse(404, reply), ""},
        {HttpResponse(302, reply, "Location: /elsewhere\r\n"), ""},
        {HttpResponse(200, R"({"version":103})"), ""},
        {HttpResponse(200, R"({"release":"1.0.3.0"})"), ""},
        {HttpResponse(200, R"(["1.0.3.0"])"), ""},
        {HttpResponse(200, "1.0.3.0"), ""},
        {HttpResponse(200, ""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response.substr(0, 60));
        Server server(c.response);
        EXPECT_EQ(FetchRemoteVersion(VersionUrl(server.Url())), c.version);
        EXPECT_EQ(server.Targets(),
                  std::vector<std::string>{"/pages/version/getVersion.jsp?type=Veltra"});
    }
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(loopback::UnusedPort());
    EXPECT_EQ(FetchRemoteVersion(VersionUrl(unreachable)), "");
}

// A program folder whose "AutoUpdate.exe" writes its arguments, one a line, and its session id
// to a file beside it.
class UpdaterHandOff : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "program-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        savedAppDir_ = g_strAppDir;
        g_strAppDir = folder_.string();
    }
    void TearDown() override {
        g_strAppDir = savedAppDir_;
        fs::remove_all(folder_);
    }

    void InstallUpdater() {
        const fs::path updater = folder_ / "AutoUpdate.exe";
        std::ofstream(updater) << "#!/bin/sh\n"
                                  "out=$(dirname \"$0\")/started\n"
                                  "{ cut -d' ' -f6 /proc/$$/stat; printf '%s\\n' \"$0\" \"$@\"; } "
                                  ">\"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
        fs::permissions(updater, fs::perms::owner_all);
    }

    // What the updater recorded: its session id, then its arguments; empty when it never ran.
    std::vector<std::string> WaitForUpdaterRecord() {
        const fs::path record = folder_ / "started";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path folder_;
    std::string savedAppDir_;
};

TEST_F(UpdaterHandOff, StartsTheUpdaterDirectlyWithUrlAndProgramName) {
    InstallUpdater();
    const std::string url = "http://h:1/pages/version/getVersion.jsp?type=Veltra&x=$(id) `id`; a b";
    ASSERT_TRUE(StartUpdater(url));
    const std::vector<std::string> record = WaitForUpdaterRecord();
    ASSERT_EQ(record.size(), 4u);
    EXPECT_NE(record[0], std::to_string(getsid(0)));
    const std::vector<std::string> arguments(record.begin() + 1, record.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{(folder_ / "AutoUpdate.exe").string(), url,
                                                   "Zarnith.exe"}));
}

TEST_F(UpdaterHandOff, AMissingUpdaterIsReported) {
    EXPECT_FALSE(StartUpdater("http://h/pages/version/getVersion.jsp?type=Veltra"));
    std::ofstream(folder_ / "AutoUpdate.exe") << "#!/bin/sh\n";
    EXPECT_FALSE(StartUpdater("http://h/pages/version/getVersion.jsp?type=Veltra"));
}

TEST_F(UpdaterHandOff, HappensOnlyWhenANewerVersionIsOffered) {
    const std::string local = GetFileVersionString();
    ASSERT_FALSE(local.empty());
    {
        Server sameVersion(HttpResponse(200, R"({"version":")" + local + "\"}"));
        InstallUpdater();
        EXPECT_FALSE(CheckForUpdateAndHandOff({"", sameVersion.Url()}));
    }
    {
        Server newer(HttpResponse(200, R"({"version":"999999"})"));
        fs::remove(folder_ / "AutoUpdate.exe");
        EXPECT_FALSE(CheckForUpdateAndHandOff({"", newer.Url()}));
        InstallUpdater();
        ASSERT_TRUE(CheckForUpdateAndHandOff({"", newer.Url()}));
        const std::vector<std::string> record = WaitForUpdaterRecord();
        ASSERT_EQ(record.size(), 4u);
        EXPECT_EQ(record[2], VersionUrl(newer.Url()));
        EXPECT_EQ(record[3], "Zarnith.exe");
    }
}

TEST_F(UpdaterHandOff, FromTheStartUpRequestsEndsTheProgramBeforeAnyConfigurationRequest) {
    InstallUpdater();
    Server newer(HttpResponse(200, R"({"version":"999999"})"));
    Server config(HttpResponse(200, R"({"id":5,"rtmpurl":"rtmp://h/live/a"})"));
    CServerRequests requests({config.Url("/config.json"), newer.Url()});
    ASSERT_TRUE(requests.WaitForUpdateHandOff(std::chrono::seconds(30)));
    EXPECT_EQ(WaitForUpdaterRecord().size(), 4u);
    // A window that comes after the answer still hears of it.
    MessageRecorder window;
    requests.AnswerTo(&window);
    EXPECT_EQ(window.Count(WM_UPDATE_STARTED), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(config.Targets().empty());
    EXPECT_EQ(window.Count(WM_SERVER_CONFIG), 0u);
}
