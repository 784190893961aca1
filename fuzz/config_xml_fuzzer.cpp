// Config.xml: any file is read without a fault, the gains come out within 0..1, and the file the
// program writes from what it read reads back to the same file.
#include "app/app_config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzz::Folder();
    const std::string path = folder + "/Config.xml";
    fuzz::WriteFile(path, fuzz::Text(data, size));
    CAppConfig config(folder);
    fuzz::Require(config.MicGain >= 0.0f && config.MicGain <= 1.0f, "MicGain within 0..1");
    fuzz::Require(config.SpkGain >= 0.0f && config.SpkGain <= 1.0f, "SpkGain within 0..1");
    if (!config.Save()) {
        return 0;
    }
    const std::string written = fuzz::ReadFile(path);
    fuzz::Require(CAppConfig(folder).Save(), "the written file saves again");
    fuzz::Require(fuzz::ReadFile(path) == written, "a written file reads back the same");
    return 0;
}
