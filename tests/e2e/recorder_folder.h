// A program folder of its own for zarnith-rec runs: the executable, the settings, the recordings.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/lang_strings.h"
#include "child_process.h"
#include "stack.h"

// For a test that compares what zarnith-rec says with the string tables: the English table for
// the test's own lookups while it lives, as the recorder uses it under RecorderFolder.
class EnglishTexts {
  public:
    EnglishTexts() { SelectLanguage("en"); }
    ~EnglishTexts() { SelectLanguage("cn"); }
    EnglishTexts(const EnglishTexts&) = delete;
    EnglishTexts& operator=(const EnglishTexts&) = delete;
};

class RecorderFolder {
  public:
    // Copies zarnith-rec from the build's program folder into a fresh folder named after the
    // running test, with a settings folder of its own; without a Config.xml there the recorder
    // takes the defaults.
    RecorderFolder();
    ~RecorderFolder();
    RecorderFolder(const RecorderFolder&) = delete;
    RecorderFolder& operator=(const RecorderFolder&) = delete;

    const std::filesystem::path& Path() const { return folder_; }
    // XDG_STATE_HOME of every run here, so that the runs' logs stay out of the tester's home.
    std::filesystem::path StateHome() const { return folder_ / "state"; }
    // The logs the runs left, oldest first.
    std::vector<std::filesystem::path> Logs() const;
    std::filesystem::path Videos() const { return folder_ / "videos"; }
    const std::filesystem::path& ConfigFolder() const { return configFolder_; }
    // Each run of zarnith-rec below has the locale variables (LC_ALL, LC_MESSAGES, LANG) unset,
    // so it speaks English (see EnglishTexts).

    // Runs zarnith-rec with `args` in the background; the result once it has ended, with its
    // standard error too when `captureErrors` asks for it.
    std::future<e2e::CommandResult> Start(std::vector<std::string> args,
                                          bool captureErrors = false) const;
    // Runs zarnith-rec with `args` and waits for it, standard error captured; `environment`
    // sets or unsets more in env(1)'s words: "NAME=value", or "-u", "NAME".
    e2e::CommandResult Run(std::vector<std::string> args,
                           const std::vector<std::string>& environment = {}) const;
    // Runs zarnith-rec with `args` in the background, for a test that signals it.
    std::unique_ptr<e2e::ChildProcess> Launch(std::vector<std::string> args) const;
    // Every recording under Videos(), sorted by path.
    std::vector<std::filesystem::path> Recordings() const;
    // The one recording under Videos(), checked against the YYYY-MM-DD/ZRhhmmss.mp4 pattern.
    std::filesystem::path Recording() const;

  private:
    std::vector<std::string> Command(const std::vector<std::string>& args,
                                     const std::vector<std::string>& environment = {}) const;

    std::filesystem::path folder_;
    std::filesystem::path configFolder_;
};
