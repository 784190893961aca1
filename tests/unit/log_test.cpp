// The run's log: stream keys masked, old runs removed, library messages routed, whole lines from
// many threads.
#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "output/rtmp_url.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace {

// One URL with the exact text it must be masked to. An empty hidden list is a claim too: the URL
// then has to yield no secrets at all.
struct MaskCase {
    const char* name;
    std::string url;
    std::string masked;
    std::vector<std::string> hidden;  // each must be among the secrets
};

// Makes GoogleTest print the case's name in failures instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const MaskCase& c) {
    return out << c.name;
}

class StreamKeyMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(StreamKeyMasking, HidesEverythingAfterTheApplicationName) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(MaskRtmpUrl(c.url), c.masked);
    const std::vector<std::string> secrets = RtmpUrlSecrets(c.url);
    for (const std::string& part : c.hidden) {
        // A hidden part must be an element of its own in the secrets, not just a piece of a longer
        // one. Further secrets are allowed here, because the loop looks only for the listed ones.
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), part), secrets.end()) << part;
        EXPECT_EQ(MaskRtmpUrl(c.url).find(part), std::string::npos) << part;
    }
    if (c.hidden.empty()) {
        EXPECT_TRUE(secrets.empty());
    }
}

// The lambda turns each name into part of the test's name, so names must be unique and consist of
// letters, digits or underscores. A query counts as a secret apart from the key:
// "key9?auth=s3cr3t&x=1" has to give both "key9" and "auth=s3cr3t&x=1".
INSTANTIATE_TEST_SUITE_P(
    Urls, StreamKeyMasking,
    ::testing::Values(
        MaskCase{"Plain", "rtmp://127.0.0.1/live/abc123", "rtmp://127.0.0.1/live/***", {"abc123"}},
        MaskCase{"Tls",
                 "rtmps://ingest.example:443/app/live_4242_Xy",
                 "rtmps://ingest.example:443/app/***",
                 {"live_4242_Xy"}},
        MaskCase{"NoKey", "rtmp://host:1935/live", "rtmp://host:1935/live", {}},
        MaskCase{"EmptyKey", "rtmp://host/live/", "rtmp://host/live/", {}},
        MaskCase{"HostOnly", "rtmps://host", "rtmps://host", {}},
        MaskCase{"KeyWithQuery",
                 "rtmp://host/live/key9?auth=s3cr3t&x=1",
                 "rtmp://host/live/***",
                 {"key9", "auth=s3cr3t&x=1"}},
        MaskCase{"QueryOnApplication",
                 "rtmps://host/live?token=t0k",
                 "rtmps://host/live?***",
                 {"token=t0k"}},
        // librtmp takes "app/inst" for the application and "key7" alone for the stream name.
        MaskCase{"ApplicationInstance",
                 "rtmp://host/app/inst/key7",
                 "rtmp://host/app/***",
                 {"inst/key7", "key7"}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// A folder of its own as XDG_STATE_HOME for one test.
class LogFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep test processes that run side by side out of each other's
        // folders; the remove_all below clears what an earlier process with the same id left
        // behind.
        root_ = fs::temp_directory_path() /
                ("zarnith-log-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (const char* old = std::getenv("XDG_STATE_HOME")) {
            // Copied into a string, since the pointer from getenv need not survive the setenv
            // below.
            saved_ = old;
        }
        setenv("XDG_STATE_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        // Comes first, while the folder and the variable are still those the log was started with.
        StopLog();
        // An empty optional means the variable was not set before, which is different from set but
        // empty, so it is removed again.
        if (saved_) {
            setenv("XDG_STATE_HOME", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        fs::remove_all(root_);
    }

    fs::path Folder() const { return root_ / "zarnith"; }

    static std::vector<std::string> Lines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Gives an empty string for a file that cannot be opened, so searches for expected text fail
    // rather than crash.
    static std::string Text(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order; sorting makes the list comparable. A
        // missing folder makes the iterator throw.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    std::optional<std::string> saved_;
};

TEST_F(LogFolderTest, ARunKeepsItsProgramsNineNewestLogsAndLeavesOtherFilesAlone) {
    fs::create_directories(Folder());
    std::vector<std::string> ours;
    // Twelve runs, one a minute from 10 to 21. Two-digit minutes keep name order equal to time
    // order, which the choice of survivors below depends on.
    for (int minute = 10; minute < 22; ++minute) {
        ours.push_back(LogFileName(
            "zarnith-rec", "2026-03-05T09" + std::to_string(minute) + "15.123Z", 100 + minute));
    }
    // Near misses that must survive: another program whose name differs in case alone, a log name
    // with a further suffix, and names without the time in front.
    const std::vector<std::string> others = {
        LogFileName("Zarnith", "2026-03-05T090000.000Z", 7),
        LogFileName("Zarnith", "2026-03-05T090100.000Z", 8), "notes.txt",
        "2026-03-05T090000.000Z-zarnith-rec-12.log.bak", "zarnith-rec.log"};
    for (const std::string& name : ours) {
        std::ofstream(Folder() / name) << "old\n";
    }
    for (const std::string& name : others) {
        std::ofstream(Folder() / name) << "other\n";
    }

    // The old files have to be in place by now, as starting the log is what removes the surplus.
    StartLog("zarnith-rec");
    const fs::path current = LogFilePath();
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current.parent_path(), Folder());
    EXPECT_TRUE(
        std::regex_match(current.filename().string(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d{6}\.\d{3}Z-zarnith-rec-\d+\.log)")))
        << current;

    // The new log counts towards kKeptRunLogs, so one fewer of the old ones stay: the tail of
    // ours, which is in time order.
    std::vector<std::string> expected(ours.end() - (kKeptRunLogs - 1), ours.end());
    expected.push_back(current.filename().string());
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    // The new run's name sorts after every older one.
    EXPECT_GT(current.filename().string(), ours.back());
}

TEST_F(LogFolderTest, AFolderThatCannotBeWrittenLeavesTheRunWithoutALog) {
    // A file where the folder should be: not even root can create it.
    std::ofstream(root_ / "zarnith") << "in the way\n";
    StartLog("zarnith-rec");
    EXPECT_TRUE(LogFilePath().empty());
    // Passes by returning: logging without a file must be harmless.
    LogInfo("goes nowhere");
}

TEST_F(LogFolderTest, LibraryMessagesFromWarningsUpArriveWithSecretsHidden) {
    StartLog("zarnith-rec");
    const fs::path file = LogFilePath();
    ASSERT_FALSE(file.empty());
    // Has to precede the messages, including those that reach the log through the libraries.
    HideInLog("K3y_abc");
    LogInfo("ours: %s", "rtmp://h/live/K3y_abc");
    RTMP_Log(RTMP_LOGERROR, "%s, playpath K3y_abc refused", "librtmp-error");
    RTMP_Log(RTMP_LOGWARNING, "%s", "librtmp-warning");
    RTMP_Log(RTMP_LOGINFO, "%s", "librtmp-info");
    RTMP_Log(RTMP_LOGDEBUG, "%s", "librtmp-debug");
    // The first call has no line end, so its text must be held until the second completes it; the
    // log then has one line, "ffmpeg: ffmpeg-error in two calls".
    av_log(nullptr, AV_LOG_ERROR, "ffmpeg-error ");
    av_log(nullptr, AV_LOG_ERROR, "in two calls\n");
    av_log(nullptr, AV_LOG_WARNING, "ffmpeg-warning\n");
    av_log(nullptr, AV_LOG_INFO, "ffmpeg-info\n");

    // Read while the log is still running, so the messages must reach the file without StopLog.
    const std::string text = Text(file);
    EXPECT_EQ(text.find("K3y_abc"), std::string::npos) << text;
    EXPECT_NE(text.find("ours: rtmp://h/live/***"), std::string::npos) << text;
    EXPECT_NE(text.find("error ["), std::string::npos) << text;
    EXPECT_NE(text.find("librtmp: librtmp-error, playpath *** refused"), std::string::npos) << text;
    EXPECT_NE(text.find("librtmp: librtmp-warning"), std::string::npos) << text;
    EXPECT_NE(text.find("ffmpeg: ffmpeg-error in two calls"), std::string::npos) << text;
    EXPECT_NE(text.find("ffmpeg: ffmpeg-warning"), std::string::npos) << text;
    for (const char* quiet : {"librtmp-info", "librtmp-debug", "ffmpeg-info"}) {
        EXPECT_EQ(text.find(quiet), std::string::npos) << quiet;
    }
}

TEST_F(LogFolderTest, LinesFromManyThreadsStayWhole) {
    StartLog("Zarnith");
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 300;
    {
        // The jthreads join at the end of this block, so all lines are written before the file is
        // read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesEach; ++i) {
                    // The long tail of x makes a line cut or mixed with another fail the pattern.
                    LogInfo("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
                }
            });
        }
    }
    const std::regex whole(R"(\S+ \S+Z info \[[^\]]*\] thread \d line \d+ x{100})");
    const std::vector<std::string> lines = Lines(LogFilePath());
    // 4 threads with 300 lines each give 1200. The equality also means that the log adds no line
    // of its own at the start.
    ASSERT_EQ(lines.size(), size_t(kThreads * kLinesEach));
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

}  // namespace
