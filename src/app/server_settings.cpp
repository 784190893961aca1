// Reading the endpoint addresses: built-in defaults, overridden by Server.xml.
#include "app/server_settings.h"

#include <cstring>

#include <pugixml.hpp>

#include "app/xml_document.h"
#include "build_settings.h"

namespace {

void OverrideFrom(const pugi::xml_node& root, const char* name, std::string& value) {
    // An address never starts or ends with blanks.
    std::string text(TrimmedBlanks(root.child(name).text().get()));
    if (!text.empty()) {
        value = text;
    }
}

}  // namespace

ServerEndpoints LoadServerEndpoints(const std::string& folder) {
    ServerEndpoints endpoints{build_settings::kDefaultConfigUrl,
                              build_settings::kDefaultVersionHost};
    pugi::xml_document document;
    pugi::xml_node root = LoadRootElement(folder + "/Server.xml", document);
    if (std::strcmp(root.name(), "Server") != 0) {
        return endpoints;
    }
    OverrideFrom(root, "ConfigUrl", endpoints.configUrl);
    OverrideFrom(root, "VersionHost", endpoints.versionHost);
    return endpoints;
}
