#include "bounded_json.h"

namespace zol {

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // A stray closing bracket is the parser's business; it must
                // not make room for deeper nesting further on.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::optional<nlohmann::json> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (!json_depth_within(text, max_depth)) return std::nullopt;
    try {
        nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace zol
