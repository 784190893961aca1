// The command line of zarnith-rec: what it accepts and how it refuses.
#include "cli/recorder_options.h"

#include <gtest/gtest.h>

#include "app/lang_strings.h"
#include "app/rtmp_url_texts.h"
#include "cli/terminal_texts.h"

// The values are dereferenced, so the error is asserted to be empty first: ASSERT_EQ ends the test
// there, before an unset value could be read.
TEST(RecorderOptions, AcceptsTheFullCommandLine) {
    ParsedOptions p = ParseRecorderOptions({"--seconds", "5", "--record", "/tmp/v", "--rtmp",
                                            "rtmp://h/live/s", "--size", "1280x720", "--bitrate",
                                            "2000", "--software", "--verbose"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(*p.options.seconds, 5);
    EXPECT_EQ(*p.options.recordFolder, "/tmp/v");
    EXPECT_EQ(*p.options.rtmpUrl, "rtmp://h/live/s");
    EXPECT_EQ(*p.options.width, 1280);
    EXPECT_EQ(*p.options.height, 720);
    EXPECT_EQ(*p.options.bitrateKbps, 2000);
    // The dereference needs a stored false: --software has to set the choice to off, and leaving
    // it unset would not satisfy this line.
    EXPECT_FALSE(*p.options.hardware);
    EXPECT_TRUE(p.options.verbose);
    EXPECT_TRUE(ParseRecorderOptions({"--help"}).options.help);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--hardware"}).error, "");
    // Without --capture the backend stays unset, so a caller can tell "not chosen" from an
    // explicit x11 or portal.
    EXPECT_EQ(ParseRecorderOptions({"--from-server"}).options.capture, std::nullopt);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--capture", "x11"}).options.capture,
              ScreenBackend::X11);
    EXPECT_EQ(ParseRecorderOptions({"--from-server", "--capture", "portal"}).options.capture,
              ScreenBackend::Portal);
}

// Only the presence of an error is checked here, not its wording. Most rows carry a valid --record
// or --rtmp beside the bad part, because a line with nothing to do is refused anyway and would
// hide a missing check. "1281x720" differs from the size accepted above only in its odd width, and
// "5s" shows that a number with trailing text is not cut down to 5.
TEST(RecorderOptions, RefusesBadArgumentsWithAReason) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--seconds"},
        {"--record", "/v", "--seconds", "0"},
        {"--record", "/v", "--seconds", "5s"},
        {"--record", "/v", "--size", "1280"},
        {"--record", "/v", "--size", "1281x720"},
        {"--record", "/v", "--size", "0x720"},
        {"--record", "/v", "--bitrate", "-3"},
        {"--rtmp", "http://h/live"},
        {"--rtmp", "rtmp://h/l", "--from-server"},
        {"--record", "/v", "--software", "--hardware"},
        {"--record", "/v", "--loud"},
        {"--record", ""},
        {"--record", "/v", "--capture"},
        {"--record", "/v", "--capture", "wayland"},
    };
    for (const auto& args : bad) {
        // The arguments are joined so that a failure shows which command line was wrongly
        // accepted; the row without arguments prints nothing.
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        EXPECT_NE(ParseRecorderOptions(args).error, "") << line;
    }
}

TEST(RecorderOptions, NamesWhatIsWrongWithAnRtmpUrl) {
    const struct {
        std::string url;
        RtmpUrlProblem problem;
    } cases[] = {
        {"rtmp://h/live/my stream", RtmpUrlProblem::Blank},
        {"rtmp://h/live/s\t", RtmpUrlProblem::ControlCharacter},
        {"rtmp://", RtmpUrlProblem::Unparsable},
        {"", RtmpUrlProblem::Empty},
    };
    for (const auto& c : cases) {
        const std::string error = ParseRecorderOptions({"--rtmp", c.url}).error;
        // The expected text comes from the same lookup the application uses, so rewording a
        // message does not break this test. The language is not switched between the parse and the
        // lookup, so both use the same table.
        EXPECT_NE(error.find(RtmpUrlProblemText(c.problem)), std::string::npos) << error;
    }
    // The secure scheme, an explicit port and a query after the stream name have to pass together.
    EXPECT_EQ(ParseRecorderOptions({"--rtmp", "rtmps://h:443/live/s?key=1"}).error, "");
}

