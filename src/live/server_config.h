// The server-configuration fetch: the RTMP address to publish to and the id to show.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

class CLiveContext;

// What one answer supplies; a member that is absent or not of its type gives an empty text.
struct ServerConfigAnswer {
    std::string displayId;  // "@" and the 64-bit "id"
    std::string rtmpUrl;    // "rtmpurl", unchanged
};

// Reads an answer body; nullopt when it is not JSON. A root that is not an object has no members.
std::optional<ServerConfigAnswer> ParseServerConfig(const std::string& body);

// Both texts are there: the answer configures the broadcast.
bool IsCompleteAnswer(const ServerConfigAnswer& answer);

// GETs `url` and reads the answer; nullopt when the request failed or the body is not JSON.
// Blocks the calling thread; a stop requested through `stop` ends the request early.
std::optional<ServerConfigAnswer> FetchServerConfigAnswer(const std::string& url,
                                                          std::stop_token stop = {});

// Stores what the answer supplies in the context's rtmpUrl and displayId. Returns 1 and sets
// configReady when the answer is complete, else 0; configReady is never cleared.
int ApplyServerConfig(ServerConfigAnswer answer, CLiveContext& context);

// FetchServerConfigAnswer, then ApplyServerConfig (an answer that is not JSON leaves the context
// as it was, with 0).
int FetchServerConfig(const std::string& url, CLiveContext& context);
