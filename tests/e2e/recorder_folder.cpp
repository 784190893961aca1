// Program folders for zarnith-rec runs in end-to-end tests.
#include "recorder_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

RecorderFolder::RecorderFolder() {
    folder_ = fs::temp_directory_path() /
              ("zarnith-rec-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(Videos());
    fs::copy_file(fs::path(ZARNITH_PROGRAM_DIR) / "zarnith-rec", folder_ / "zarnith-rec");
}

RecorderFolder::~RecorderFolder() {
    fs::remove_all(folder_);
}

std::future<e2e::CommandResult> RecorderFolder::Start(std::vector<std::string> args) const {
    args.insert(args.begin(), (folder_ / "zarnith-rec").string());
    return std::async(std::launch::async,
                      [args] { return e2e::RunCommand(args, std::chrono::seconds(180)); });
}

std::unique_ptr<RecorderProcess> RecorderFolder::Launch(std::vector<std::string> args) const {
    static int launches = 0;
    args.insert(args.begin(), (folder_ / "zarnith-rec").string());
    return std::make_unique<RecorderProcess>(args, folder_ / ("run" + std::to_string(++launches)));
}

std::vector<fs::path> RecorderFolder::Recordings() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(Videos())) {
        if (entry.is_regular_file()) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

fs::path RecorderFolder::Recording() const {
    std::vector<fs::path> found = Recordings();
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) {
        return {};
    }
    std::string relative = fs::relative(found[0], Videos()).string();
    EXPECT_TRUE(std::regex_match(relative, std::regex(R"(\d{4}-\d\d-\d\d/ZR\d{6}\.mp4)")))
        << relative;
    return found[0];
}

RecorderProcess::RecorderProcess(const std::vector<std::string>& argv, const fs::path& outputs)
    : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + test_support::Describe(argv));
    }
}

RecorderProcess::~RecorderProcess() {
    if (Wait(std::chrono::seconds(0)) == -1) {
        Signal(SIGKILL);
        Wait();
    }
}

bool RecorderProcess::WaitForOutput(const std::string& text, std::chrono::seconds limit) {
    return e2e::WaitUntil([&] { return Out().find(text) != std::string::npos; }, limit);
}

void RecorderProcess::Signal(int signal) {
    if (status_ == -1) {
        kill(pid_, signal);
    }
}

int RecorderProcess::Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ == -1) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

namespace {
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

std::string RecorderProcess::Out() const {
    return ReadAll(out_);
}

std::string RecorderProcess::Err() const {
    return ReadAll(err_);
}
