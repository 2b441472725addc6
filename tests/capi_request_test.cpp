// Payment requests and the history file through the C interface: the
// request of the open wallet's address, reading request texts, a request's
// QR code scanned back, and the history export's reports.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <future>
#include <thread>

#include "fileio.h"
#include "test_util.h"
#include "wallet_env.h"
#include "wallet_session.h"
#include "walletdb.h"
#include "zol.h"

using namespace zol;
using nlohmann::json;

namespace {

// Parses a returned text and frees it exactly once; a null reply fails the test and parses as an
// empty object.
json take(char* p) {
    EXPECT_NE(p, nullptr);
    json j = json::parse(p ? p : "{}");
    zol_free(p);
    return j;
}

class CApiRequest : public zol::test::WalletEnv {
protected:
    // Every test starts from a fresh session, discarded by zol_init after the environment is set
    // up.
    void SetUp() override {
        WalletEnv::SetUp();
        ASSERT_EQ(zol_init(), 0);
    }

    // Opens a wallet in the session without a file or a node.
    std::string open_wallet() {
        // Static, so the wallet document is built once and shared by every test in the process.
        static const json doc = new_wallet_document("capi request test phrase");
        std::string recv;
        // The wallet is installed and its receive address read under the session lock.
        with_session([&recv](WalletSession& s) {
            s.install(make_open_wallet(s.wallet_path, doc, Words{SecretString("w")}, SecretString("passphrase")));
            recv = s.receive_address();
        });
        return recv;
    }
};

TEST_F(CApiRequest, RequestOfTheCurrentAddressReadsBack) {
    // Without an open wallet the reply is an error with ok false.
    EXPECT_EQ(take(zol_request_uri("1", "")), json({{"error", "Open a wallet first."}, {"ok", false}}));

    const std::string recv = open_wallet();
    // A receive address has 59 characters.
    ASSERT_EQ(recv.size(), 59u);
    // The amount takes a decimal comma and the memo is trimmed; in the URI the amount is written
    // with a dot and the memo is percent-encoded (space as %20, ü as %C3%BC, & as %26). 1,5 gives
    // 150000 units, shown with five decimals.
    const json r = take(zol_request_uri("1,5", "  Leiter f\xC3\xBCr Anna & Co. "));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["uri"], "zol:" + recv + "?amount=1.5&memo=Leiter%20f%C3%BCr%20Anna%20%26%20Co.");
    EXPECT_EQ(r["addr"], recv);
    EXPECT_EQ(r["amount"], "1,50000 ZOL");
    EXPECT_EQ(r["units"], 150000);
    EXPECT_EQ(r["memo"], "Leiter f\xC3\xBCr Anna & Co.");

    const std::string uri = r["uri"];
    // Parsing the URI back gives the very same reply.
    EXPECT_EQ(take(zol_parse_request(uri.c_str())), r);

    // Without amount and memo the request is the address behind the scheme.
    const json bare = take(zol_request_uri(nullptr, ""));
    EXPECT_EQ(bare["uri"], "zol:" + recv);
    EXPECT_EQ(bare["amount"], "");
    EXPECT_EQ(bare["units"], 0);

    // A word is not an amount, and a memo of 281 bytes is refused as too long.
    EXPECT_EQ(take(zol_request_uri("zero", ""))["error"], "Amount not understood.");
    EXPECT_EQ(take(zol_request_uri("", std::string(281, 'm').c_str()))["error"], "Memo too long.");
}

