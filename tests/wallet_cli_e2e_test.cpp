// `zol wallet` end to end: two wallets made and driven only through the
// command, against a real `zol node` child on 127.0.0.1:19191 with a
// private chain file, a work window of a few seconds and one
// acknowledgement per transfer, given by hand. One wallet receives a
// drop, the other asks for a payment with a request, the first pays that
// request, and both histories come out as CSV with the memo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "fileio.h"
#include "net.h"

namespace zol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kNode = "127.0.0.1:19191";

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

std::optional<json> node_status() {
    auto body = http_request(kNode, "GET", "/status", "application/json", {}, 3);
    if (!body) return std::nullopt;
    return json::parse(body->begin(), body->end(), nullptr, false);
}

void post(const char* path, const json& body) {
    const std::string text = body.dump();
    ASSERT_TRUE(http_request(kNode, "POST", path, "application/json", as_bytes(text), 3)) << path;
}

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `zol` with the arguments, standard input from the text, output
// and errors into files of dir (no pipe can fill up and stall it).
CliRun run_zol(const std::string& dir, const std::vector<std::string>& args, const std::string& input) {
    const std::string in = dir + "/cli.in", out = dir + "/cli.out", err = dir + "/cli.err";
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fi = ::open(in.c_str(), O_RDONLY);
        const int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fi < 0 || fo < 0 || fe < 0) ::_exit(126);
        ::dup2(fi, 0);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        // No controlling terminal: a prompt can only fail, never wait.
        ::setsid();
        std::vector<char*> argv{const_cast<char*>(ZOL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ZOL_CLI, argv.data());
        ::_exit(127);
    }
    CliRun r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out).value_or("");
    r.err = read_file(err).value_or("");
    return r;
}

// The rows of a CSV text as Python's csv module reads them.
json csv_rows(const std::string& dir, const std::string& text) {
    const std::string file = dir + "/rows.csv";
    std::ofstream(file, std::ios::binary) << text;
    const std::string cmd = "python3 -c 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                            "newline=\"\", encoding=\"utf-8\"), strict=True))))' '" + file + "' > '" + file + ".json'";
    if (std::system(cmd.c_str()) != 0) return json();
    return json::parse(read_file(file + ".json").value_or(""), nullptr, false);
}

