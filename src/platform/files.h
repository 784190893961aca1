// The program folder, folders on disk, and the local time.
#pragma once

#include <ctime>
#include <string>

// Folder of the running executable, without a trailing '/'; it holds skin/.
extern std::string g_strAppDir;

std::string ExecutableFolder();
bool DirectoryExists(const std::string& path);
// Creates one folder level; true when the folder exists afterwards.
bool CreateDirectoryOneLevel(const std::string& path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool CreateDirectories(const std::string& path);
// $XDG_CONFIG_HOME/zarnith, or ~/.config/zarnith when that variable is unset or not an absolute
// path, as the XDG base directories say: where the user's settings are kept.
std::string UserConfigFolder();
// The user's videos folder (XDG_VIDEOS_DIR of user-dirs.dirs, else ~/Videos).
std::string UserVideosFolder();
// The current local time; false when it cannot be obtained.
bool GetLocalTime(std::tm& out);
