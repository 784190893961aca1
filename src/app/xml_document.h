// Reading the small XML settings files of the program folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <pugixml.hpp>

// The root element of a well-formed file, or a null node. Anything but a regular file (a folder,
// a pipe) counts as missing. Fragment parsing keeps top-level text and further top-level elements
// in the tree, which pugixml would otherwise pass over, so that such files are refused here.
// Text of only blanks is kept, so that a value such as a device name " " survives.
inline pugi::xml_node LoadRootElement(const std::string& path, pugi::xml_document& document) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return {};
    }
    unsigned options = pugi::parse_default | pugi::parse_fragment | pugi::parse_ws_pcdata_single;
    if (!document.load_file(path.c_str(), options)) {
        return {};
    }
    pugi::xml_node root = document.first_child();
    if (root.type() != pugi::node_element || root.next_sibling()) {
        return {};
    }
    return root;
}

// `text` without the XML blanks around it: hand-edited files are often indented.
inline std::string_view TrimmedBlanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
