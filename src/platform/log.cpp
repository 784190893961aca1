// The run's log file: its folder and name, the rotation of old runs, thread-safe lines, and the
// libraries' own messages routed into it.
#include "platform/log.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

extern "C" {
#include <libavutil/log.h>
}
#include <librtmp/log.h>

namespace fs = std::filesystem;

namespace {

// One lock for the file, the mirror and the secrets. A line is formatted before the lock is
// taken; under it the line is only scrubbed and handed to the C library's buffer, which is
// flushed at once, so no thread waits long for another and a crash loses no finished line.
struct LogSink {
    std::mutex lock;
    // Null while no file is open. StartLog and StopLog close it, under the lock.
    FILE* file = nullptr;
    fs::path path;
    bool mirror = false;
    // Filled by HideInLog without duplicates or empty strings; entries stay when a log ends or
    // another starts.
    std::vector<std::string> secrets;
    // file or mirror, readable without the lock: a line with nowhere to go costs one load.
    std::atomic<bool> active{false};
};

// Built on the first call, so a line logged while other static objects are being initialised finds
// the sink ready.
LogSink& Sink() {
    static LogSink sink;
    return sink;
}

constexpr size_t kTimeLength = 22;  // "2026-03-05T093015.123Z"

// The format goes down to the seconds; the milliseconds are appended over strftime's terminator.
// 123456789 ns, divided by 1000000, gives ".123Z".
std::string UtcNow(const char* dateTimeFormat) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, dateTimeFormat, &parts);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "?";
}

std::string ThreadName() {
    // The kernel writes at most 16 bytes, terminator included, so the zeroed array always ends the
    // name. The thread id after it tells threads of the same name apart.
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return std::string(name) + "/" + std::to_string(gettid());
}

// Formats in two passes, first to measure and then to write. The first pass uses up its argument
// list, hence the copy. For "%d" with 4242 the length is 4 and the buffer 5, and the terminator is
// cut off again at the end. An empty result and a format error both give an empty string.
std::string FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(size_t(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(length));
    return text;
}

// Only a quick filter, so relaxed order is enough: LogLine looks at the file and the mirror again
// under the lock.
bool Logging() {
    return Sink().active.load(std::memory_order_relaxed);
}

// Under the sink's lock.
void UpdateActive(LogSink& sink) {
    // Has to follow every change of file or mirror, or lines would be dropped or formatted for
    // nothing.
    sink.active = sink.file != nullptr || sink.mirror;
}

void LogLibraryLine(LogLevel level, const char* library, std::string text) {
    // LogLine adds its own line end, so the library's is taken off; a message made of nothing else
    // is skipped.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!text.empty()) {
        LogLine(level, std::string(library) + ": " + text);
    }
}

// The libraries call these on their own threads, often right before the caller reads errno.
void OnFfmpegMessage(void* context, int level, const char* format, va_list args) {
    // In FFmpeg a higher number means less severe, so this drops everything milder than a warning.
    if (level > AV_LOG_WARNING || !Logging()) {
        return;
    }
    const int savedErrno = errno;
    // FFmpeg may hand one line over in several calls.
    thread_local std::string pending;
    // Kept between calls and updated by av_log_format_line2: it says whether the next piece begins
    // a line and so needs the context prefix.
    thread_local int printPrefix = 1;
    char piece[1024];
    av_log_format_line2(context, level, format, args, piece, sizeof piece, &printPrefix);
    pending += piece;
    if (!pending.empty() && pending.back() == '\n') {
        // The line takes the level of the piece that ended it.
        LogLibraryLine(level <= AV_LOG_ERROR ? LogLevel::Error : LogLevel::Warning, "ffmpeg",
                       std::move(pending));
        // A moved-from string has unspecified contents, so it is emptied before the next piece is
        // added.
        pending.clear();
    }
    // Formatting and writing the line may have changed errno, which the library or its caller may
    // still want to read.
    errno = savedErrno;
}

void OnLibrtmpMessage(int level, const char* format, va_list args) {
    if (level > RTMP_LOGWARNING || !Logging()) {
        return;
    }
    const int savedErrno = errno;
    LogLibraryLine(level <= RTMP_LOGERROR ? LogLevel::Error : LogLevel::Warning, "librtmp",
                   FormatV(format, args));
    errno = savedErrno;
}

// Checks the shape only, not whether the date exists: a '0' in the pattern stands for any digit,
// and every other character must match exactly.
bool HasLogTime(std::string_view name) {
    if (name.size() < kTimeLength) {
        return false;
    }
    static constexpr std::string_view kShape = "0000-00-00T000000.000Z";
    for (size_t i = 0; i < kTimeLength; ++i) {
        const bool digitWanted = kShape[i] == '0';
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (digitWanted != digit || (!digitWanted && name[i] != kShape[i])) {
            return false;
        }
    }
    return true;
}

