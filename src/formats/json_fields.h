// Reading members of JSON values that came from a file or a node, where any
// member may be missing or of another type: each reader gives nothing then.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zol {

// The member `key` of an object; null for a missing member or a value that
// is not an object.
inline const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The text of a member that is a JSON text; null otherwise.
inline const std::string* text_member(const nlohmann::json& obj, const char* key) {
    const nlohmann::json* m = member(obj, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// A value's text, or empty when it is missing or not a text.
inline std::string text_or_empty(const nlohmann::json* v) {
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The value of a JSON integer >= 0; nothing for anything else (floats,
// negatives, other types).
inline std::optional<uint64_t> json_index(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
    return std::nullopt;
}

// A JSON integer within the signed 64-bit range.
inline std::optional<int64_t> as_i64(const nlohmann::json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        const uint64_t u = v->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
}

// A JSON integer >= 0.
inline std::optional<uint64_t> as_u64(const nlohmann::json* v) { return v ? json_index(*v) : std::nullopt; }

}  // namespace zol
