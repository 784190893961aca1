// The RTMP URL check: the bytes librtmp mishandles, then librtmp's own parse.
#include "output/rtmp_url.h"

#include <librtmp/rtmp.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace {

// librtmp takes any other scheme for plain rtmp without a word.
bool HasRtmpScheme(std::string_view url) {
    static constexpr std::array<std::string_view, 6> kSchemes = {"rtmp",  "rtmps",  "rtmpt",
                                                                 "rtmpe", "rtmpte", "rtmpts"};
    const size_t end = url.find("://");
    return end != std::string_view::npos &&
           std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) {
               return scheme.size() == end && strncasecmp(url.data(), scheme.data(), end) == 0;
           });
}

// librtmp takes a port it cannot use for the default port without a word.
bool PortIsValid(std::string_view url) {
    const std::string_view rest = url.substr(url.find("://") + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
        return true;
    }
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return error == std::errc() && end == digits.data() + digits.size() && port > 0 &&
           port <= 65535;
}

struct ParsedUrl {
    bool parsed = false;
    bool hasHost = false;
    std::string playpath;
};

ParsedUrl LibrtmpParse(const std::string& url) {
    int protocol = 0;
    AVal host{};
    unsigned int port = 0;
    AVal playpath{};
    AVal app{};
    RouteLibraryLogs();
    ParsedUrl result;
    result.parsed = RTMP_ParseURL(url.c_str(), &protocol, &host, &port, &playpath, &app);
    result.hasHost = host.av_len > 0;
    if (playpath.av_val != nullptr) {
        result.playpath.assign(playpath.av_val, size_t(playpath.av_len));
    }
    // The play path is the one part the parse copies.
    std::free(playpath.av_val);
    return result;
}

bool LibrtmpParses(const std::string& url) {
    const ParsedUrl parsed = LibrtmpParse(url);
    return parsed.parsed && parsed.hasHost;
}

// Where the part after the application name begins: past the '/' or '?' that ends the first
// path component; npos when nothing follows it.
size_t SecretStart(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string_view::npos;
    }
    const size_t path = url.find('/', scheme + 3);
    if (path == std::string_view::npos) {
        return std::string_view::npos;
    }
    const size_t appEnd = url.find_first_of("/?", path + 1);
    if (appEnd == std::string_view::npos || appEnd + 1 >= url.size()) {
        return std::string_view::npos;
    }
    return appEnd + 1;
}

}  // namespace

RtmpUrlProblem FindRtmpUrlProblem(std::string_view url) {
    if (url.empty()) {
        return RtmpUrlProblem::Empty;
    }
    for (const char c : url) {
        if (c == ' ') {
            return RtmpUrlProblem::Blank;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return RtmpUrlProblem::ControlCharacter;
        }
    }
    if (!HasRtmpScheme(url) || !PortIsValid(url) || !LibrtmpParses(std::string(url))) {
        return RtmpUrlProblem::Unparsable;
    }
    return RtmpUrlProblem::None;
}

std::vector<std::string> RtmpUrlSecrets(std::string_view url) {
    const size_t start = SecretStart(url);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = url.substr(start);
    const size_t query = rest.find('?');
    std::vector<std::string> secrets{std::string(rest.substr(0, query))};
    if (query != std::string_view::npos) {
        secrets.emplace_back(rest.substr(query + 1));
    }
    // librtmp echoes the stream name in the form it parsed, which may differ from the URL's.
    secrets.push_back(LibrtmpParse(std::string(url)).playpath);
    std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
    return secrets;
}

void HideRtmpUrlSecretsInLog(std::string_view url) {
    for (std::string& secret : RtmpUrlSecrets(url)) {
        HideInLog(std::move(secret));
    }
}

std::string MaskRtmpUrl(std::string_view url) {
    const size_t start = SecretStart(url);
    if (start == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, start)) + "***";
}
