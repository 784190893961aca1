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

// The built-in addresses, each replaced by a non-empty element of <folder>/Server.xml when that
// file is well-formed with root Server. The program only reads that file.
ServerEndpoints LoadServerEndpoints(const std::string& folder = g_strAppDir);
