// JSON from outside (a node, a file, a front-end) read with a bound on its
// nesting. The parser itself is iterative, but copying, comparing or
// printing a parsed value recurses once per level, so a document nested a
// million levels deep would end the process in whichever of those comes
// first. Nothing the system reads legitimately nests more than a few
// levels; a deeper text is treated as not JSON.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zol {

// The deepest nesting of arrays and objects accepted from outside.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether no array or object in the text lies deeper than max_depth (the
// outermost counts as 1). Strings and their escapes are skipped; the text
// need not be valid JSON. One pass, no recursion.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value of a JSON text whose nesting stays within max_depth;
// nothing when the text is not JSON or nests deeper. Never throws.
std::optional<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace zol
