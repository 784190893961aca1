// What zarnith-rec says on the terminal: the language it says it in, and the words for a start
// that was refused.
#pragma once

#include <string>

class CLiveContext;

// "cn" when the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty starts with
// "zh", else "en"; each argument may be null.
std::string TerminalLanguage(const char* lcAll, const char* lcMessages, const char* lang);
// Makes the table of the environment's TerminalLanguage the active one.
void SelectTerminalLanguage();

// Where the settings of a refused start came from, for the message that names it.
struct StartSources {
    std::string configFile;      // Config.xml
    std::string configEndpoint;  // the server-configuration URL, when it gave the address
};

// The message for a start that PrepareBroadcast refused: the path, URL or setting, the reason,
// and the option that helps.
std::string TerminalRefusalText(const CLiveContext& context, const StartSources& sources);
