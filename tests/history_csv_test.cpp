// The history's CSV file, read back by Python's csv module: a parser that
// did not come from this code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fileio.h"
#include "history_csv.h"

namespace zol {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every entry shares the same from, to and a txid of 64 'a's, so rows differ only in direction,
// amount, memo, height and time.
HistoryEntry entry(std::string dir, int64_t amount, std::string memo, int64_t height, uint64_t time) {
    HistoryEntry e;
    e.dir = std::move(dir);
    e.amount = amount;
    e.memo = std::move(memo);
    e.height = height;
    e.time = time;
    e.from = "zol1from";
    e.to = "zol1to";
    e.txid = std::string(64, 'a');
    return e;
}

// Each memo tests one CSV hazard: a comma, embedded quotes with CRLF, multibyte UTF-8, a leading
// '=' and an empty value. The pending entry uses height 0 and time 0, which the test expects to
// come out as empty fields.
std::vector<HistoryEntry> sample() {
    std::vector<HistoryEntry> h;
    h.push_back(entry("pending", 150000, "ladder, 1,5 h", 0, 0));
    h.push_back(entry("in", 123456789, "she said \"thanks\"\r\nsee you", 12, 86400));
    h.push_back(entry("out", 1, "Leiter f\xC3\xBCr Anna \xE2\x80\x94 \xE6\x97\xB6\xE9\x97\xB4", 7, 1765618352));
    h.push_back(entry("in", 5, "=HYPERLINK(\"http://x\")", 3, 60));
    h.push_back(entry("in", 5, "", 2, 1));
    return h;
}

// The directory is named after the process id, so test processes running at the same time do not
// share files; each test removes it when done.
fs::path temp_dir() {
    fs::path d = fs::temp_directory_path() / ("zol_csv_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// The rows of a CSV file as Python's csv module reads them.
json python_rows(const fs::path& file) {
    // newline='' hands the CRLF inside a quoted memo to the csv module unchanged, and strict=True
    // makes bad quoting raise, so python exits non-zero.
    const fs::path script = file.string() + ".py";
    std::ofstream(script) << "import csv, json, sys\n"
                             "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                             "    print(json.dumps(list(csv.reader(f, strict=True))))\n";
    const std::string cmd = "python3 '" + script.string() + "' '" + file.string() + "'";
    // A failed popen, a non-zero exit or unparsable output yields a value that is not an array,
    // which the caller reports.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return json();
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) return json();
    // With exceptions turned off, bad output gives a discarded value instead of throwing.
    return json::parse(out, nullptr, false);
}

TEST(HistoryCsv, ReadBackByARealCsvParser) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "history.csv";
    ASSERT_TRUE(write_history_csv(file.string(), sample()));
    const json rows = python_rows(file);
    ASSERT_TRUE(rows.is_array()) << "python3 could not read the file";
    // One header row plus one row per sample entry.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], json::parse(R"(["time","direction","amount","amount_units","memo","from","to","height","txid"])"));
    const std::string txid(64, 'a');
    // Amounts are shown with five decimals and a comma as the decimal mark: 150000 units becomes
    // 1,50000 and 123456789 becomes 1.234,56789, with a dot between thousands.
    EXPECT_EQ(rows[1], json({"", "pending", "1,50000 ZOL", "150000", "ladder, 1,5 h", "zol1from", "zol1to", "", txid}));
    // 86400 seconds after the epoch is 1970-01-02T00:00:00Z.
    EXPECT_EQ(rows[2], json({"1970-01-02T00:00:00Z", "in", "1.234,56789 ZOL", "123456789",
                             "she said \"thanks\"\r\nsee you", "zol1from", "zol1to", "12", txid}));
    EXPECT_EQ(rows[3], json({"2025-12-13T09:32:32Z", "out", "0,00001 ZOL", "1",
                             "Leiter f\xC3\xBCr Anna \xE2\x80\x94 \xE6\x97\xB6\xE9\x97\xB4", "zol1from", "zol1to", "7",
                             txid}));
    // A memo from a stranger never becomes a formula in a spreadsheet.
    EXPECT_EQ(rows[4][4], "'=HYPERLINK(\"http://x\")");
    EXPECT_EQ(rows[5][4], "");
    fs::remove_all(dir);
}

// With no entries the output is just the header, ended by CRLF.
TEST(HistoryCsv, EmptyHistoryIsTheHeaderAlone) {
    EXPECT_EQ(history_csv({}), "time,direction,amount,amount_units,memo,from,to,height,txid\r\n");
}

TEST(HistoryCsv, FileIsPrivateAndReplacedWhole) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "h.csv";
    ::umask(022);
    std::ofstream(file) << "old content that is longer than the new one, much longer, really";
    ::chmod(file.c_str(), 0644);
    // The old file is longer and mode 0644 under umask 022, so this checks that neither the old
    // mode nor leftover old bytes survive.
    ASSERT_TRUE(write_history_csv(file.string(), {}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(file.string()), history_csv({}));
    // Only the file itself is left: no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(HistoryCsv, UnwritablePlaceGivesTheSystemsText) {
    // The error text is the system's message for a missing directory.
    Result<void> r = write_history_csv("/nonexistent-dir/h.csv", sample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "No such file or directory");
}

TEST(HistoryCsv, PathBesideTheWalletFile) {
    // The last extension of the file name is swapped for "-history.csv" in the same directory. A
    // name with only a leading dot keeps it, and a bare name gets "./".
    EXPECT_EQ(history_csv_path("/home/u/.zol/zol.wallet"), "/home/u/.zol/zol-history.csv");
    EXPECT_EQ(history_csv_path("/w/my.wallet.bak"), "/w/my.wallet-history.csv");
    EXPECT_EQ(history_csv_path("/w/.hidden"), "/w/.hidden-history.csv");
    EXPECT_EQ(history_csv_path("plain"), "./plain-history.csv");
}

}  // namespace
}  // namespace zol
