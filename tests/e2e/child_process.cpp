// Child processes of end-to-end tests: spawned without a shell, output to files, signalled, reaped.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "stack.h"

// Starts a program with its output sent to two files, then tracks it by pid until it is reaped.
// The output readers reopen those files on each call, so they work both during the run and after
// it. Wait stores the result in status_, where -1 means not yet reaped; Signal and the destructor
// depend on that.
extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& outputs)
    : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        // The pointers borrow the strings in argv, which outlive the spawn call; posix_spawnp
        // merely wants them non-const.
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
    // The error number is the return value, not errno; args[0] is looked up in PATH.
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + test_support::Describe(argv));
    }
}

ChildProcess::~ChildProcess() {
    // A zero limit still polls once, so a child that has already ended is reaped here and not
    // killed.
    if (Wait(std::chrono::seconds(0)) == -1) {
        Signal(SIGKILL);
        Wait();
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::seconds limit) {
    return WaitUntil([&] { return Out().find(text) != std::string::npos; }, limit);
}

void ChildProcess::Signal(int signal) {
    // Once reaped, the pid may belong to another process.
    if (status_ == -1) {
        kill(pid_, signal);
    }
}

int ChildProcess::Wait(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (status_ == -1) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Exit status 3 gives 3; death by SIGKILL (9) gives 137.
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

std::string ChildProcess::Out() const {
    return ReadAll(out_);
}

std::string ChildProcess::Err() const {
    return ReadAll(err_);
}

}  // namespace e2e
