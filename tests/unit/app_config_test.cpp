// Config.xml: defaults, the exact saved text, load rules, round trips and failed saves.
#include "app/app_config.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Serves both as the head of hand-written files and as the start of the text expected from Save,
// so changing it alters the input of some tests and the expected output of another.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Gives every test a folder of its own, so a Config.xml saved by one test cannot become the input
// of the next.
class ConfigStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // folder_ must be set from the pattern after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string ConfigPath() const { return folder_ + "/Config.xml"; }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // CAppConfig is constructed from it.
    void WriteFile(const std::string& text) const { std::ofstream(ConfigPath()) << text; }
    // Yields an empty string when the file is missing, because a stream that failed to open has no
    // characters to insert.
    std::string ReadFile() const {
        std::ostringstream text;
        text << std::ifstream(ConfigPath()).rdbuf();
        return text.str();
    }
    // The config read from a file whose root holds these elements.
    CAppConfig LoadWithElements(const std::string& elements) const {
        WriteFile(std::string(kDeclaration) + "<Config>" + elements + "</Config>");
        return CAppConfig(folder_);
    }
    // Names other than Config.xml left in the folder, such as abandoned temporary files.
    std::vector<std::string> StrayFiles() const {
        // Config.xml itself is left out, so an empty result means that Save left nothing but its
        // target behind.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename() != "Config.xml") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    std::string folder_;
};

void ExpectLoadDefaults(const CAppConfig& config) {
    EXPECT_EQ(config.FrameSizeCX, 1920);
    EXPECT_EQ(config.FrameSizeCY, 1080);
    EXPECT_EQ(config.Bitrate, 3072);
    EXPECT_EQ(config.Framerate, 25);
    EXPECT_EQ(config.KeyframeInterval, 3);
    // Compared with the function's result rather than a literal, since the folder depends on the
    // user running the tests.
    EXPECT_EQ(config.LocalSaveFolder, UserVideosFolder());
    EXPECT_EQ(config.SampleRate, 44100);
}

void ExpectUntouchedDefaults(const CAppConfig& config) {
    EXPECT_EQ(config.MicAudioDevice, "");
    EXPECT_EQ(config.SpkAudioDevice, "");
    // Exact comparison is right here: the default and the expected value come from the same float
    // without passing through the file's decimal text.
    EXPECT_EQ(config.MicGain, 0.5f);
    EXPECT_EQ(config.SpkGain, 0.2f);
    EXPECT_TRUE(config.UseIpp);
    EXPECT_EQ(config.LastAction, 0);
    EXPECT_EQ(config.Language, "cn");
}

}  // namespace

