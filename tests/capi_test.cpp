#include "zol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "fileio.h"
#include "test_util.h"
#include "wallet_env.h"
#include "wallet_session.h"
#include "peer_file.h"
#include "walletdb.h"

using namespace zol;
using nlohmann::json;

namespace {

// Takes ownership of a returned text and frees it.
std::string take(char* p) {
    EXPECT_NE(p, nullptr);
    if (!p) return "{}";
    std::string s(p);
    zol_free(p);
    return s;
}

json doc(char* p) { return json::parse(take(p)); }

class CApi : public zol::test::WalletEnv {
protected:
    void SetUp() override {
        WalletEnv::SetUp();
        ASSERT_EQ(zol_init(), 0);
    }
};

// zol_status as a process's very first call is covered by the C test
// program, whose first call it is.

TEST_F(CApi, ReturnedTextIsCompactJsonWithoutNul) {
    const std::string text = take(zol_status());
    const json v = json::parse(text);
    EXPECT_EQ(text, v.dump()) << "compact form, keys in byte order";
    EXPECT_EQ(v["gate"], "welcome");
    EXPECT_EQ(v["ok"], true);

    // Texts that are not valid UTF-8 inside the session still come out as
    // valid JSON, and a NUL inside a text is escaped.
    with_session([](WalletSession& s) { s.set_flash(std::string("bad \xff byte and \0 nul", 20), false); });
    const std::string odd = take(zol_status());
    EXPECT_EQ(odd.find('\0'), std::string::npos);
    const json w = json::parse(odd);
    EXPECT_EQ(w["flash"], std::string("bad \xEF\xBF\xBD byte and \0 nul", 22));
}

TEST_F(CApi, GotoSelectsExactNamesAndIgnoresEverythingElse) {
    const std::string before = take(zol_status());
    for (const char* name : {static_cast<const char*>(nullptr), "", "Main", "MAIN", "main ", "nowhere",
                             "ma\xffin", "\xff", "import\n"}) {
        EXPECT_EQ(take(zol_goto(name)), before) << (name ? name : "(null)");
    }
    for (const char* name : {"unlock", "import", "setpass", "seed", "main", "welcome"}) {
        EXPECT_EQ(doc(zol_goto(name))["gate"], name);
    }

    // Going to "welcome" reloads the peer slots; other screens leave them.
    put(peer_file_path(wallet_), R"(["10.9.9.9:19191"])");
    EXPECT_EQ(doc(zol_goto("main"))["peers"][0]["addr"], "127.0.0.1:19191");
    const json v = doc(zol_goto("welcome"));
    EXPECT_EQ(v["peers"][0]["addr"], "10.9.9.9:19191");
    EXPECT_EQ(v["peers_n"], 1);
}

TEST_F(CApi, FreeAcceptsNull) { zol_free(nullptr); }

TEST_F(CApi, ProgressWithoutARunningSyncReadsIdle) {
    char* text = zol_progress();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, R"({"phase":"idle","running":false,"start":-1,"synced":-1,"target":-1,"outputs":0,"elapsed_ms":0})");
    zol_free(text);
}

TEST_F(CApi, InitDiscardsTheSessionAndInitWithSetsTheEnvironment) {
    with_session([](WalletSession& s) { s.set_flash("before init", true); });
    ASSERT_EQ(zol_init(), 0);
    EXPECT_TRUE(doc(zol_status())["flash"].is_null());

    const std::string other = dir_ + "/host/w.wallet";
    put(other, "x");
    ASSERT_EQ(zol_init_with(other.c_str(), " 10.2.2.2:19191 , 10.2.2.3 "), 0);
    EXPECT_STREQ(std::getenv("ZOL_WALLET_PATH"), other.c_str());
    EXPECT_STREQ(std::getenv("ZOL_DEFAULT_PEERS"), " 10.2.2.2:19191 , 10.2.2.3 ");
    json v = doc(zol_status());
    EXPECT_EQ(v["gate"], "unlock");
    EXPECT_EQ(v["exists"], true);
    // With no peer list file yet, the host's peers are the slots.
    EXPECT_EQ(v["peers"][0]["addr"], "10.2.2.2:19191");
    EXPECT_EQ(v["peers"][1]["addr"], "10.2.2.3");
    EXPECT_EQ(v["peers_n"], 2);

    // Null and invalid texts leave the variables as they are.
    ASSERT_EQ(zol_init_with(nullptr, "\xff"), 0);
    EXPECT_STREQ(std::getenv("ZOL_WALLET_PATH"), other.c_str());
    EXPECT_STREQ(std::getenv("ZOL_DEFAULT_PEERS"), " 10.2.2.2:19191 , 10.2.2.3 ");
}

TEST_F(CApi, ConcurrentCallersEachGetTheDocumentOfTheirOwnCall) {
    constexpr int kCalls = 300;
    const char* targets[2] = {"import", "setpass"};
    int mismatches[2] = {0, 0};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                char* p = zol_goto(targets[t]);
                const json v = json::parse(p);
                zol_free(p);
                if (v["gate"] != targets[t]) ++mismatches[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
