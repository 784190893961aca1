// A program folder of its own for zarnith-rec runs: the executable, Config.xml, the recordings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "stack.h"

// A zarnith-rec running in the background that the test can signal; its output goes to files.
class RecorderProcess {
  public:
    RecorderProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputs);
    // Kills the recorder if it still runs.
    ~RecorderProcess();
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    // True once `text` appeared on its standard output.
    bool WaitForOutput(const std::string& text,
                       std::chrono::seconds limit = std::chrono::seconds(60));
    void Signal(int signal);
    // The exit status, or 128 + the signal that ended it; -1 when still running after `limit`.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(120));
    std::string Out() const;
    std::string Err() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

class RecorderFolder {
  public:
    // Copies zarnith-rec from the build's program folder into a fresh folder named after the
    // running test; without a Config.xml the recorder takes the defaults.
    RecorderFolder();
    ~RecorderFolder();
    RecorderFolder(const RecorderFolder&) = delete;
    RecorderFolder& operator=(const RecorderFolder&) = delete;

    const std::filesystem::path& Path() const { return folder_; }
    std::filesystem::path Videos() const { return folder_ / "videos"; }
    // Runs zarnith-rec with `args` in the background; the result once it has ended.
    std::future<e2e::CommandResult> Start(std::vector<std::string> args) const;
    // Runs zarnith-rec with `args` in the background, for a test that signals it.
    std::unique_ptr<RecorderProcess> Launch(std::vector<std::string> args) const;
    // Every recording under Videos(), sorted by path.
    std::vector<std::filesystem::path> Recordings() const;
    // The one recording under Videos(), checked against the YYYY-MM-DD/ZRhhmmss.mp4 pattern.
    std::filesystem::path Recording() const;

  private:
    std::filesystem::path folder_;
};
