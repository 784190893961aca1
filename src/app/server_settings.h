// The addresses of the server-configuration and version endpoints.
#pragma once

#include <string>

#include "platform/files.h"

struct ServerEndpoints {
    // The whole URL of the server-configuration request.
    std::string configUrl;
    // Scheme, host and port of the version endpoint.
    std::string versionHost;
};

// Where a system-wide installation keeps its Server.xml.
inline constexpr char kSystemSettingsFolder[] = "/etc/zarnith";

// The built-in addresses, each replaced by a non-empty element of <folder>/Server.xml, or of
// <systemFolder>/Server.xml when the first is not there, when that file is well-formed with root
// Server. The program only reads these files.
ServerEndpoints LoadServerEndpoints(const std::string& folder = g_strAppDir,
                                    const std::string& systemFolder = kSystemSettingsFolder);
