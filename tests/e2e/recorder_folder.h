// A program folder of its own for zarnith-rec runs: the executable, Config.xml, the recordings.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "stack.h"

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
    // Runs zarnith-rec with `args` in the background; the result once it has ended, with its
    // standard error too when `captureErrors` asks for it; killed once `limit` has passed.
    std::future<e2e::CommandResult> Start(
        std::vector<std::string> args, bool captureErrors = false,
        std::chrono::seconds limit = std::chrono::seconds(180)) const;
    // Runs zarnith-rec with `args` in the background, for a test that signals it.
    std::unique_ptr<e2e::ChildProcess> Launch(std::vector<std::string> args) const;
    // Every recording under Videos(), sorted by path.
    std::vector<std::filesystem::path> Recordings() const;
    // The one recording under Videos(), checked against the YYYY-MM-DD/ZRhhmmss.mp4 pattern.
    std::filesystem::path Recording() const;

  private:
    std::filesystem::path folder_;
};