TEST_F(ConfigStore, WithoutFileHoldsDefaultsAndWritesNothing) {
    CAppConfig config(folder_);
    ExpectLoadDefaults(config);
    ExpectUntouchedDefaults(config);
    // Constructing the object for an explicit folder must not create the file; here that is left
    // to Save.
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(ConfigStore, SavedDefaultsAreExactlyThisText) {
    ASSERT_TRUE(CAppConfig(folder_).Save());
    // Pins the element order, the empty strings written as an open and a close tag, the flag
    // written as 1, gains with six decimals (0.5 becomes 0.500000) and the single newline at the
    // end. Adding or reordering a saved field has to change this text too.
    EXPECT_EQ(ReadFile(), std::string(kDeclaration) + "<Config><LocalSaveFolder>" +
                              UserVideosFolder() +
                              "</LocalSaveFolder><FrameSizeCX>1920</FrameSizeCX>"
                              "<FrameSizeCY>1080</FrameSizeCY><Bitrate>3072</Bitrate>"
                              "<Framerate>25</Framerate><KeyframeInterval>3</KeyframeInterval>"
                              "<UseIpp>1</UseIpp><SampleRate>44100</SampleRate>"
                              "<LastAction>0</LastAction><Language>cn</Language>"
                              "<MicAudioDevice></MicAudioDevice><SpkAudioDevice></SpkAudioDevice>"
                              "<MicGain>0.500000</MicGain><SpkGain>0.200000</SpkGain></Config>\n");
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(ConfigStore, EveryReadFieldSurvivesSaveAndLoad) {
    CAppConfig saved(folder_);
    // The non-ASCII characters have to come back byte for byte, and the ampersand and angle
    // brackets survive only if they are escaped on saving.
    saved.LocalSaveFolder = "/media/录像 & <old>";
    saved.FrameSizeCX = 1280;
    saved.FrameSizeCY = 720;
    // A negative bitrate shows that neither saving nor loading applies a range to this field.
    saved.Bitrate = -5;
    saved.KeyframeInterval = 10;
    saved.UseIpp = false;
    saved.LastAction = 1;
    saved.Language = "en";
    saved.MicAudioDevice = "麦克风 (USB) \"A&B\" <1>";
    // A lone space would be lost if the loader trimmed strings or skipped text made of whitespace.
    saved.SpkAudioDevice = " ";
    // XML parsers turn a raw CR or CR LF into LF, and XML 1.0 does not allow the character 1 at
    // all, so this string comes back intact only if saving and loading treat those characters
    // specially.
    saved.Language = "line\r\nbreaks\r and \x01 \t tab";
    // 0.75 and 1.0 are exact both in six decimals and in binary, so the loaded gains can be
    // compared for equality.
    saved.MicGain = 0.75f;
    saved.SpkGain = 1.0f;
    ASSERT_TRUE(saved.Save());

    // A second object on the same folder can have these values only from the file.
    CAppConfig loaded(folder_);
    EXPECT_EQ(loaded.LocalSaveFolder, saved.LocalSaveFolder);
    EXPECT_EQ(loaded.FrameSizeCX, 1280);
    EXPECT_EQ(loaded.FrameSizeCY, 720);
    EXPECT_EQ(loaded.Bitrate, -5);
    EXPECT_EQ(loaded.KeyframeInterval, 10);
    EXPECT_FALSE(loaded.UseIpp);
    EXPECT_EQ(loaded.LastAction, 1);
    EXPECT_EQ(loaded.Language, saved.Language);
    EXPECT_EQ(loaded.MicAudioDevice, saved.MicAudioDevice);
    EXPECT_EQ(loaded.SpkAudioDevice, " ");
    EXPECT_EQ(loaded.MicGain, 0.75f);
    EXPECT_EQ(loaded.SpkGain, 1.0f);
}

TEST_F(ConfigStore, FramerateAndSampleRateAreNeverReadAndSavedAsDefaults) {
    // The file asks for 30 and 48000, yet the object must hold 25 and 44100, and the next save
    // replaces the file's values with those.
    CAppConfig config = LoadWithElements(
        "<Framerate>30</Framerate><SampleRate>48000</SampleRate>"
        "<FrameSizeCX>640</FrameSizeCX><FrameSizeCY>360</FrameSizeCY>");
    EXPECT_EQ(config.Framerate, 25);
    EXPECT_EQ(config.SampleRate, 44100);
    ASSERT_TRUE(config.Save());
    std::string text = ReadFile();
    EXPECT_NE(text.find("<Framerate>25</Framerate>"), std::string::npos);
    EXPECT_NE(text.find("<SampleRate>44100</SampleRate>"), std::string::npos);
}

TEST_F(ConfigStore, UnknownElementsAreReadPastAndDroppedOnSave) {
    CAppConfig config = LoadWithElements(
        "<Extra>1</Extra><SpkGain>0.3</SpkGain><Bitrate>800</Bitrate><Bitrate>900</Bitrate>");
    // Of two elements with the same name the first one wins, so 800 is kept and 900 is ignored.
    EXPECT_EQ(config.Bitrate, 800);
    EXPECT_EQ(config.SpkGain, 0.3f);
    ASSERT_TRUE(config.Save());
    EXPECT_EQ(ReadFile().find("Extra"), std::string::npos);
}

TEST_F(ConfigStore, ValuesThatMakeNoSenseKeepTheDefaultAndGainsAreHeldTo0To1) {
    struct Case {
        const char* elements;
        std::function<void(const CAppConfig&)> check;
    };
    // The check runs after this factory has returned, so the expected value is captured by copy.
    // Integers must be plain decimal with at most one sign, and whitespace around them is allowed.
    // Anything else, or a value outside 32 bits, keeps 3072: 4294967297 would become 1 if it were
    // cut to 32 bits, and 42kbit must not be read as 42.
    auto bitrate = [](int32_t expected) {
        return [expected](const CAppConfig& c) { EXPECT_EQ(c.Bitrate, expected); };
    };
    // Finite gains outside the range are clamped, so 1e308 gives 1 and -.5 gives 0. Text that is
    // not a finite decimal number keeps 0.5, including nan, inf, hexadecimal forms, a decimal
    // comma and 1e309, which overflows a double. The -0 case checks the sign bit directly because
    // == treats both zeros as equal.
    auto micGain = [](float expected) {
        return [expected](const CAppConfig& c) { EXPECT_EQ(c.MicGain, expected); };
    };
    // Frame sizes differ from the other fields when their element is absent: a readable file
    // without FrameSizeCX gives 0, not 1920, as the first two cases show. An element that is
    // present but empty or malformed keeps the default. The UseIpp value 4294967296 has 32 zero
    // low bits and would turn into false if it were narrowed instead of rejected.
    const Case cases[] = {
        {"", [](auto& c) { EXPECT_EQ(FrameSize(c.FrameSizeCX, c.FrameSizeCY), FrameSize(0, 0)); }},
        {"<FrameSizeCX>800</FrameSizeCX>",
         [](auto& c) { EXPECT_EQ(FrameSize(c.FrameSizeCX, c.FrameSizeCY), FrameSize(800, 0)); }},
        // A size that does not parse keeps its default; one that parses is checked at Start.
        {"<FrameSizeCX>abc</FrameSizeCX><FrameSizeCY>-720</FrameSizeCY>",
         [](auto& c) {
             // The width abc does not parse and stays 1920, while -720 is a valid integer and is
             // stored as it stands.
             EXPECT_EQ(FrameSize(c.FrameSizeCX, c.FrameSizeCY), FrameSize(1920, -720));
         }},
        {"<FrameSizeCX>1280.0</FrameSizeCX><FrameSizeCY/>",
         [](auto& c) {
             // 1280.0 is not an integer, so it is refused as a whole instead of being read up to
             // the point.
             EXPECT_EQ(FrameSize(c.FrameSizeCX, c.FrameSizeCY), FrameSize(1920, 1080));
         }},
        {"<UseIpp>2</UseIpp>", [](auto& c) { EXPECT_TRUE(c.UseIpp); }},
        {"<UseIpp> -1</UseIpp>", [](auto& c) { EXPECT_TRUE(c.UseIpp); }},
        {"<UseIpp>0</UseIpp>", [](auto& c) { EXPECT_FALSE(c.UseIpp); }},
        {"<UseIpp>abc</UseIpp>", [](auto& c) { EXPECT_TRUE(c.UseIpp); }},
        {"<UseIpp>4294967296</UseIpp>", [](auto& c) { EXPECT_TRUE(c.UseIpp); }},
        {"<Bitrate>+7</Bitrate>", bitrate(7)},
        {"<Bitrate>\n\t 800 \r\n</Bitrate>", bitrate(800)},
        {"<Bitrate>-2000000</Bitrate>", bitrate(-2000000)},
        {"<Bitrate>2147483647</Bitrate>", bitrate(2147483647)},
        {"<Bitrate>-2147483648</Bitrate>", bitrate(-2147483647 - 1)},
        {"<Bitrate unit=\"k\"><![CDATA[512]]></Bitrate>", bitrate(512)},
        {"<Bitrate> 42kbit</Bitrate>", bitrate(3072)},
        {"<Bitrate>0x10</Bitrate>", bitrate(3072)},
        {"<Bitrate>many</Bitrate>", bitrate(3072)},
        {"<Bitrate/>", bitrate(3072)},
        {"<Bitrate>   </Bitrate>", bitrate(3072)},
        {"<Bitrate>+</Bitrate>", bitrate(3072)},
        {"<Bitrate>+-7</Bitrate>", bitrate(3072)},
        {"<Bitrate>1,000</Bitrate>", bitrate(3072)},
        {"<Bitrate>1e3</Bitrate>", bitrate(3072)},
        {"<Bitrate>2147483648</Bitrate>", bitrate(3072)},
        {"<Bitrate>4294967297</Bitrate>", bitrate(3072)},
        {"<Bitrate>99999999999</Bitrate>", bitrate(3072)},
        {"<Bitrate>99999999999999999999</Bitrate>", bitrate(3072)},
        {"<KeyframeInterval>nan</KeyframeInterval><LastAction>1x</LastAction>",
         [](auto& c) {
             // Both elements are malformed, and each field falls back to its own default.
             EXPECT_EQ(c.KeyframeInterval, 3);
             EXPECT_EQ(c.LastAction, 0);
         }},
        {"<MicGain>0</MicGain>", micGain(0.0f)},
        {"<MicGain>1</MicGain>", micGain(1.0f)},
        {"<MicGain>+2.5e-1</MicGain>", micGain(0.25f)},
        {"<MicGain> 0.75 </MicGain>", micGain(0.75f)},
        {"<MicGain>.5</MicGain>", micGain(0.5f)},
        {"<MicGain>99999999999</MicGain>", micGain(1.0f)},
        {"<MicGain>1.000001</MicGain>", micGain(1.0f)},
        {"<MicGain>1e308</MicGain>", micGain(1.0f)},
        {"<MicGain>-.5</MicGain>", micGain(0.0f)},
        {"<MicGain>-0</MicGain>", [](auto& c) { EXPECT_FALSE(std::signbit(c.MicGain)); }},
        {"<MicGain>-99999999999</MicGain>", micGain(0.0f)},
        {"<MicGain>nan</MicGain>", micGain(0.5f)},
        {"<MicGain>NaN</MicGain>", micGain(0.5f)},
        {"<MicGain>-nan</MicGain>", micGain(0.5f)},
        {"<MicGain>inf</MicGain>", micGain(0.5f)},
        {"<MicGain>-infinity</MicGain>", micGain(0.5f)},
        {"<MicGain>1e309</MicGain>", micGain(0.5f)},
        {"<MicGain>-1e309</MicGain>", micGain(0.5f)},
        {"<MicGain></MicGain>", micGain(0.5f)},
        {"<MicGain> </MicGain>", micGain(0.5f)},
        {"<MicGain>abc</MicGain>", micGain(0.5f)},
        {"<MicGain>0.5abc</MicGain>", micGain(0.5f)},
        {"<MicGain> 0.75 loud</MicGain>", micGain(0.5f)},
        {"<MicGain>0,3</MicGain>", micGain(0.5f)},
        {"<MicGain>1,5</MicGain>", micGain(0.5f)},
        {"<MicGain>0x1p3</MicGain>", micGain(0.5f)},
        {"<MicGain>0x1p-1</MicGain>", micGain(0.5f)},
        {"<MicGain>.</MicGain>", micGain(0.5f)},
        {"<MicGain>+-0.3</MicGain>", micGain(0.5f)},
        {"<SpkGain>nan</SpkGain><MicGain>0.3</MicGain>",
         [](auto& c) {
             // A refused value must not stop the elements after it from being read.
             EXPECT_EQ(c.SpkGain, 0.2f);
             EXPECT_EQ(c.MicGain, 0.3f);
         }},
        {"<SpkGain>5</SpkGain>", [](auto& c) { EXPECT_EQ(c.SpkGain, 1.0f); }},
        {"<LocalSaveFolder>a &amp; b</LocalSaveFolder>",
         [](auto& c) { EXPECT_EQ(c.LocalSaveFolder, "a & b"); }},
        {"<LocalSaveFolder></LocalSaveFolder>", [](auto& c) { EXPECT_EQ(c.LocalSaveFolder, ""); }},
        {"<MicAudioDevice>Built-in</MicAudioDevice>",
         [](auto& c) {
             EXPECT_EQ(c.MicAudioDevice, "Built-in");
             EXPECT_EQ(c.MicGain, 0.5f);
             EXPECT_EQ(c.Language, "cn");
         }},
    };
    for (const Case& testCase : cases) {
        // Many cases fail on the same line inside a shared lambda, so the trace is what tells
        // which input was at fault.
        SCOPED_TRACE(testCase.elements);
        // Each load overwrites Config.xml and builds a new object, so no case sees the values of
        // the one before. The temporary object lives until the check returns.
        testCase.check(LoadWithElements(testCase.elements));
    }
}

// Six decimals cannot hold every float, so the gain itself may change on the first save: 1e-7
// becomes 0.000000 and 0.123456789 becomes 0.123457. What must hold is that saving the loaded
// value gives the same text again, so that repeated saves do not drift.
TEST_F(ConfigStore, GainsTheProgramWroteReadBackTheSame) {
    for (float gain : {0.0f, 1e-7f, 0.1f, 0.123456789f, 1.0f / 3, 0.9999999f, 1.0f}) {
        SCOPED_TRACE(gain);
        // From the second round on this constructor reads the file of the round before, which is
        // why MicGain is set afterwards.
        CAppConfig saved(folder_);
        saved.MicGain = gain;
        ASSERT_TRUE(saved.Save());
        const std::string first = ReadFile();
        CAppConfig loaded(folder_);
        ASSERT_TRUE(loaded.Save());
        EXPECT_EQ(ReadFile(), first);
        // Half a unit of the sixth decimal is the largest error that rounding to the file's text
        // can bring.
        EXPECT_NEAR(loaded.MicGain, gain, 5e-7);
    }
}

TEST_F(ConfigStore, ElementOrderAndRootNameDoNotMatter) {
    // The height comes before the width, the root is not called Config and there is no XML
    // declaration, so elements have to be found by name below whatever root there is.
    WriteFile(
        "<Settings><SpkGain>0.1</SpkGain><LastAction>1</LastAction><FrameSizeCY>480</FrameSizeCY>"
        "<FrameSizeCX>720</FrameSizeCX><LocalSaveFolder>/rec</LocalSaveFolder></Settings>");
    CAppConfig config(folder_);
    EXPECT_EQ(config.FrameSizeCX, 720);
    EXPECT_EQ(config.FrameSizeCY, 480);
    EXPECT_EQ(config.LocalSaveFolder, "/rec");
    EXPECT_EQ(config.LastAction, 1);
    EXPECT_EQ(config.SpkGain, 0.1f);
}

TEST_F(ConfigStore, UnreadableFilesKeepEveryDefault) {
    // Several of these hold a Bitrate of 100 or a MicGain of 0.9 ahead of the error. The defaults
    // survive only if nothing is taken over until the whole text has proved well formed. The frame
    // size stays 1920x1080 here, unlike in a readable file that lacks the size elements.
    const char* files[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?>",
        "<Config><Bitrate>100</Bitrate>",
        "<Config><Bitrate>100</Bitrate></Config><Second/>",
        "<Config><Bitrate>100</Bitrate></Config>trailing text",
        "<Config><MicGain>0.9</Config>",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        WriteFile(text);
        CAppConfig config(folder_);
        ExpectLoadDefaults(config);
        ExpectUntouchedDefaults(config);
    }
}

TEST_F(ConfigStore, FolderInPlaceOfTheFileIsMissingAndCannotBeReplaced) {
    // A directory under the file's name cannot be read as XML, and a regular file cannot take its
    // place by a rename.
    std::filesystem::create_directory(ConfigPath());
    CAppConfig config(folder_);
    ExpectLoadDefaults(config);
    EXPECT_FALSE(config.Save());
    EXPECT_TRUE(std::filesystem::is_directory(ConfigPath()));
    // A failed save has to clear away whatever it wrote beside the target.
    EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(ConfigStore, FailedWriteLeavesThePreviousFile) {
    CAppConfig config(folder_);
    config.Bitrate = 1000;
    ASSERT_TRUE(config.Save());
    std::string previous = ReadFile();

    // A file-size limit makes the write itself fail, whatever the user's privileges.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The copy keeps the hard limit and lowers just the soft one, which an unprivileged process
    // may raise again afterwards.
    rlimit small = saved;
    // The saved text is far longer than 64 bytes, so the limit is hit partway through the write.
    small.rlim_cur = 64;
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that Save can report.
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    config.Bitrate = 2000;
    // The result is stored and checked later, so that the limit and the handler are restored
    // first. The limit covers the whole process and would also hit a test log being written to a
    // file.
    bool savedOk = config.Save();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(savedOk);
    EXPECT_EQ(ReadFile(), previous);
    EXPECT_TRUE(StrayFiles().empty());
    // Loading again gives the bitrate of the last successful save, not the 2000 held in memory.
    EXPECT_EQ(CAppConfig(folder_).Bitrate, 1000);
}

TEST_F(ConfigStore, FrameSizesAreListedAndLookedUpByExactName) {
    CAppConfig config(folder_);
    // Compared index by index, so the order of the list is part of the rule. The first entry is
    // the automatic choice and is stored as 0x0.
    const FrameSizeEntry expected[] = {
        {"默认尺寸(按屏幕自动选择)", 0, 0}, {"640x360 360P", 640, 360},
        {"640x480 VGA", 640, 480},          {"720x480 480P", 720, 480},
        {"768x576 HDTV", 768, 576},         {"1024x768 XGA", 1024, 768},
        {"1280x720 720P", 1280, 720},       {"1280x960 960P", 1280, 960},
        {"1920x1080 1080P", 1920, 1080},
    };
    ASSERT_EQ(config.FrameSizes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(config.FrameSizes[i].displayName, expected[i].displayName);
        EXPECT_EQ(config.FindFrameSize(expected[i].displayName),
                  FrameSize(expected[i].width, expected[i].height));
    }
    // Lookup takes the full display name and is case-sensitive: 720p differs from 720P, and
    // 1280x720 alone is no match. Unknown names give 1920x1080, which is also a real entry, so the
    // result does not tell a caller whether the name was found.
    for (const char* unknown : {"800x600", "", "1280x720 720p", "1280x720"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(config.FindFrameSize(unknown), FrameSize(1920, 1080));
    }
}

namespace {

// The user's settings under a home and a program folder of the test's own.
class UserSettings : public ConfigStore {
  protected:
    void SetUp() override {
        // The base class creates folder_, from which every path below is built, so it has to run
        // first.
        ConfigStore::SetUp();
        // g_strAppDir is a global that outlives the test, so its value is kept for TearDown to put
        // back.
        savedAppDir_ = g_strAppDir;
        g_strAppDir = folder_ + "/program";
        std::filesystem::create_directory(g_strAppDir);
        // The home and configuration folders are named but not created; one test relies on the
        // latter still being absent after a load.
        setenv("HOME", (folder_ + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
    }
    void TearDown() override {
        g_strAppDir = savedAppDir_;
        ConfigStore::TearDown();
    }

    std::string ConfigHome() const { return folder_ + "/xdg"; }
    std::string UserFile() const { return ConfigHome() + "/zarnith/Config.xml"; }
    std::string ProgramFile() const { return g_strAppDir + "/Config.xml"; }
    // Writes a file with a bitrate and nothing else. The parent folder must exist, because opening
    // the stream does not create it.
    static void Write(const std::string& path, int bitrate) {
        std::ofstream(path) << kDeclaration << "<Config><Bitrate>" << bitrate
                            << "</Bitrate></Config>";
    }

  private:
    std::string savedAppDir_;
};

}  // namespace

TEST_F(UserSettings, TheFolderFollowsAnAbsoluteXdgConfigHomeElseTheHome) {
    // A relative or empty XDG_CONFIG_HOME counts as unset, and the folder then comes from HOME
    // with .config added.
    const struct {
        const char* configHome;
        std::string folder;
    } cases[] = {
        {"/srv/cfg", "/srv/cfg/zarnith"},
        {"relative/cfg", folder_ + "/home/.config/zarnith"},
        {"", folder_ + "/home/.config/zarnith"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.configHome);
        // The variable changes between rounds, so UserConfigFolder has to read the environment at
        // the time of the call.
        setenv("XDG_CONFIG_HOME", testCase.configHome, 1);
        EXPECT_EQ(UserConfigFolder(), testCase.folder);
    }
}

TEST_F(UserSettings, AProgramFolderFileIsReadOnceAndSavedToTheUserFolder) {
    Write(ProgramFile(), 1234);
    // Taken before the load, so that the later comparison shows the program folder's file was not
    // rewritten.
    const auto programFileTime = std::filesystem::last_write_time(ProgramFile());
    // Without a folder argument the object looks in the user's folder. As there is no file there
    // yet, it takes the program folder's file and saves it to the user's folder during
    // construction.
    CAppConfig migrated;
    EXPECT_EQ(migrated.Bitrate, 1234);
    EXPECT_EQ(migrated.FilePath(), UserFile());
    // Reading the user's folder by its explicit path shows that the copy is already on disk,
    // though the test has not called Save.
    EXPECT_EQ(CAppConfig(ConfigHome() + "/zarnith").Bitrate, 1234);
    EXPECT_EQ(std::filesystem::last_write_time(ProgramFile()), programFileTime);

    // From now on only the user folder's file is read and written.
    Write(ProgramFile(), 999);
    CAppConfig later;
    EXPECT_EQ(later.Bitrate, 1234);
    later.Bitrate = 2000;
    ASSERT_TRUE(later.Save());
    EXPECT_EQ(CAppConfig().Bitrate, 2000);
}

TEST_F(UserSettings, WithoutAnyFileTheDefaultsApplyAndNothingIsWritten) {
    CAppConfig config;
    ExpectLoadDefaults(config);
    // With no file in the program folder there is nothing to carry over, so not even the
    // configuration home may be created.
    EXPECT_FALSE(std::filesystem::exists(ConfigHome()));
}

TEST_F(UserSettings, ASaveThatCannotMakeTheFolderSaysWhy) {
    // A file where the configuration home should be.
    std::ofstream(ConfigHome()) << "in the way";
    CAppConfig config;
    // Cleared after the constructor has run, so that the value checked below comes from Save.
    errno = 0;
    EXPECT_FALSE(config.Save());
    // The parent of the folder to be made is a regular file, hence ENOTDIR, and Save must not let
    // its own clean-up overwrite that value.
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(config.FilePath(), UserFile());
}
