/*
 * Reads the system wall clock in whole seconds, clamping times before the epoch to zero.
 */
#include "clock.h"

#include <chrono>

namespace zol {

int64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace zol
