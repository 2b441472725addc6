// The wallet's history as a CSV file for a spreadsheet.
//
// Format (RFC 4180): UTF-8, lines ended by CR LF, one header line
//   time,direction,amount,amount_units,memo,from,to,height,txid
// then one line per entry in the history's order. time is ISO 8601 in UTC
// ("2026-12-13T09:32:32Z", empty when unknown); direction "in", "out" or
// "pending" (not yet in a block: no height, no time); amount the wallet's
// amount text ("1,50000 ZOL"); amount_units the same in units (100,000 to
// one ZOL). A field holding a comma, a double quote, CR or LF is enclosed
// in double quotes with its quotes doubled. A text field that a
// spreadsheet would run as a formula (one beginning with "=", "+", "-",
// "@", a tab or CR) gets a leading "'": memos come from other people.
// Nothing secret is written: no keys, no note secrets, no seed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "light.h"
#include "result.h"

namespace zol {

// "2026-12-13T09:32:32Z"; empty for 0.
std::string iso_time_text(uint64_t seconds);

// One field as written: quoted when it must be.
std::string csv_field(std::string_view text);

// The whole file text.
std::string history_csv(const std::vector<HistoryEntry>& history);

// Writes history_csv to path atomically (a crash leaves the old file or
// the new one), with mode 0600. The operating system's error text.
Result<void> write_history_csv(const std::string& path, const std::vector<HistoryEntry>& history);

// Where the terminal wallet and `zol wallet history --csv` put the file:
// beside the wallet file, its name with "-history.csv" in place of the
// extension (~/.zol/zol.wallet gives ~/.zol/zol-history.csv).
std::string history_csv_path(std::string_view wallet_path);

}  // namespace zol
