// Reading the endpoint addresses: built-in defaults, overridden by Server.xml.
#include "app/server_settings.h"

#include <cstring>
#include <filesystem>

#include <pugixml.hpp>

#include "app/xml_document.h"
#include "build_settings.h"

namespace {

// Starts from the built-in addresses; one Server.xml may then replace either of them, and an
// element that is missing or only blanks keeps its default.
void OverrideFrom(const pugi::xml_node& root, const char* name, std::string& value) {
    // An address never starts or ends with blanks.
    std::string text(TrimmedBlanks(root.child(name).text().get()));
    if (!text.empty()) {
        value = text;
    }
}

}  // namespace

ServerEndpoints LoadServerEndpoints(const std::string& folder, const std::string& systemFolder) {
    ServerEndpoints endpoints{build_settings::kDefaultConfigUrl,
                              build_settings::kDefaultVersionHost};
    std::string path = folder + "/Server.xml";
    std::error_code error;
    // The files are not merged: a malformed one in `folder` still keeps the system-wide one from
    // being read.
    if (!std::filesystem::exists(path, error)) {
        path = systemFolder + "/Server.xml";
    }
    pugi::xml_document document;
    pugi::xml_node root = LoadRootElement(path, document);
    // A null node's name is "", so a missing or malformed file also ends here, with the defaults.
    if (std::strcmp(root.name(), "Server") != 0) {
        return endpoints;
    }
    OverrideFrom(root, "ConfigUrl", endpoints.configUrl);
    OverrideFrom(root, "VersionHost", endpoints.versionHost);
    return endpoints;
}
