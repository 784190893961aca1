// Reading the endpoint addresses: built-in defaults, overridden by Server.xml.
#include "app/server_settings.h"

#include <cstring>

#include <pugixml.hpp>

#include "app/xml_document.h"
#include "build_settings.h"

namespace {

// Hand-edited files are often indented; an address never starts or ends with blanks.
std::string TrimmedText(const pugi::xml_node& element) {
    const char* blanks = " \t\r\n";
    std::string text = element.text().get();
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void OverrideFrom(const pugi::xml_node& root, const char* name, std::string& value) {
    std::string text = TrimmedText(root.child(name));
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
