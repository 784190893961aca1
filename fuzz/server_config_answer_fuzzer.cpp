// The server-configuration answer: any body is read without a fault, and an id that is shown is
// "@" and a decimal integer.
#include <algorithm>
#include <cctype>

#include "fuzz_input.h"
#include "live/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<ServerConfigAnswer> answer = ParseServerConfig(fuzz::Text(data, size));
    if (answer && !answer->displayId.empty()) {
        const std::string& id = answer->displayId;
        const size_t digits = id.size() > 1 && id[1] == '-' ? 2 : 1;
        fuzz::Require(id[0] == '@' && id.size() > digits &&
                          std::all_of(id.begin() + long(digits), id.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; }),
                      "the id is @ and an integer");
    }
    return 0;
}