TEST_F(CApiRequest, MakeRequestNeedsNoSession) {
    const std::string recv = open_wallet();
    // The same reply as for the current address, from the address alone.
    const json mine = take(zol_request_uri("1,5", "tea"));
    // An upper-case address is accepted and the memo " tea " is trimmed, so the reply equals the
    // one for the open wallet's own address.
    std::string upper = recv;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(take(zol_make_request(upper.c_str(), "1,5", " tea ")), mine);
    EXPECT_EQ(take(zol_make_request("zol1nope", "1", ""))["error"], "Invalid ZOL address.");
    EXPECT_EQ(take(zol_make_request(nullptr, "1", ""))["error"], "Invalid ZOL address.");
    // An explicit zero amount is refused, while an empty amount means no amount.
    EXPECT_EQ(take(zol_make_request(recv.c_str(), "0", ""))["error"], "Amount not understood.");

    // It takes no lock: it answers while another thread holds the session.
    std::promise<void> holding, release;
    std::thread holder([&] {
        with_session([&](WalletSession&) {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    EXPECT_EQ(take(zol_make_request(recv.c_str(), "", ""))["uri"], "zol:" + recv);
    release.set_value();
    holder.join();
}

TEST_F(CApiRequest, ParseAnswersEveryTextWithAReply) {
    EXPECT_EQ(take(zol_parse_request(nullptr))["error"], "Invalid ZOL address.");
    // Invalid UTF-8 still gets an error reply rather than a null text.
    EXPECT_EQ(take(zol_parse_request("\xff"))["error"], "Invalid ZOL address.");
    const std::string recv = open_wallet();
    // Inside request text the amount must use a dot; the comma form accepted by zol_request_uri is
    // refused here.
    EXPECT_EQ(take(zol_parse_request(("zol:" + recv + "?amount=1,5").c_str()))["error"],
              "Request amount not understood.");
    // A bare address without the scheme is read too, and its reply carries the URI with the scheme
    // added.
    const json bare = take(zol_parse_request(recv.c_str()));
    EXPECT_EQ(bare["ok"], true);
    EXPECT_EQ(bare["uri"], "zol:" + recv);
}

TEST_F(CApiRequest, RequestQrScansBackWithItsFields) {
    open_wallet();
    // 0,00001 ZOL is one unit, the smallest amount; the memo ends in a four-byte UTF-8 character.
    const json r = take(zol_request_uri("0,00001", "tea \xF0\x9F\xAB\x96"));
    const std::string uri = r["uri"];
    const json matrix = take(qr_encode_text(uri.c_str()));
    const int n = matrix["n"];
    const std::string bits = matrix["bits"];
    const int scale = 4, quiet = 4, side = (n + 2 * quiet) * scale;
    std::vector<unsigned char> px(std::size_t(side) * side, 255);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int my = y / scale - quiet, mx = x / scale - quiet;
            if (my >= 0 && my < n && mx >= 0 && mx < n && bits[std::size_t(my) * n + mx] == '1') {
                px[std::size_t(y) * side + x] = 0;
            }
        }
    }
    const json scan = take(qr_decode_gray(side, side, px.data(), side * side));
    // Scanning the request QR yields the parsed request fields, not the raw URI text.
    EXPECT_EQ(scan, json({{"addr", r["addr"]}, {"amount", "0,00001 ZOL"}, {"memo", "tea \xF0\x9F\xAB\x96"},
                          {"ok", true}, {"units", 1}}));
}

TEST_F(CApiRequest, ExportReportsEveryOutcome) {
    // The parent directory does not exist yet.
    const std::string file = dir_ + "/out/history.csv";
    // The wallet check comes first, then the check for a synced history.
    EXPECT_EQ(take(zol_export_history(file.c_str()))["flash"], "Open a wallet first.");
    open_wallet();
    EXPECT_EQ(take(zol_export_history(file.c_str()))["flash"], "Sync with a node first.");

    // A fake sync view with one incoming entry; time 86400 is one day after the epoch, written as
    // 1970-01-02T00:00:00Z in the file.
    with_session([](WalletSession& s) {
        SyncView v;
        HistoryEntry e;
        e.dir = "in";
        e.amount = 150000;
        e.memo = "ladder, thanks";
        e.height = 4;
        e.time = 86400;
        v.history.push_back(e);
        s.sync_view = v;
    });
    EXPECT_EQ(take(zol_export_history(""))["flash"], "Choose a file first.");
    const json missing_dir = take(zol_export_history(file.c_str()));
    // A missing directory reports the system's error text with flash_ok false.
    EXPECT_EQ(missing_dir["flash"], "No such file or directory");
    EXPECT_EQ(missing_dir["flash_ok"], false);

    std::filesystem::create_directories(dir_ + "/out");
    const json done = take(zol_export_history(file.c_str()));
    EXPECT_EQ(done["flash"], "History saved to " + file + ".");
    EXPECT_EQ(done["flash_ok"], true);
    // The file is created readable and writable by its owner only.
    EXPECT_EQ(mode_of(file), 0600u);
    const std::optional<std::string> text = read_file(file);
    ASSERT_TRUE(text);
    // The CSV row holds the time, direction, formatted amount, raw units and memo; the amount and
    // memo are quoted because they contain commas.
    EXPECT_NE(text->find("1970-01-02T00:00:00Z,in,\"1,50000 ZOL\",150000,\"ladder, thanks\""), std::string::npos);
}

}  // namespace
