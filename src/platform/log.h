// The run's log: one file per run under the user's state folder, written from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

enum class LogLevel { Info, Warning, Error };

// How many runs of one program keep their files; older ones go when a run starts.
constexpr int kKeptRunLogs = 10;

// $XDG_STATE_HOME/zarnith, or ~/.local/state/zarnith.
std::filesystem::path LogFolder();

// "2026-03-05T093015.123Z-zarnith-rec-4242.log": the start time in UTC first, so that the names
// sort by time, then the program and the process.
std::string LogFileName(std::string_view program, std::string_view startTimeUtc, int pid);

// Removes the oldest logs of `program` in `folder` until `keep` are left; other programs' files
// and anything not named by LogFileName stay.
void RemoveOldLogs(const std::filesystem::path& folder, std::string_view program, int keep);

// Opens this run's file in LogFolder() after making room for it. A folder that cannot be written
// is said once on stderr and the run goes on without a file. Also routes FFmpeg's and librtmp's
// own messages from warnings up into the log.
void StartLog(std::string_view program);
// FFmpeg's and librtmp's messages from warnings up go to the log (nowhere while there is none)
// instead of the standard error. Any thread; the first call counts.
void RouteLibraryLogs();
// Ends the file; later lines go nowhere (or to stderr when mirrored).
void StopLog();
// The file this run writes, empty without one.
std::filesystem::path LogFilePath();
// Every line also goes to stderr.
void MirrorLogToStderr(bool mirror);

// Any thread. Each line gets a time stamp, the level and the thread's name; a line is on its way
// to the disk (written, not synced) when the call returns.
void LogLine(LogLevel level, std::string_view text);
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From now on `secret` is written as "***" wherever it appears in a line (library messages echo
// what they were given). Empty secrets are ignored.
void HideInLog(std::string secret);
// `text` with every hidden secret replaced.
std::string HideSecrets(std::string text, const std::vector<std::string>& secrets);
