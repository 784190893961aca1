// The RTMP URL check, and librtmp's set-up of every URL the check lets through: no fault, and an
// accepted URL has no blank or control byte and is one librtmp takes.
#include <librtmp/rtmp.h>

#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "output/rtmp_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url = fuzz::Text(data, size);
    if (FindRtmpUrlProblem(url) != RtmpUrlProblem::None) {
        return 0;
    }
    fuzz::Require(std::none_of(url.begin(), url.end(),
                               [](unsigned char c) { return c <= 0x20 || c == 0x7f; }),
                  "an accepted URL has no blank or control byte");
    // The link hands the library a copy it may keep pointers into.
    std::vector<char> copy(url.begin(), url.end());
    copy.push_back('\0');
    RTMP* rtmp = RTMP_Alloc();
    RTMP_Init(rtmp);
    fuzz::Require(RTMP_SetupURL(rtmp, copy.data()) != 0, "librtmp takes an accepted URL");
    RTMP_Close(rtmp);
    RTMP_Free(rtmp);
    return 0;
}
