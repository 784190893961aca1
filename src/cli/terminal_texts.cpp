// The terminal's language and zarnith-rec's words for a refused start.
#include "cli/terminal_texts.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/lang_strings.h"
#include "app/rtmp_url_texts.h"
#include "live/live_context.h"
#include "output/rtmp_url.h"

namespace {
// The save folder could not be made: making it again tells why.
std::string FolderProblem(const std::string& folder) {
    // The error_code overload reports failure without throwing. If the folder can be made by now,
    // or already exists, there is no system reason to show and the fixed text is used.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? error.message() : "it could not be created";
}

std::string Number(int value) {
    return std::to_string(value);
}
}  // namespace

std::string TerminalLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first variable with a value decides alone, even when it is not Chinese: LC_ALL=C with
    // LANG=zh_CN.UTF-8 gives "en".
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value != nullptr && *value != '\0') {
            return std::string(value).starts_with("zh") ? "cn" : "en";
        }
    }
    return "en";
}

// getenv returns null for an unset variable, which TerminalLanguage accepts.
void SelectTerminalLanguage() {
    SelectLanguage(
        TerminalLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
}

std::string TerminalRefusalText(const CLiveContext& context, const StartSources& sources) {
    // Worked out for each refusal, though only the messages about a bad address use it.
    const std::string problem = RtmpUrlProblemText(FindRtmpUrlProblem(context.rtmpUrl));
    // The stream key is the user's secret: the terminal shows the address without it.
    const std::string url = MaskRtmpUrl(context.rtmpUrl);
    switch (context.refusal) {
        case StartRefusal::SaveFolderEmpty:
            return LoadLangString(kBlankFolderEntry);
        case StartRefusal::SaveFolderInvalid:
            return FormatLangString(kFolderUnusableEntry,
                                    {context.saveFolder, FolderProblem(context.saveFolder)});
        case StartRefusal::ServerConnection:
            return FormatLangString(kRtmpUnreachableEntry, {url});
        case StartRefusal::ServerCertificate:
            return LoadLangString(kServerCertificateRefusedEntry) + context.refusedCertificate;
        case StartRefusal::RtmpUrl:
            // A non-empty endpoint means the address came from the server, so the message names
            // that endpoint instead of blaming the --rtmp option.
            if (!sources.configEndpoint.empty()) {
                return FormatLangString(kServerRtmpUrlEntry,
                                        {sources.configEndpoint, url, problem});
            }
            return FormatLangString(kBadRtmpOptionEntry, {url, problem});
        case StartRefusal::FrameSize:
            return FormatLangString(
                kConfigFrameSizeEntry,
                {sources.configFile, Number(context.width), Number(context.height)});
        case StartRefusal::HardwareEncoder:
            return LoadLangString(kHardwareRefusedEntry);
        case StartRefusal::SoftwareEncoder:
            // The rates are in bits per second and shown as a sum in kbit/s: 2,000,000 and 128,000
            // give 2128.
            return FormatLangString(kVideoEncoderRefusedEntry,
                                    {Number(context.width), Number(context.height),
                                     Number((context.videoBitrate + context.audioBitrate) / 1000)});
        // Leaves the switch for the context's own error text. With each reason listed and no
        // default, compilers can warn when a new StartRefusal value has no case here.
        case StartRefusal::None:
            break;
    }
    return context.errorText;
}
