// Program folder, directory helpers, the user's videos folder and the local time.
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// Filled during static initialisation, so an initialiser in another source file may still find it
// empty.
std::string g_strAppDir = ExecutableFolder();

std::string ExecutableFolder() {
    std::error_code error;
    // The link names the executable itself, so the result does not depend on the working
    // directory; if it cannot be read, "." stands in.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return ".";
    }
    return exe.parent_path().string();
}

bool DirectoryExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDirectoryOneLevel(const std::string& path) {
    // mkdir also fails when the name is taken; the second test then accepts a folder and refuses a
    // plain file.
    return !path.empty() && (mkdir(path.c_str(), 0755) == 0 || DirectoryExists(path));
}

bool CreateDirectories(const std::string& path) {
    std::error_code error;
    // The error is dropped because the check below decides the result.
    std::filesystem::create_directories(path, error);
    return DirectoryExists(path);
}

namespace {
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

std::string ConfigHome(const std::string& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    return configHome != nullptr && configHome[0] == '/' ? std::string(configHome)
                                                         : home + "/.config";
}

// Reads XDG_VIDEOS_DIR="$HOME/..." from user-dirs.dirs; empty when absent.
std::string XdgVideosFolder(const std::string& home) {
    std::ifstream in(ConfigHome(home) + "/user-dirs.dirs");
    const std::string key = "XDG_VIDEOS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        // The key is 16 characters long and ends in the opening quote. Asking for at least 17
        // keeps that quote from passing as the closing one.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        // For XDG_VIDEOS_DIR="$HOME/Films" this takes 28 - 16 - 1 = 11 characters, $HOME/Films;
        // with home /home/u the result is /home/u/Films.
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        return value;
    }
    return {};
}
}  // namespace

std::string UserConfigFolder() {
    return ConfigHome(HomeFolder()) + "/zarnith";
}

std::string UserVideosFolder() {
    std::string home = HomeFolder();
    std::string xdg = XdgVideosFolder(home);
    return xdg.empty() ? home + "/Videos" : xdg;
}

bool GetLocalTime(std::tm& out) {
    std::time_t now = std::time(nullptr);
    return now != std::time_t(-1) && localtime_r(&now, &out) != nullptr;
}
