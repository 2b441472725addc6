/*
 * Records where a wallet's scan of the chain begins and reads it back. set_birth stores a height
 * and whether the words were new or imported under "birth", and scan_start turns that into the
 * first height to scan, lowering a new wallet's start by kBirthMargin. An imported wallet's start
 * comes from the user's text: split_import_text takes a last word containing a digit off the seed
 * words, and parse_start_text reads it as a height or a UTC date. first_height_at_or_after turns
 * such a date into a height by a binary search over a node's block pages.
 */
#include "birth.h"

#include <algorithm>
#include <cctype>

#include "json_fields.h"
#include "text.h"

namespace zol {

using nlohmann::json;

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months of the year before, so a leap day falls last in its
    // year. For 1970-01-01: y=1969, era 4, yoe 369, doy 306, doe 135080, and 584388+135080-719468
    // gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<int64_t> parse_date(std::string_view s) {
    // Only the exact YYYY-MM-DD shape passes. Years before 1970 are refused, so the result is
    // never negative.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    const std::string_view y = s.substr(0, 4), m = s.substr(5, 2), d = s.substr(8, 2);
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return std::nullopt;
    const int year = std::stoi(std::string(y)), month = std::stoi(std::string(m)), day = std::stoi(std::string(d));
    if (year < 1970 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // February gains a day only in leap years, so 2024-02-29 passes and 2100-02-29 fails, because
    // 2100 is divisible by 100 but not by 400.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    return days_from_civil(year, month, day) * 86400;
}

}  // namespace

void set_birth(json& document, const WalletBirth& birth) {
    // A negative height is stored as 0.
    document["birth"] = json{{"from", birth.fresh ? "new" : "import"}, {"height", std::max<int64_t>(0, birth.height)}};
}

uint64_t scan_start(const json& document) {
    const json* birth = member(document, "birth");
    if (!birth || !birth->is_object()) return 0;
    const auto height = as_i64(member(*birth, "height"));
    // A missing, non-numeric, zero or negative height gives 0, a scan from the chain's start.
    if (!height || *height <= 0) return 0;
    const std::string* from = text_member(*birth, "from");
    // Any "from" other than "import", including none, gets the margin. A new wallet born at 250
    // starts at 150; one born at 50 starts at 0.
    const int64_t margin = from && *from == "import" ? 0 : kBirthMargin;
    return static_cast<uint64_t>(std::max<int64_t>(0, *height - margin));
}

Result<std::optional<StartText>> parse_start_text(std::string_view text) {
    const std::string t(trim_ws(text));
    if (t.empty()) return std::optional<StartText>();
    StartText start;
    // Digits alone are a height, so a date, which has dashes, falls through to parse_date.
    if (all_digits(t)) {
        // Eighteen digits always fit in int64_t, so stoll cannot overflow.
        if (t.size() > 18) return fail(std::string(kBadStart));
        start.height = std::stoll(t);
        return std::optional<StartText>(start);
    }
    if (auto date = parse_date(t)) {
        start.date = *date;
        return std::optional<StartText>(start);
    }
    return fail(std::string(kBadStart));
}

std::pair<std::string_view, std::string_view> split_import_text(std::string_view text) {
    const std::string_view t = trim_ws(text);
    const std::size_t cut = t.find_last_of(" \t\r\n");
    // A single word is taken as the seed words, with no start.
    if (cut == std::string_view::npos) return {t, std::string_view()};
    const std::string_view last = t.substr(cut + 1);
    // Seed words are letters only: a last word with a digit in it is meant
    // as the start (and is refused there when it is not one).
    if (std::none_of(last.begin(), last.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return {t, std::string_view()};
    // "w1 w2 12000" gives ("w1 w2", "12000").
    return {trim_ws(t.substr(0, cut)), last};
}

Result<int64_t> first_height_at_or_after(const NodeStatus& node, int64_t unix_time) {
    // Blocks below lo are older than unix_time and those from hi on are not. hi starts at
    // height+1, so that is the answer when no block qualifies.
    int64_t lo = 0, hi = node.height + 1;
    // About 17 pages for 100,000 blocks; each page's first block is the
    // one asked for.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        auto page = fetch_blocks(node.peer, static_cast<uint64_t>(mid));
        if (!page) return page.error();
        const json* blocks = member(*page, "blocks");
        if (!blocks || !blocks->is_array() || blocks->empty()) return fail(std::string(kNoBlocks));
        const json& first = blocks->front();
        const auto height = as_i64(member(first, "height"));
        const auto time = as_i64(member(first, "timestamp"));
        // A page that does not begin at the requested height, or lacks a time, ends the search as
        // a failure.
        if (!height || *height != mid || !time) return fail(std::string(kNoBlocks));
        if (*time >= unix_time) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace zol
