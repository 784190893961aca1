// The version answer: any body is read without a fault.
#include "app/version_check.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseVersionAnswer(fuzz::Text(data, size));
    return 0;
}
