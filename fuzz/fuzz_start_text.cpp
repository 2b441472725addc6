// What a user types as an import: the words, then perhaps a start height or
// date. Neither reader may crash, the split must stay inside the text, and
// a start that reads is a height or a date from 1970 on.
#include <cstdlib>
#include <string>

#include "birth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto [words, start] = zol::split_import_text(text);
    auto inside = [&](std::string_view part) {
        return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
    };
    if (!inside(words) || !inside(start)) std::abort();
    for (std::string_view s : {std::string_view(text), start}) {
        auto r = zol::parse_start_text(s);
        if (!r || !*r) continue;
        const zol::StartText& t = **r;
        if (t.height.has_value() == t.date.has_value()) std::abort();
        if ((t.height && *t.height < 0) || (t.date && *t.date < 0)) std::abort();
    }
    return 0;
}
