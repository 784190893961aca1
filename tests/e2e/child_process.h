// A program an end-to-end test starts in the background, signals and waits for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A program running in the background that the test can signal; its output goes to files named
// after `outputs` (".out" and ".err"). Killed at the end of the test if it still runs.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& outputs);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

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

}  // namespace e2e
