// The version comparison, on a local and a remote version split at the first line break: no
// fault, no version newer than itself, and never each newer than the other.
#include "app/version_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    const size_t lineBreak = text.find('\n');
    const std::string local = text.substr(0, lineBreak);
    const std::string remote = lineBreak == std::string::npos ? "" : text.substr(lineBreak + 1);
    const bool newer = IsNewerVersion(local, remote);
    fuzz::Require(!(newer && IsNewerVersion(remote, local)), "never each newer than the other");
    fuzz::Require(!IsNewerVersion(remote, remote), "never newer than itself");
    return 0;
}
