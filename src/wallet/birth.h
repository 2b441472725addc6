// Where a wallet's scan of the chain begins. A wallet made from new words
// cannot own a note in any block sealed before its keys existed, so it
// records the chain's height when it was made and never trial-decrypts the
// blocks below it; an imported wallet may name a start height (or a date,
// turned into a height through a node's block times).
//
// The wallet document keeps this under "birth" (older readers ignore it):
//   {"height": first height to scan, "from": "new" | "import"}
// A new wallet's scans start kBirthMargin blocks below its birth height, so
// a chain that was replaced under it (or a node a little behind the one
// asked at its birth) still shows every payment made after its creation;
// an imported wallet's start is taken as the user gave it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "node_client.h"
#include "result.h"

namespace zol {

inline constexpr int64_t kBirthMargin = 100;

struct WalletBirth {
    int64_t height = 0;  // the first block the wallet may own a note in
    bool fresh = true;   // new words (with the margin) or an import
};

// Writes the birth into the document's "birth".
void set_birth(nlohmann::json& document, const WalletBirth& birth);

// The height a scan from nothing begins at: 0 without a readable birth.
uint64_t scan_start(const nlohmann::json& document);

// What the user gave as a start: a height, or a date (Unix seconds of its
// midnight, UTC).
struct StartText {
    std::optional<int64_t> height;
    std::optional<int64_t> date;
};

inline constexpr std::string_view kBadStart = "Start not understood: a height or a date as YYYY-MM-DD.";

// "" (after trimming): nothing; digits: a height; YYYY-MM-DD: a date from
// 1970 on; anything else: kBadStart.
Result<std::optional<StartText>> parse_start_text(std::string_view text);

// Splits an import text into its words and, when its last word has a digit
// in it (seed words are letters only), that word as the start. Both are
// views into text, so no copy of the words is made.
std::pair<std::string_view, std::string_view> split_import_text(std::string_view text);

// The first height whose block's time is at or after unix_time on this
// node (its height + 1 when none is), by a binary search over its pages.
Result<int64_t> first_height_at_or_after(const NodeStatus& node, int64_t unix_time);

}  // namespace zol