// Whether `name` is a LogFileName of `program`.
bool IsLogOf(std::string_view name, std::string_view program) {
    constexpr std::string_view kSuffix = ".log";
    if (!HasLogTime(name) || !name.ends_with(kSuffix)) {
        return false;
    }
    std::string_view rest = name.substr(kTimeLength);
    // The time ends in 'Z' and the suffix starts with '.', so the two cannot overlap and at least
    // these four characters are left.
    rest.remove_suffix(kSuffix.size());
    const std::string middle = "-" + std::string(program) + "-";
    // A name without a process number is refused here, since all_of accepts an empty range.
    if (!rest.starts_with(middle) || rest.size() == middle.size()) {
        return false;
    }
    rest.remove_prefix(middle.size());
    // Keeps programs with a common beginning apart: for "zarnith", a log of "zarnith-rec" leaves
    // "rec-4242" here, and the letters rule it out.
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file, or null with one line on stderr saying why there is none.
FILE* CreateLogFile(std::string_view program, fs::path& path) {
    const fs::path folder = LogFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error) {
        // One fewer than the limit, to leave room for the file about to be created: 9 old logs and
        // the new one make 10.
        RemoveOldLogs(folder, program, kKeptRunLogs - 1);
        path = folder / LogFileName(program, UtcNow("%Y-%m-%dT%H%M%S"), int(getpid()));
        // O_EXCL makes an existing file of that name an error instead of writing into it. Only the
        // user can read the log, and programs started from this one do not inherit the descriptor.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (FILE* file = fdopen(fd, "a")) {
                return file;
            }
            // fdopen takes the descriptor over only when it succeeds.
            close(fd);
        }
        error = std::error_code(errno, std::generic_category());
    }
    std::fprintf(stderr, "%.*s: no log this run: cannot write in %s: %s\n", int(program.size()),
                 program.data(), folder.c_str(), error.message().c_str());
    path.clear();
    return nullptr;
}

}  // namespace

void RouteLibraryLogs() {
    // The static runs this block once, even when several threads arrive together.
    static const bool routed = [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(OnFfmpegMessage);
        RTMP_LogSetLevel(RTMP_LOGWARNING);
        RTMP_LogSetCallback(OnLibrtmpMessage);
        return true;
    }();
    (void)routed;
}

fs::path LogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative path is ignored, as it would move the log with the working directory.
    if (state != nullptr && state[0] == '/') {
        return fs::path(state) / "zarnith";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/") / ".local/state/zarnith";
}

// IsLogOf takes this form apart again; change both together, or RemoveOldLogs no longer recognises
// the files.
std::string LogFileName(std::string_view program, std::string_view startTimeUtc, int pid) {
    return std::string(startTimeUtc) + "-" + std::string(program) + "-" + std::to_string(pid) +
           ".log";
}

void RemoveOldLogs(const fs::path& folder, std::string_view program, int keep) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (IsLogOf(name, program) && entry.is_regular_file(error)) {
            names.push_back(std::move(name));
        }
    }
    // Names start with a fixed-width UTC time, so alphabetical order is age order, oldest first.
    std::sort(names.begin(), names.end());
    const size_t excess =
        names.size() > size_t(std::max(keep, 0)) ? names.size() - size_t(keep) : 0;
    // With 12 logs and `keep` 9 the excess is 3, and the three oldest go.
    for (size_t i = 0; i < excess; ++i) {
        fs::remove(folder / names[i], error);
    }
}

void StartLog(std::string_view program) {
    RouteLibraryLogs();
    fs::path path;
    // The folder and file work is done before the lock is taken, so other threads can go on
    // logging meanwhile.
    FILE* file = CreateLogFile(program, path);
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    // A second start replaces the first file, even when the new one could not be created and
    // `file` is null.
    if (sink.file != nullptr) {
        std::fclose(sink.file);
    }
    sink.file = file;
    sink.path = path;
    UpdateActive(sink);
}

void StopLog() {
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    if (sink.file != nullptr) {
        std::fclose(sink.file);
        sink.file = nullptr;
    }
    sink.path.clear();
    UpdateActive(sink);
}

fs::path LogFilePath() {
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    // Returns a copy made under the lock, because StartLog and StopLog change the path.
    return sink.path;
}

void MirrorLogToStderr(bool mirror) {
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    sink.mirror = mirror;
    UpdateActive(sink);
}

void LogLine(LogLevel level, std::string_view text) {
    if (!Logging()) {
        return;
    }
    std::string line = UtcNow("%Y-%m-%d %H:%M:%S") + " " + LevelName(level) + " [" + ThreadName() +
                       "] " + std::string(text) + "\n";
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    // Scrubs the finished line, so the file and the mirror both get the hidden form.
    line = HideSecrets(std::move(line), sink.secrets);
    if (sink.file != nullptr) {
        std::fputs(line.c_str(), sink.file);
        std::fflush(sink.file);
    }
    if (sink.mirror) {
        std::fputs(line.c_str(), stderr);
    }
}

namespace {
void LogFormatted(LogLevel level, const char* format, va_list args) {
    // Tested before formatting, so a call costs almost nothing while there is no log.
    if (Logging()) {
        LogLine(level, FormatV(format, args));
    }
}
}  // namespace

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(LogLevel::Info, format, args);
    va_end(args);
}

void LogWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(LogLevel::Warning, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogFormatted(LogLevel::Error, format, args);
    va_end(args);
}

void HideInLog(std::string secret) {
    // An empty string matches at every position, so the loop in HideSecrets would insert stars
    // without end.
    if (secret.empty()) {
        return;
    }
    LogSink& sink = Sink();
    std::lock_guard guard(sink.lock);
    if (std::find(sink.secrets.begin(), sink.secrets.end(), secret) == sink.secrets.end()) {
        sink.secrets.push_back(std::move(secret));
    }
}

std::string HideSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // The search goes on behind the three stars, so a secret that itself contains '*' cannot
        // match its own replacement. In "key=abcd" the secret "abcd" is found at 4, and the next
        // search starts at 7.
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}
