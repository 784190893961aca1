// The user's words for what is wrong with an RTMP address.
#pragma once

#include <string>

#include "output/rtmp_url.h"

// Entries of the string tables.
constexpr int kRtmpUrlEmptyEntry = 82;
constexpr int kRtmpUrlBlankEntry = 83;
constexpr int kRtmpUrlControlCharacterEntry = 84;
constexpr int kRtmpUrlUnparsableEntry = 85;

// The active table's text for `problem`; empty for none.
std::string RtmpUrlProblemText(RtmpUrlProblem problem);
