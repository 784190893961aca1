// Converts raw 32-bit B, G, R, x pictures of WIDTH x HEIGHT on standard input to I420 on standard
// output with the encoders' own conversion, for encoding the program's input with other tools.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/image_ops.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bgrx_to_i420 WIDTH HEIGHT <bgrx >i420\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const size_t pixels = size_t(width) * height;
    std::vector<uint8_t> bgrx(pixels * 4);
    std::vector<uint8_t> i420(pixels + 2 * size_t((width + 1) / 2) * ((height + 1) / 2));
    uint8_t* u = i420.data() + pixels;
    uint8_t* v = u + size_t((width + 1) / 2) * ((height + 1) / 2);
    while (std::fread(bgrx.data(), 1, bgrx.size(), stdin) == bgrx.size()) {
        if (BgrxToI420(bgrx.data(), width * 4, i420.data(), width, u, (width + 1) / 2, v,
                       (width + 1) / 2, width, height) != 0) {
            return 1;
        }
        std::fwrite(i420.data(), 1, i420.size(), stdout);
    }
    return 0;
}
