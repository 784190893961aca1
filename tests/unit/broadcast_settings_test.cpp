// The message shown for a start that was refused: the refusal's own cause after string 26.
#include "app/broadcast_settings.h"

#include <gtest/gtest.h>

#include "app/lang_strings.h"
#include "live_doubles.h"

TEST(StartRefusalMessage, NamesTheCauseInTheActiveLanguage) {
    LiveFixture f;
    for (const char* language : {"cn", "en"}) {
        SCOPED_TRACE(language);
        SelectLanguage(language);
        const std::string prefix = LoadLangString(26);

        f.context->width = 641;
        f.context->height = 360;
        ASSERT_EQ(f.context->PrepareBroadcast(), 0);
        const std::string size = StartRefusalMessage(*f.context);
        EXPECT_EQ(size.rfind(prefix, 0), 0u) << size;
        EXPECT_NE(size.find("641x360"), std::string::npos) << size;
        EXPECT_NE(size.find("4096"), std::string::npos) << "says which sizes work: " << size;

        f.context->refusal = StartRefusal::SoftwareEncoder;
        f.context->errorText.clear();
        EXPECT_EQ(StartRefusalMessage(*f.context),
                  prefix + LoadLangString(kVideoEncoderFailedEntry));

        // The causes with fixed texts show them as they are.
        f.context->refusal = StartRefusal::ServerConnection;
        f.context->errorText = "连接推流服务器失败，请和管理员确认服务正常后重试！";
        EXPECT_EQ(StartRefusalMessage(*f.context), prefix + f.context->errorText);
    }
    SelectLanguage("cn");
}
