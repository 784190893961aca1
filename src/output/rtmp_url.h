// The check of an RTMP publish URL before anything connects to it.
#pragma once

#include <string_view>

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

// librtmp prints to the standard error by default; the program keeps no log. Any thread.
void SilenceLibrtmpLog();
