// Fetching and reading the server configuration into the live context.
#include "live/server_config.h"

#include "live/live_context.h"
#include "output/rtmp_url.h"
#include "platform/http_get.h"
#include "platform/log.h"

namespace {

// Turns the configuration server's JSON answer into the live context's displayId and rtmpUrl.
// Fetching and applying are separate: FetchServerConfigAnswer touches no context and can be
// stopped, ApplyServerConfig writes the result, and FetchServerConfig does both in one blocking
// call. A failed request or bad JSON leaves the context as it was; JSON lacking a field gives an
// empty string, which is stored but does not set configReady.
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
    // Valid JSON such as [] or 7 counts as an answer with both fields empty, not as a failed
    // fetch; looking up by name needs an object.
    if (!root.isObject()) {
        return ServerConfigAnswer{};
    }
    const Json::Value& object = root;  // the const operator[] looks up without inserting
    return ServerConfigAnswer{DisplayIdOf(object["id"]), RtmpUrlOf(object["rtmpurl"])};
}

bool IsCompleteAnswer(const ServerConfigAnswer& answer) {
    return !answer.displayId.empty() && !answer.rtmpUrl.empty();
}

std::optional<ServerConfigAnswer> FetchServerConfigAnswer(const std::string& url,
                                                          std::stop_token stop) {
    const HttpReply reply = HttpGet(url, std::move(stop));
    if (reply.outcome != HttpOutcome::Ok) {
        // The temporary string behind c_str() lives until the LogWarning call has returned.
        LogWarning("server configuration from %s: %s", url.c_str(),
                   reply.outcome == HttpOutcome::TooLarge ? "the answer is too large"
                   : reply.status != 0 ? ("HTTP status " + std::to_string(reply.status)).c_str()
                                       : "no answer");
        return std::nullopt;
    }
    std::optional<ServerConfigAnswer> answer = ParseServerConfig(reply.body);
    if (!answer) {
        LogWarning("server configuration from %s: the answer is not JSON", url.c_str());
    }
    return answer;
}

int ApplyServerConfig(ServerConfigAnswer answer, CLiveContext& context) {
    // Worked out first, because the moves below empty the answer's strings.
    const bool complete = IsCompleteAnswer(answer);
    context.displayId = std::move(answer.displayId);
    context.rtmpUrl = std::move(answer.rtmpUrl);
    HideRtmpUrlSecretsInLog(context.rtmpUrl);
    if (!complete) {
        LogWarning("server configuration: no integer \"id\" or no \"rtmpurl\"");
        return 0;
    }
    LogInfo("server configuration: id %s, publishing to %s", context.displayId.c_str(),
            MaskRtmpUrl(context.rtmpUrl).c_str());
    context.configReady = true;
    return 1;
}

int FetchServerConfig(const std::string& url, CLiveContext& context) {
    std::optional<ServerConfigAnswer> answer = FetchServerConfigAnswer(url);
    // 0 stands for a failed fetch as well as for an incomplete answer.
    return answer ? ApplyServerConfig(std::move(*answer), context) : 0;
}
