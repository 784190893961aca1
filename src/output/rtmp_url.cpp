// The RTMP URL check: the bytes librtmp mishandles, then librtmp's own parse.
#include "output/rtmp_url.h"

#include <librtmp/log.h>
#include <librtmp/rtmp.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>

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

bool LibrtmpParses(const std::string& url) {
    int protocol = 0;
    AVal host{};
    unsigned int port = 0;
    AVal playpath{};
    AVal app{};
    SilenceLibrtmpLog();
    const bool parsed = RTMP_ParseURL(url.c_str(), &protocol, &host, &port, &playpath, &app);
    // The play path is the one part the parse copies.
    std::free(playpath.av_val);
    return parsed && host.av_len > 0;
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

void SilenceLibrtmpLog() {
    static const bool silenced = (RTMP_LogSetLevel(RTMP_LOGCRIT), true);
    (void)silenced;
}
