// The run's log of zarnith-rec, read back after a broadcast through an RTMP server restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "recorder_folder.h"
#include "stack.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, not an error. The searches for expected text
// then fail, while the searches for secrets would find nothing and pass.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One state line of the log, split at the arrow and at the colon after it.
struct StateChange {
    std::string from;
    std::string to;
    std::string cause;
};

// Picks the state lines out of the log in file order; other lines are skipped. "] state Streaming
// -> Saving: stop asked" becomes {"Streaming", "Saving", "stop asked"}, whatever stands before the
// bracket.
std::vector<StateChange> StateChanges(const std::string& log) {
    // The cause may match as empty, so a change logged without one is still returned and the test
    // can object to it.
    static const std::regex line(R"(\] state (\w+) -> (\w+): (.*))");
    std::vector<StateChange> changes;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) {
            // The matches point into `text`, which the next getline overwrites, so they are copied
            // into strings here.
            changes.push_back({m[1], m[2], m[3]});
        }
    }
    return changes;
}

// The two states must be equal to the given names, the cause need only contain `causePart`. Where
// in the chain the change happened is not looked at.
bool HasChange(const std::vector<StateChange>& changes, const std::string& from,
               const std::string& to, const std::string& causePart) {
    return std::any_of(changes.begin(), changes.end(), [&](const StateChange& c) {
        return c.from == from && c.to == to && c.cause.find(causePart) != std::string::npos;
    });
}

std::string Show(const std::vector<StateChange>& changes) {
    std::string text;
    for (const StateChange& c : changes) {
        text += c.from + " -> " + c.to + ": " + c.cause + "\n";
    }
    return text;
}

}  // namespace

// The recorder streams for 16 seconds while the server is stopped after about 5 and started again
// 3 later, which leaves it less than 8 seconds to reconnect before it stops.
TEST(RunLog, ABroadcastThroughAServerRestartLogsEveryStateChangeWithItsCauseAndNoStreamKey) {
    RecorderFolder folder;
    // The process id between odd letters makes both secrets unlikely to turn up by chance: process
    // 4321 streams with "Key4321xQ7". A plain word could match an innocent log line.
    const std::string key = "Key" + std::to_string(getpid()) + "xQ7";
    const std::string token = "tok" + std::to_string(getpid()) + "Zz";
    const std::string base = e2e::StackEnv("ZARNITH_RTMP_URL");
    auto run = folder.Start(
        {"--seconds", "16", "--software", "--size", "320x180", "--record", folder.Videos().string(),
         "--rtmp", base + "/" + key + "?auth=" + token, "--verbose"},
        true);
    // Streaming has to be reached before the server goes, or there would be no change from
    // Streaming to Reconnecting to find.
    std::this_thread::sleep_for(5s);
    const std::string stackScript = std::string(ZARNITH_SOURCE_DIR) + "/scripts/test-stack";
    e2e::RunCommand({stackScript, "nginx-stop"});
    // The outage must last long enough for at least one attempt to be refused, which a check below
    // looks for.
    std::this_thread::sleep_for(3s);
    e2e::RunCommand({stackScript, "nginx-start"});
    const e2e::CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    const std::vector<fs::path> logs = folder.Logs();
    // Fatal, because logs[0] is read next.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(logs[0].filename().string(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d{6}\.\d{3}Z-zarnith-rec-\d+\.log)")))
        << logs[0];
    const std::string log = ReadText(logs[0]);

    // The key and the query are nowhere, not in the log, the terminal or librtmp's own lines.
    for (const std::string& secret : {key, token}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    }
    // Shows that the address was logged with its key and query masked, so the searches above did
    // not pass merely for want of such a line.
    EXPECT_NE(log.find("connecting to " + base + "/***"), std::string::npos) << log;

    // Start-up facts.
    for (const std::string& fact : std::vector<std::string>{
             "zarnith-rec 1.", "FFmpeg ", "libavcodec ", "x264 build ", "librtmp ", "libpulse ",
             "DISPLAY=", "monitor 1: 1920x1080",
             "microphone: ", "speaker: ", "encoders: software (x264) H.264 320x180",
             "recording to " + folder.Videos().string()}) {
        EXPECT_NE(log.find(fact), std::string::npos) << fact << "\n" << log;
    }

    // One unbroken chain of state changes, each with its cause, through the outage and back.
    const std::vector<StateChange> changes = StateChanges(log);
    // Eight is the shortest chain that meets the checks: Stopped, Preparing, Streaming,
    // Reconnecting, ReconnectFailed, Reconnecting, Streaming, Saving, Stopped. Being fatal, it
    // also keeps front() and back() off an empty vector.
    ASSERT_GE(changes.size(), 8u) << log;
    EXPECT_EQ(changes.front().from, "Stopped") << Show(changes);
    EXPECT_EQ(changes.back().to, "Stopped") << Show(changes);
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_FALSE(changes[i].cause.empty()) << Show(changes);
        if (i > 0) {
            // A change that went unlogged shows up here as a gap between two neighbours.
            EXPECT_EQ(changes[i].from, changes[i - 1].to) << "change " << i << "\n"
                                                          << Show(changes);
        }
    }
    EXPECT_TRUE(HasChange(changes, "Preparing", "Streaming", "first packet")) << Show(changes);
    EXPECT_TRUE(HasChange(changes, "Streaming", "Reconnecting", "lost the server (writing"))
        << Show(changes);
    const std::string port = e2e::StackEnv("ZARNITH_RTMP_PORT");
    EXPECT_TRUE(
        HasChange(changes, "Reconnecting", "ReconnectFailed",
                  "failed (connecting to 127.0.0.1:" + port + " failed: Connection refused)"))
        << Show(changes);
    EXPECT_TRUE(HasChange(changes, "ReconnectFailed", "Reconnecting", "reconnect attempt 2"))
        << Show(changes);
    // A successful attempt may lead straight to Streaming or back to ReconnectFailed first,
    // depending on timing, so both are accepted here and in the next check.
    EXPECT_TRUE(HasChange(changes, "Reconnecting", "ReconnectFailed", "succeeded") ||
                HasChange(changes, "Reconnecting", "Streaming", "succeeded"))
        << Show(changes);
    EXPECT_TRUE(HasChange(changes, "ReconnectFailed", "Streaming", "units dropped since") ||
                HasChange(changes, "Reconnecting", "Streaming", "units dropped since"))
        << Show(changes);
    EXPECT_TRUE(HasChange(changes, "Streaming", "Saving", "stop asked")) << Show(changes);
    // librtmp's own words on the failed write, and the totals at the end.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(librtmp: .*send error)"))) << log;
    // The count must start with 1 to 9, so a run that reports 0 reconnects fails.
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(published: \d+ bytes sent, [1-9]\d* reconnects)")))
        << log;

    // --verbose mirrors the log on stderr.
    EXPECT_NE(result.err.find("state Streaming -> Reconnecting: lost the server"),
              std::string::npos)
        << result.err;
}
