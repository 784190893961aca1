// The check of an RTMP publish URL before anything connects to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class RtmpUrlProblem {
    None,
    Empty,
    // librtmp would cut the URL at its first blank and read the rest as its own options.
    Blank,
    // A byte below 0x20 or DEL.
    ControlCharacter,
    // Not an rtmp, rtmps, rtmpt, rtmpe, rtmpte or rtmpts URL with a host, as librtmp reads it.
    Unparsable,
};

// What is wrong with `url`, judged from the string alone.
RtmpUrlProblem FindRtmpUrlProblem(std::string_view url);

// What lets anyone publish in the owner's name: the stream key (the path after the application
// name, and the play path librtmp takes from it) and any query string. Empty for a URL without.
std::vector<std::string> RtmpUrlSecrets(std::string_view url);
// The log writes RtmpUrlSecrets(url) as "***" from now on, wherever they appear.
void HideRtmpUrlSecretsInLog(std::string_view url);
// `url` as it may be shown and logged: everything after the application name (or after its "?")
// replaced by "***", e.g. "rtmp://host/live/***".
std::string MaskRtmpUrl(std::string_view url);
