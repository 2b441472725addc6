/*
 * Turns the wallet's history into CSV text and writes it beside the wallet file. history_csv
 * builds the header and one row per entry, passing each text from outside through inert before
 * csv_field quotes it, so any added apostrophe ends up inside the quotes. write_history_csv writes
 * the whole text in one atomic call, and history_csv_path derives the file's name from the wallet
 * path.
 */
#include "history_csv.h"

#include "codec.h"
#include "fileio.h"
#include "text.h"

namespace zol {

namespace {

// A text from outside (a memo, an address someone typed) that a
// spreadsheet must show, never evaluate.
std::string inert(std::string_view text) {
    if (!text.empty()) {
        const char c = text.front();
        // Only the first character counts: the memo "=SUM(A1)" is written as "'=SUM(A1)".
        if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') {
            std::string out(1, '\'');
            out.append(text.data(), text.size());
            return out;
        }
    }
    return std::string(text);
}

}  // namespace

std::string iso_time_text(uint64_t seconds) {
    if (seconds == 0) return {};
    std::string text = time_text(seconds);
    const std::size_t space = text.find(' ');
    // The first space, when there is one, becomes 'T' before the 'Z' is appended.
    if (space != std::string::npos) text[space] = 'T';
    return text + "Z";
}

std::string csv_field(std::string_view text) {
    // A field without a comma, quote, CR or LF is written bare. Otherwise, say he "x" becomes "say
    // he ""x""".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string history_csv(const std::vector<HistoryEntry>& history) {
    std::string out = "time,direction,amount,amount_units,memo,from,to,height,txid\r\n";
    for (const HistoryEntry& e : history) {
        // A pending entry has no block, so its height field is left empty.
        const bool pending = e.dir == "pending";
        const std::string fields[] = {
            iso_time_text(e.time),
            inert(e.dir),
            format_amount(e.amount),
            std::to_string(e.amount),
            inert(e.memo),
            inert(e.from),
            inert(e.to),
            pending ? std::string() : std::to_string(e.height),
            inert(e.txid),
        };
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out.push_back(',');
            out += csv_field(fields[i]);
        }
        out += "\r\n";
    }
    return out;
}

Result<void> write_history_csv(const std::string& path, const std::vector<HistoryEntry>& history) {
    return write_file_atomic(path, history_csv(history), 0600);
}

std::string history_csv_path(std::string_view wallet_path) {
    const std::string dir = parent_dir(std::string(wallet_path));
    std::string_view name = wallet_path;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // A dot at position 0 is kept, so ".wallet" keeps its whole name. For /w/a.b.wallet the result
    // is /w/a.b-history.csv.
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) name = "zol";
    // A root directory already ends in '/', so no second slash is added.
    return (dir == "/" ? std::string("/") : dir + "/") + std::string(name) + "-history.csv";
}

}  // namespace zol
