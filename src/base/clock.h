// The wall clock as every record, file and work window reads it.
#pragma once

#include <cstdint>

namespace zol {

// Whole seconds since the Unix epoch; 0 while the clock reads before it.
int64_t now_seconds();

}  // namespace zol
