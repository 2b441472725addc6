/*
 * Prints the message to standard error, then aborts the process.
 */
#include "bytes.h"

#include <cstdio>
#include <cstdlib>

namespace zol {

void fatal(const char* message) {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::abort();
}

}  // namespace zol
