// Fetching and reading the server configuration into the live context.
#include "live/server_config.h"

#include "live/live_context.h"
#include "platform/http_get.h"

namespace {

std::string DisplayIdOf(const Json::Value& id) {
    // isInt64 also admits an integral number written with a fraction or exponent (1024.0, 1e3):
    // JSON has one number type, and the value is still that integer.
    return id.isInt64() ? "@" + std::to_string(id.asInt64()) : std::string();
}

std::string RtmpUrlOf(const Json::Value& url) {
    return url.isString() ? url.asString() : std::string();
}

}  // namespace

std::optional<ServerConfigAnswer> ParseServerConfig(const std::string& body) {
    Json::Value root;
    if (!ParseJsonBody(body, root)) {
        return std::nullopt;
    }
    if (!root.isObject()) {
        return ServerConfigAnswer{};
    }
    const Json::Value& object = root;  // the const operator[] looks up without inserting
    return ServerConfigAnswer{DisplayIdOf(object["id"]), RtmpUrlOf(object["rtmpurl"])};
}

int FetchServerConfig(const std::string& url, CLiveContext& context) {
    const HttpReply reply = HttpGet(url);
    if (reply.outcome != HttpOutcome::Ok) {
        return 0;
    }
    std::optional<ServerConfigAnswer> answer = ParseServerConfig(reply.body);
    if (!answer) {
        return 0;
    }
    context.displayId = std::move(answer->displayId);
    context.rtmpUrl = std::move(answer->rtmpUrl);
    if (context.displayId.empty() || context.rtmpUrl.empty()) {
        return 0;
    }
    context.configReady = true;
    return 1;
}
