// The user's words for what is wrong with an RTMP address.
#pragma once

#include <string>

#include "output/rtmp_url.h"

// The active table's text for `problem`; empty for none.
std::string RtmpUrlProblemText(RtmpUrlProblem problem);
