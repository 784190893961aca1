// Server.xml: the built-in endpoint addresses and which files override them.
#include "app/server_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_settings.h"

namespace {

class ServerSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's in place, hence a writable string; folder_
        // takes the name only once the folder exists.
        std::string pattern = (std::filesystem::temp_directory_path() / "server-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The program folder and, beside it, a system folder of the test's own.
    ServerEndpoints Load() const { return LoadServerEndpoints(folder_, SystemFolder()); }
    // Only named here, not created: a test that wants a system file makes the folder itself.
    std::string SystemFolder() const { return folder_ + "/etc"; }

    std::string folder_;
};

}  // namespace

TEST_F(ServerSettings, WithoutFileTheBuiltInAddressesApply) {
    ServerEndpoints endpoints = Load();
    EXPECT_EQ(endpoints.configUrl, build_settings::kDefaultConfigUrl);
    EXPECT_EQ(endpoints.versionHost, build_settings::kDefaultVersionHost);
}

TEST_F(ServerSettings, EachNonEmptyElementOverridesItsDefault) {
    const std::string config = build_settings::kDefaultConfigUrl;
    const std::string version = build_settings::kDefaultVersionHost;
    // The expected values cover four rules: an entity is decoded (&amp; becomes &), white space
    // around an address is dropped, an element that is empty or blank keeps its default, and so
    // does one that is absent. A wrong root, an unclosed root, a second root or an empty file
    // leaves both defaults, even where an address could be read before the error.
    const struct {
        const char* file;
        std::string configUrl;
        std::string versionHost;
    } cases[] = {
        {"<Server><ConfigUrl>http://cfg.example:81/a?b=1&amp;c=2</ConfigUrl>"
         "<VersionHost>https://ver.example</VersionHost></Server>",
         "http://cfg.example:81/a?b=1&c=2", "https://ver.example"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Server>\n  <VersionHost>\n"
         "    http://10.0.0.1:8080\n  </VersionHost>\n</Server>\n",
         config, "http://10.0.0.1:8080"},
        {"<Server><ConfigUrl>http://only.example/c.json</ConfigUrl></Server>",
         "http://only.example/c.json", version},
        {"<Server><ConfigUrl></ConfigUrl><VersionHost>  </VersionHost></Server>", config, version},
        {"<Server><Other>http://x</Other></Server>", config, version},
        {"<Config><ConfigUrl>http://wrong.root</ConfigUrl></Config>", config, version},
        {"<Server><ConfigUrl>http://unclosed</ConfigUrl>", config, version},
        {"<Server><ConfigUrl>http://a</ConfigUrl></Server><Server/>", config, version},
        {"", config, version},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.file);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the load. Opening it truncates the file, and no case sees the one before.
        std::ofstream(folder_ + "/Server.xml") << testCase.file;
        ServerEndpoints endpoints = Load();
        EXPECT_EQ(endpoints.configUrl, testCase.configUrl);
        EXPECT_EQ(endpoints.versionHost, testCase.versionHost);
    }
}

// The name exists here but cannot be read as a file, which must count as having no settings.
TEST_F(ServerSettings, FolderInPlaceOfTheFileKeepsTheDefaults) {
    std::filesystem::create_directory(folder_ + "/Server.xml");
    EXPECT_EQ(Load().configUrl, build_settings::kDefaultConfigUrl);
}

TEST_F(ServerSettings, TheSystemFileAppliesOnlyWithoutOneInTheProgramFolder) {
    std::filesystem::create_directory(SystemFolder());
    std::ofstream(SystemFolder() + "/Server.xml")
        << "<Server><ConfigUrl>http://system.example/c.json</ConfigUrl></Server>";
    EXPECT_EQ(Load().configUrl, "http://system.example/c.json");

    // The program folder's file wins even where it leaves an address at its default.
    std::ofstream(folder_ + "/Server.xml")
        << "<Server><VersionHost>http://own.example</VersionHost></Server>";
    // The system file is still there, yet its ConfigUrl no longer shows: one file is chosen whole,
    // and the two are not merged element by element.
    const ServerEndpoints endpoints = Load();
    EXPECT_EQ(endpoints.configUrl, build_settings::kDefaultConfigUrl);
    EXPECT_EQ(endpoints.versionHost, "http://own.example");
}