class WalletCliE2E : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zol-cli-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("HOME", dir_.c_str(), 1);
        for (const char* v : {"ZOL_DEFAULT_PEERS", "ZOL_CHAIN_PATH", "ZOL_DB_PATH", "ZOL_WALLET_PATH"}) ::unsetenv(v);
        std::filesystem::create_directories(dir_ + "/node");
        node_ = ::fork();
        ASSERT_GE(node_, 0);
        if (node_ == 0) {
            ::setenv("HOME", (dir_ + "/node").c_str(), 1);
            ::setenv("ZOL_CHAIN_PATH", (dir_ + "/node/zol.chain").c_str(), 1);
            ::setenv("ZOL_CONFIRM_PEERS", "1", 1);
            ::setenv("ZOL_DROP_WINDOW", "3", 1);
            const std::string log = dir_ + "/node/console.txt";
            if (FILE* f = std::freopen(log.c_str(), "a", stdout)) (void)f;
            if (FILE* f = std::freopen(log.c_str(), "a", stderr)) (void)f;
            ::execl(ZOL_CLI, ZOL_CLI, "node", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(wait_for(
            [&] {
                auto s = node_status();
                return s && s->is_object() && s->value("file", "") == dir_ + "/node/zol.chain";
            },
            20s))
            << "node did not come up (port 19191 taken?)";
    }

    void TearDown() override {
        if (node_ > 0) {
            ::kill(node_, SIGTERM);
            int status = 0;
            ::waitpid(node_, &status, 0);
            wait_for([] { return !node_status(); }, 5s);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // `zol wallet <args> --wallet <name's file> --passphrase-fd 0` with the
    // passphrase (and anything after it) on standard input.
    CliRun wallet(const std::string& name, std::vector<std::string> args, const std::string& input) {
        args.insert(args.begin(), "wallet");
        args.insert(args.end(), {"--wallet", dir_ + "/" + name + "/zol.wallet", "--passphrase-fd", "0"});
        return run_zol(dir_, args, input);
    }

    json wallet_json(const std::string& name, std::vector<std::string> args, const std::string& pass) {
        args.push_back("--json");
        const CliRun r = wallet(name, args, pass + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return json::parse(r.out, nullptr, false);
    }

    std::string dir_;
    pid_t node_ = -1;
};

TEST_F(WalletCliE2E, DropRequestPayAndCsvOnBothSides) {
    // Two new wallets, both told to use the test node only.
    const json a = wallet_json("a", {"create"}, "passphrase-a");
    ASSERT_EQ(a["words"].size(), 13u);
    const std::string addr_a = a["address"];
    const json b = wallet_json("b", {"create"}, "passphrase-b");
    const std::string addr_b = b["address"];
    EXPECT_EQ(wallet_json("a", {"peers", "set", kNode}, "passphrase-a"), json({kNode}));
    EXPECT_EQ(wallet_json("b", {"peers", "set", kNode}, "passphrase-b"), json({kNode}));
    EXPECT_EQ(wallet("a", {"address"}, "passphrase-a\n").out, addr_a + "\n");

    // A receives a drop.
    auto before = node_status();
    ASSERT_TRUE(before);
    const int64_t supply = before->value("supply", int64_t{0});
    ASSERT_TRUE(wait_for([] {
        auto s = node_status();
        return s && s->value("pending_total", int64_t{0}) >= 5;
    }, 30s));
    post("/reward", json{{"address", addr_a}});
    int64_t dropped = 0;
    ASSERT_TRUE(wait_for([&] {
        auto s = node_status();
        dropped = s ? s->value("supply", int64_t{0}) - supply : 0;
        return dropped > 0;
    }, 30s));
    post("/reward", json{{"address", ""}});
    ASSERT_TRUE(wait_for([] {
        auto s = node_status();
        return s && s->value("reward_address", "x").empty();
    }, 10s));
    const json balance = wallet_json("a", {"balance"}, "passphrase-a");
    EXPECT_EQ(balance["balance_units"], dropped);
    EXPECT_EQ(balance["balance"], format_amount(dropped));

    // B asks for 0,00003 (a drop pays one unit per second of work) with a memo that needs escaping; the text output has
    // the request on its first line and the QR code below it.
    // The memo has what a CSV file must quote and what a terminal must
    // never receive raw: a line end and an escape sequence.
    const std::string memo = "Leiter f\xC3\xBCr Anna, \"1,5 h\" & Kaffee\n\x1b[2J";
    const CliRun asked = wallet("b", {"request", "--amount", "0,00003", "--memo", memo}, "passphrase-b\n");
    ASSERT_EQ(asked.status, 0) << asked.err;
    const std::string uri = asked.out.substr(0, asked.out.find('\n'));
    EXPECT_EQ(uri, "zol:" + addr_b + "?amount=0.00003&memo=Leiter%20f%C3%BCr%20Anna%2C%20%221%2C5%20h%22%20%26%20Kaffee%0A%1B%5B2J");
    EXPECT_NE(asked.out.find("\xE2\x96\x80"), std::string::npos) << "QR drawn with half blocks";
    EXPECT_EQ(wallet_json("b", {"request", "--amount", "0,00003", "--memo", memo}, "passphrase-b")["uri"], uri);

    // Paying other than the request asks is refused before anything goes out.
    const CliRun wrong = wallet("a", {"send", uri, "2"}, "passphrase-a\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "zol wallet: The request asks for 0,00003 ZOL, not 2,00000 ZOL.\n");
    const CliRun bad_pass = wallet("a", {"send", uri}, "not-the-passphrase\n");
    EXPECT_EQ(bad_pass.status, 1);
    EXPECT_EQ(bad_pass.err, "zol wallet: Wrong passphrase.\n");

    // A pays the request.
    const CliRun paid = wallet("a", {"send", uri}, "passphrase-a\n");
    ASSERT_EQ(paid.status, 0) << paid.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(paid.out, m, std::regex("Submitted ([0-9a-f]{64})\\. Waiting for confirmations\\.\n")))
        << paid.out;
    const std::string txid = m[1];

    // Pending on A's side until the node seals it.
    const json pending = csv_rows(dir_, wallet("a", {"history", "--csv"}, "passphrase-a\n").out);
    ASSERT_EQ(pending.size(), 3u) << pending.dump();
    EXPECT_EQ(pending[1][1], "pending");
    EXPECT_EQ(pending[1][4], memo);
    EXPECT_EQ(pending[1][7], "");

    post("/ack", json{{"txid", txid}, {"node_id", "cli-e2e000000000"}});
    ASSERT_TRUE(wait_for([] {
        auto s = node_status();
        return s && (*s)["mempool"].empty() && s->value("height", 0) == 2;
    }, 30s));

    const CliRun history_a = wallet("a", {"history", "--csv"}, "passphrase-a\n");
    ASSERT_EQ(history_a.status, 0) << history_a.err;
    const json rows_a = csv_rows(dir_, history_a.out);
    ASSERT_EQ(rows_a.size(), 3u) << history_a.out;
    EXPECT_EQ(rows_a[0], json({"time", "direction", "amount", "amount_units", "memo", "from", "to", "height", "txid"}));
    EXPECT_EQ(rows_a[1][1], "out");
    EXPECT_EQ(rows_a[1][2], "0,00003 ZOL");
    EXPECT_EQ(rows_a[1][3], "3");
    EXPECT_EQ(rows_a[1][4], memo);
    EXPECT_EQ(rows_a[1][6], addr_b);
    EXPECT_EQ(rows_a[1][7], "2");
    EXPECT_EQ(rows_a[1][8], txid);
    EXPECT_TRUE(std::regex_match(rows_a[1][0].get<std::string>(), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    EXPECT_EQ(rows_a[2][1], "in");
    EXPECT_EQ(rows_a[2][3], std::to_string(dropped));

    const json rows_b = csv_rows(dir_, wallet("b", {"history", "--csv"}, "passphrase-b\n").out);
    ASSERT_EQ(rows_b.size(), 2u);
    EXPECT_EQ(rows_b[1][1], "in");
    EXPECT_EQ(rows_b[1][3], "3");
    EXPECT_EQ(rows_b[1][4], memo);
    EXPECT_EQ(rows_b[1][5], addr_a);
    EXPECT_EQ(rows_b[1][8], txid);
    EXPECT_EQ(wallet_json("b", {"balance"}, "passphrase-b")["balance_units"], 3);

    // The plain history shows the memo on its line, its control characters
    // as spaces.
    const CliRun text_b = wallet("b", {"history"}, "passphrase-b\n");
    ASSERT_EQ(text_b.status, 0) << text_b.err;
    EXPECT_EQ(text_b.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text_b.out.find("  in       0,00003 ZOL  h2  Leiter f\xC3\xBCr Anna, \"1,5 h\" & Kaffee  [2J  from " + addr_a +
                              "  " + txid + "\n"),
              std::string::npos)
        << text_b.out;

    // Without a passphrase descriptor and without a terminal there is no
    // way to ask: an error, never a hang.
    const CliRun no_tty = run_zol(dir_, {"wallet", "balance", "--wallet", dir_ + "/b/zol.wallet"}, "");
    EXPECT_EQ(no_tty.status, 1);
    EXPECT_EQ(no_tty.err, "zol wallet: No terminal to ask for the passphrase on; pass --passphrase-fd N.\n");
}

}  // namespace
}  // namespace zol
