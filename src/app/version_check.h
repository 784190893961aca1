// The program's version, the version the server offers, and the hand-off to the updater.
#pragma once

#include <stop_token>
#include <string>

#include "app/server_settings.h"

// The version this program was built as ("1.0.2.1" for the standard build).
std::string GetFileVersionString();

// The version endpoint's whole URL under `versionHost`; the updater receives the same text.
std::string VersionUrl(const std::string& versionHost);

// The "version" string of a reply body; empty when it is not a JSON object with that string.
std::string ParseVersionAnswer(const std::string& body);

// The "version" string of the reply at `url`; empty on any failure. Blocks the calling thread;
// a stop requested through `stop` ends the request early.
std::string FetchRemoteVersion(const std::string& url, std::stop_token stop = {});

// True when `remote` is greater than `local`, comparing dotted decimal numbers from the left.
// Empty strings and strings with anything but digits and dots are never newer.
bool IsNewerVersion(const std::string& local, const std::string& remote);

// Starts "AutoUpdate.exe" of the program folder with the version URL and "Zarnith.exe", in a
// session of its own so that it outlives this process; false when it could not be started.
bool StartUpdater(const std::string& versionUrl);

// Compares this program with the offered version and starts the updater when a newer one is
// offered; true when it was started and the program must end now. A stop requested through
// `stop` gives the request up, and nothing is started.
bool CheckForUpdateAndHandOff(const ServerEndpoints& endpoints, std::stop_token stop = {});