// The gains 0 and 1.0 are the two ends of the accepted range, so this also proves that the bounds
// are inclusive. The microphone name contains a space and has to arrive whole, as one argument.
TEST(RecorderOptions, TakesTheSoundAndMonitorChoices) {
    ParsedOptions p =
        ParseRecorderOptions({"--record", "/v", "--mic", "Built-in Microphone", "--speaker",
                              "alsa_output.pci.analog-stereo", "--mic-gain", "0", "--speaker-gain",
                              "1.0", "--monitor", "2"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(*p.options.mic, "Built-in Microphone");
    EXPECT_EQ(*p.options.speaker, "alsa_output.pci.analog-stereo");
    // Comparing floats exactly is fine here, because 0 and 1 have exact float representations.
    EXPECT_EQ(*p.options.micGain, 0.0f);
    EXPECT_EQ(*p.options.speakerGain, 1.0f);
    EXPECT_EQ(p.options.monitor, 2);
    // The monitor is a plain number with a default of 1, unlike the microphone on the next line,
    // which stays unset until it is given.
    EXPECT_EQ(ParseRecorderOptions({"--record", "/v"}).options.monitor, 1);
    EXPECT_FALSE(ParseRecorderOptions({"--record", "/v"}).options.mic.has_value());
    // What only reports and exits needs nothing else on the line.
    EXPECT_TRUE(ParseRecorderOptions({"--version"}).options.version);
    EXPECT_TRUE(ParseRecorderOptions({"--list-devices"}).options.listDevices);
}

// Each refusal names the option and the value it cannot take, in the active table's language.
TEST(RecorderOptions, RefusalsQuoteTheValueInTheActiveLanguage) {
    // The expected texts are fragments searched for inside the error. The first row spells out a
    // full English sentence, while later rows for the same option check only the quoted value.
    // Values sit just outside their range where possible: monitors 0 and 11 around 1 to 10, and
    // the gain -0.1 below 0.0. The row with --hardware before --software expects them named the
    // other way round, so the message has a fixed order that does not follow the command line.
    const struct {
        std::vector<std::string> args;
        const char* english;
        const char* chinese;
    } cases[] = {
        {{"--record", "/v", "--mic-gain", "1.5"},
         "--mic-gain takes a gain from 0.0 to 1.0, not \"1.5\"",
         "--mic-gain 需要 0.0 到 1.0 之间的增益，而不是“1.5”"},
        {{"--record", "/v", "--speaker-gain", "nan"},
         "--speaker-gain takes a gain",
         "--speaker-gain 需要"},
        {{"--record", "/v", "--mic-gain", "-0.1"}, "not \"-0.1\"", "“-0.1”"},
        {{"--record", "/v", "--mic-gain", "0.5x"}, "not \"0.5x\"", "“0.5x”"},
        {{"--record", "/v", "--monitor", "0"},
         "--monitor takes a monitor number from 1 to 10, not \"0\"",
         "--monitor 需要"},
        {{"--record", "/v", "--monitor", "11"}, "not \"11\"", "“11”"},
        {{"--record", "/v", "--mic", " "},
         "--mic takes a device name or description",
         "--mic 需要设备名称"},
        {{"--record", "/v", "--speaker", ""},
         "--speaker takes a device name",
         "--speaker 需要设备名称"},
        {{"--record", "/v", "--mic"}, "--mic needs a value", "--mic 缺少取值"},
        {{"--record", "/v", "--size", "1281x720"}, "not \"1281x720\"", "“1281x720”"},
        {{"--record", "/v", "--bitrate", "100001"}, "not \"100001\"", "“100001”"},
        {{"--record", "/v", "--seconds", "5s"}, "not \"5s\"", "“5s”"},
        {{"--record", "  "}, "--record takes a folder", "--record 需要一个文件夹"},
        // The stream key stays off the screen.
        {{"--rtmp", "rtmp://h/live/a b"},
         "--rtmp \"rtmp://h/live/***\" cannot be used: The RTMP address contains a blank",
         "推流地址中有空格"},
        {{"--record", "/v", "--capture", "wayland"},
         "--capture takes x11 or portal, not \"wayland\"",
         "--capture 需要 x11 或 portal，而不是“wayland”"},
        {{"--record", "/v", "--hardware", "--software"},
         "--software and --hardware exclude each other",
         "--software 与 --hardware 不能同时使用"},
        {{"--rtmp", "rtmp://h/l", "--from-server"},
         "--rtmp and --from-server exclude each other",
         "--rtmp 与 --from-server 不能同时使用"},
        {{"--mic", "x"},
         "nothing to do: give --record DIR, --rtmp URL or --from-server",
         "没有要做的事"},
        {{"--bogus"},
         "unknown option --bogus (zarnith-rec --help lists the options)",
         "未知选项 --bogus"},
    };
    for (const auto& c : cases) {
        // The English text labels the case in the output, also when it is the Chinese check that
        // fails.
        SCOPED_TRACE(c.english);
        // The language has to be selected before the parse, because the refusal comes back as
        // finished text. The arguments are therefore parsed again after the switch to "cn".
        SelectLanguage("en");
        EXPECT_NE(ParseRecorderOptions(c.args).error.find(c.english), std::string::npos)
            << ParseRecorderOptions(c.args).error;
        SelectLanguage("cn");
        EXPECT_NE(ParseRecorderOptions(c.args).error.find(c.chinese), std::string::npos)
            << ParseRecorderOptions(c.args).error;
    }
}

// The three values are passed in as arguments, so the test does not depend on the environment it
// runs in. The first one that is neither null nor empty decides alone: with "C", null and
// "zh_CN.UTF-8" the answer is "en", although the last one is Chinese. Two empty strings are
// skipped and give "cn". The match is case-sensitive, so "ZH_CN" falls back to "en", as does a
// language without a table, such as German.
TEST(TerminalLanguage, TheFirstLocaleVariableSetDecides) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
    } cases[] = {
        {nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, "zh_CN.UTF-8", "cn"},
        {nullptr, nullptr, "zh", "cn"},
        {nullptr, "zh_TW.UTF-8", "en_US.UTF-8", "cn"},
        {"en_GB.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "en"},
        {"", "", "zh_CN.UTF-8", "cn"},
        {"C", nullptr, "zh_CN.UTF-8", "en"},
        {nullptr, nullptr, "ZH_CN", "en"},
        {nullptr, nullptr, "de_DE.UTF-8", "en"},
    };
    for (const auto& c : cases) {
        // A dash marks a null value, which keeps it apart from an empty string in the trace.
        SCOPED_TRACE(::testing::Message()
                     << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-")
                     << " " << (c.lang ? c.lang : "-"));
        EXPECT_EQ(TerminalLanguage(c.lcAll, c.lcMessages, c.lang), c.language);
    }
}
