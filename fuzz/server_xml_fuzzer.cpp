// Server.xml: any file is read without a fault and never leaves an endpoint address empty.
#include "app/server_settings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz::Folder();
    fuzz::WriteFile(folder + "/Server.xml", fuzz::Text(data, size));
    const ServerEndpoints endpoints = LoadServerEndpoints(folder);
    fuzz::Require(!endpoints.configUrl.empty() && !endpoints.versionHost.empty(),
                  "both addresses present");
    return 0;
}
