// Writes a chain file of N realistic blocks (one transfer with two outputs
// each) for tests that need a long chain behind a real node:
//   make_chain <path> <blocks>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fixture.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_chain <path> <blocks>\n");
        return 2;
    }
    const int blocks = std::atoi(argv[2]);
    if (blocks < 1 || blocks > 1000000) {
        std::fprintf(stderr, "make_chain: bad block count %s\n", argv[2]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::copy_file(zol::chain_fixture(blocks), argv[1], std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        std::fprintf(stderr, "make_chain: %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    return 0;
}
