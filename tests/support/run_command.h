// Running a tool (ffmpeg, ffprobe, pactl, the program itself) from a test, without a shell.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Starts a program found on PATH with this process's environment, collects its stdout through a
// pipe, then reaps it and returns its status and text. One deadline covers both the reading and
// the wait for the exit. A command that cannot be started throws, while one that runs too long is
// killed and reported in the result.
extern char** environ;

namespace test_support {

struct CommandResult {
    int exitStatus = -1;  // -1 when the command was killed or could not start
    bool timedOut = false;
    std::string out;
    std::string err;  // only when asked for
};

inline std::string Describe(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

// Runs argv[0] from PATH with stdin from /dev/null and stdout captured; stderr is captured too
// when `captureErrors` (through a file, so that neither pipe can stall), else shared with the
// test. Kills the command once `limit` has passed.
inline CommandResult RunCommand(const std::vector<std::string>& argv,
                                std::chrono::seconds limit = std::chrono::seconds(60),
                                bool captureErrors = false) {
    using Clock = std::chrono::steady_clock;
    // These pointers borrow the strings of argv, which therefore have to stay unchanged until the
    // spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the command; the duplicate made on its
    // stdout does not carry the flag and survives.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    char errorPath[] = "/tmp/zarnith-test-stderr.XXXXXX";
    // If no file can be made, errorFd is -1 and stderr stays shared, as without capturing.
    int errorFd = captureErrors ? mkostemp(errorPath, O_CLOEXEC) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errorFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int spawnError = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or the pipe would never report end of
    // file and each run would last until the deadline.
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        if (errorFd >= 0) {
            close(errorFd);
            unlink(errorPath);
        }
        throw std::runtime_error("cannot start " + Describe(argv) + ": " +
                                 std::strerror(spawnError));
    }

    CommandResult result;
    const Clock::time_point deadline = Clock::now() + limit;
    auto timeLeftMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
            .count();
    };
    char buffer[65536];
    while (timeLeftMs() > 0) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        // Waits at most a second at a time, or less near the end: with 250 ms left it waits 250. A
        // timeout or an interrupted poll only leads back to the deadline check.
        if (poll(&readable, 1, static_cast<int>(std::min<int64_t>(timeLeftMs(), 1000))) <= 0) {
            continue;
        }
        const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count > 0) {
            result.out.append(buffer, size_t(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);

    int status = 0;
    pid_t waited = 0;
    // A command can close stdout before it exits, so the exit is polled for separately. The first
    // waitpid runs even with no time left, so a command that has already ended still gets its real
    // status.
    while ((waited = waitpid(pid, &status, WNOHANG)) == 0 && timeLeftMs() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the blocking waitpid after it collects the child. The exit
    // status stays -1 here, as it does for a command ended by a signal.
    if (waited == 0) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (waited > 0 && WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    if (errorFd >= 0) {
        close(errorFd);
        std::ifstream errors(errorPath);
        result.err.assign(std::istreambuf_iterator<char>(errors), {});
        unlink(errorPath);
    }
    return result;
}

}  // namespace test_support
