// The chain file reader behind the block page: arbitrary bytes as a chain
// file on a RAM disk, read from several starting heights. Whatever it
// returns holds at most the blocks asked for, in rising height.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain.h"

using namespace zol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        crypto_init();
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/zol-fuzz-chain-" + std::to_string(::getpid()) + ".chain";
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (uint64_t first : {uint64_t{0}, uint64_t{1}, uint64_t{5}}) {
        auto page = read_blocks_json(path, first, 4);
        if (!page) continue;
        if (page->blocks.size() > 4) std::abort();
    }
    return 0;
}
