// Program folders for zarnith-rec runs in end-to-end tests.
#include "recorder_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

namespace fs = std::filesystem;

// Gives one test a private copy of zarnith-rec in a temporary folder, builds the command lines it
// runs with, and finds the recordings and logs afterwards. The constructor needs a running test,
// whose name becomes part of the folder name. Start, Run and Launch all take their argv from
// Command, so the runs share one state folder. The destructor deletes the whole folder, so results
// must be read while the object lives.
RecorderFolder::RecorderFolder() {
    folder_ = fs::temp_directory_path() /
              ("zarnith-rec-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    // Creating the nested videos folder also creates folder_, which the copy below needs.
    fs::create_directories(Videos());
    fs::copy_file(fs::path(ZARNITH_PROGRAM_DIR) / "zarnith-rec", folder_ / "zarnith-rec");
    configFolder_ = e2e::UseOwnConfigHome(folder_ / "config");
    fs::create_directories(configFolder_);
}

RecorderFolder::~RecorderFolder() {
    fs::remove_all(folder_);
}

std::vector<std::string> RecorderFolder::Command(
    const std::vector<std::string>& args, const std::vector<std::string>& environment) const {
    std::vector<std::string> argv{"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANG",
                                  "XDG_STATE_HOME=" + StateHome().string()};
    // The caller's settings follow the unset ones, so LANG=zh_CN.UTF-8 puts back a variable that
    // was just removed.
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back((folder_ / "zarnith-rec").string());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::future<e2e::CommandResult> RecorderFolder::Start(std::vector<std::string> args,
                                                      bool captureErrors) const {
    // The task holds its own argv, so the thread does not touch this object.
    return std::async(std::launch::async, [argv = Command(args), captureErrors] {
        return e2e::RunCommand(argv, std::chrono::seconds(180), captureErrors);
    });
}

e2e::CommandResult RecorderFolder::Run(std::vector<std::string> args,
                                       const std::vector<std::string>& environment) const {
    return e2e::RunCommand(Command(args, environment), std::chrono::seconds(180), true);
}

std::unique_ptr<e2e::ChildProcess> RecorderFolder::Launch(std::vector<std::string> args) const {
    static int launches = 0;
    return std::make_unique<e2e::ChildProcess>(Command(args),
                                               folder_ / ("run" + std::to_string(++launches)));
}

std::vector<fs::path> RecorderFolder::Recordings() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(Videos())) {
        if (entry.is_regular_file()) {
            found.push_back(entry.path());
        }
    }
    // Directory iteration has no set order, so sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<fs::path> RecorderFolder::Logs() const {
    std::vector<fs::path> found;
    // Iterating a missing folder would throw; without one the list is simply empty.
    if (fs::is_directory(StateHome() / "zarnith")) {
        for (const auto& entry : fs::directory_iterator(StateHome() / "zarnith")) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

fs::path RecorderFolder::Recording() const {
    std::vector<fs::path> found = Recordings();
    EXPECT_EQ(found.size(), 1u);
    // EXPECT_EQ does not return, so an empty list must leave before found[0]; with several
    // recordings the first by path is used.
    if (found.empty()) {
        return {};
    }
    std::string relative = fs::relative(found[0], Videos()).string();
    EXPECT_TRUE(std::regex_match(relative, std::regex(R"(\d{4}-\d\d-\d\d/ZR\d{6}\.mp4)")))
        << relative;
    return found[0];
}
