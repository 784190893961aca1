// The server-configuration fetch: the RTMP address to publish to and the id to show.
#pragma once

#include <optional>
#include <string>

class CLiveContext;

// What one answer supplies; a member that is absent or not of its type gives an empty text.
struct ServerConfigAnswer {
    std::string displayId;  // "@" and the 64-bit "id"
    std::string rtmpUrl;    // "rtmpurl", unchanged
};

// Reads an answer body; nullopt when it is not JSON. A root that is not an object has no members.
std::optional<ServerConfigAnswer> ParseServerConfig(const std::string& body);

// GETs `url` and stores what the answer supplies in the context's rtmpUrl and displayId (an
// answer that is not JSON leaves them as they were). Returns 1 and sets configReady when both
// are non-empty, else 0; configReady is never cleared. Blocks the calling thread.
int FetchServerConfig(const std::string& url, CLiveContext& context);
