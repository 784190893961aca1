// The RTMP URL check: what librtmp would cut, misread or silently replace is refused; the URLs
// servers hand out are not.
#include "output/rtmp_url.h"

#include <gtest/gtest.h>

#include <string>

// Each row pairs a URL with the exact problem it must give, so a URL refused for the wrong reason
// fails too. The scheme is matched without regard to case. A port, when the colon is there, has to
// be a number in range: 19350 and 443 pass, while 0, 99999, 19x0 and a bare colon are Unparsable.
TEST(RtmpUrl, RefusesWhatTheLibraryWouldMisreadAndTakesRealUrls) {
    using P = RtmpUrlProblem;
    const struct {
        // Held as std::string because one row has a NUL inside. That row passes its length, 27 (24
        // bytes up to "te", the NUL, then "st"); built from the bare literal it would end at "te"
        // and be a valid URL.
        std::string url;
        RtmpUrlProblem problem;
    } cases[] = {
        {"rtmp://127.0.0.1/live/test", P::None},
        {"rtmp://127.0.0.1:19350/live/test", P::None},
        {"rtmp://push.example.com/live/room1?auth_key=1700000000-0-0-9f8e&txTime=6553F100",
         P::None},
        {"rtmps://live.example.com:443/app/stream-key_x", P::None},
        {"RTMP://Example.com/live/test", P::None},
        {"rtmpt://example.com/live/test", P::None},
        {"rtmp://例子.测试/直播/房间", P::None},
        {"", P::Empty},
        {"rtmp://127.0.0.1/live/a b", P::Blank},
        {" rtmp://127.0.0.1/live/test", P::Blank},
        {"rtmp://127.0.0.1/live/test live=1", P::Blank},
        {"rtmp://127.0.0.1/live/a\tb", P::ControlCharacter},
        {"rtmp://127.0.0.1/live/test\n", P::ControlCharacter},
        {"rtmp://127.0.0.1/live/test\r", P::ControlCharacter},
        {"rtmp://127.0.0.1/live/te\x7fst", P::ControlCharacter},
        {std::string("rtmp://127.0.0.1/live/te\0st", 27), P::ControlCharacter},
        {"127.0.0.1/live/test", P::Unparsable},
        {"rtmp:/127.0.0.1/live/test", P::Unparsable},
        {"http://127.0.0.1/live/test", P::Unparsable},
        {"rtmpx://127.0.0.1/live/test", P::Unparsable},
        {"rtmp://", P::Unparsable},
        {"rtmp:///live/test", P::Unparsable},
        {"rtmp://127.0.0.1:99999/live/test", P::Unparsable},
        {"rtmp://127.0.0.1:0/live/test", P::Unparsable},
        {"rtmp://127.0.0.1:19x0/live/test", P::Unparsable},
        {"rtmp://127.0.0.1:/live/test", P::Unparsable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindRtmpUrlProblem(c.url), c.problem) << c.url;
    }
}
