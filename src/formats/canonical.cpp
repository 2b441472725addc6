/*
 * Writes a JSON value as canonical text by hand, so the exact bytes depend only on the value.
 * write_value recurses over the tree, takes each object's members from sorted_members in key
 * order, and leaves strings to write_string and numbers to write_number. One template serves both
 * plain strings and the wiping SecretString storage, which need only push_back and append(pointer,
 * count). canonical_value builds the same ordering as a json value instead of as text.
 */
#include "canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace zol {

namespace {

using json = nlohmann::json;

// Members of an object in ascending byte order of their keys. The default
// json object already keeps this order (std::string compares as unsigned
// bytes), but the text must not depend on how a container happens to
// iterate, so the order is established here explicitly.
std::vector<std::pair<std::string_view, const json*>> sorted_members(const json& object) {
    // The pairs point into the object passed in, so they stay valid only while that object is
    // alive and unchanged; string_view comparison orders keys as unsigned bytes, so "B" (0x42)
    // sorts before "a" (0x61).
    std::vector<std::pair<std::string_view, const json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

template <class Out>
void write_string(std::string_view s, Out& out) {
    static const char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case 0x08: out.append("\\b", 2); break;
            case 0x09: out.append("\\t", 2); break;
            case 0x0A: out.append("\\n", 2); break;
            case 0x0C: out.append("\\f", 2); break;
            case 0x0D: out.append("\\r", 2); break;
            default:
                if (b < 0x20) {
                    const char esc[6] = {'\\', 'u', '0', '0', digits[b >> 4], digits[b & 0x0F]};
                    out.append(esc, 6);
                } else {
                    // Everything else, 0x7F and every byte of a multi-byte
                    // sequence included, is copied as it stands.
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

template <class Out, class T>
void write_number(T v, Out& out) {
    char buf[32];
    // to_chars without a format argument gives plain decimal for integers and the shortest
    // round-trip form for a double; 32 bytes hold any of these, including exponent forms such as
    // 1e+21.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

template <class Out>
void write_value(const json& v, Out& out) {
    switch (v.type()) {
        case json::value_t::null:
        // A discarded value, which the library uses for a failed parse, is written as null, so the
        // output stays JSON.
        case json::value_t::discarded: out.append("null", 4); break;
        case json::value_t::boolean:
            if (v.get<bool>())
                out.append("true", 4);
            else
                out.append("false", 5);
            break;
        case json::value_t::number_integer: write_number(v.get<json::number_integer_t>(), out); break;
        case json::value_t::number_unsigned: write_number(v.get<json::number_unsigned_t>(), out); break;
        case json::value_t::number_float: {
            const double d = v.get<double>();
            // Shortest text that reads back to the same double.
            if (std::isfinite(d))
                write_number(d, out);
            else
                out.append("null", 4);
            break;
        }
        case json::value_t::string: write_string(v.get_ref<const std::string&>(), out); break;
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : v) {
                if (!first) out.push_back(',');
                first = false;
                write_value(element, out);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : sorted_members(v)) {
                if (!first) out.push_back(',');
                first = false;
                write_string(key, out);
                out.push_back(':');
                write_value(*member, out);
            }
            out.push_back('}');
            break;
        }
        case json::value_t::binary: {
            // Never produced by this system; written as the numbers of its
            // bytes so that the text stays valid JSON.
            out.push_back('[');
            bool first = true;
            for (uint8_t b : v.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                write_number(static_cast<unsigned>(b), out);
            }
            out.push_back(']');
            break;
        }
    }
}

}  // namespace

json canonical_value(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        // Each member is copied recursively, so nested objects are ordered too; scalars are
        // returned as they are.
        for (const auto& [key, member] : sorted_members(value)) out[std::string(key)] = canonical_value(*member);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(canonical_value(element));
        return out;
    }
    return value;
}

std::string canonical_json(const json& value) {
    std::string out;
    out.reserve(128);
    write_value(value, out);
    return out;
}

SecretString canonical_json_secret(const json& value) {
    SecretString out;
    out.str().reserve(128);
    // write_value appends straight into the string held by out, so the canonical text is never
    // built in ordinary storage.
    write_value(value, out.str());
    return out;
}

}  // namespace zol
