// The wallet end to end: the C interface of the core library driving its
// session against a real `zol node` process on 127.0.0.1:19191, with a
// private chain file, a work window of a few seconds (so drops pay within
// seconds) and one acknowledgement per transfer, which the test gives by
// hand so that the pending state can be looked at before sealing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "codec.h"
#include "crypto.h"
#include "keys.h"
#include "light.h"
#include "notes.h"
#include "walletdb.h"
#include "net.h"
#include "seed.h"
#include "zol.h"

namespace zol {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A fixed port; NodeProcess::start tells this test's node from any other process on it by the
// chain file it reports.
constexpr const char* kNode = "127.0.0.1:19191";

// Takes ownership of a document returned by the C interface, parses it and releases it with
// zol_free. A null result fails the check and parses "{}", so later field lookups give null
// instead of crashing.
json take(char* doc) {
    EXPECT_NE(doc, nullptr);
    json v = json::parse(doc ? doc : "{}");
    zol_free(doc);
    return v;
}

// Polls every 100 ms and makes one last check after the limit, so a condition met right at the
// deadline still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Gives nullopt both when nothing answers and when the body is not JSON, so a false result means
// either "not up yet" or "gone".
std::optional<json> node_status() {
    auto body = http_request(kNode, "GET", "/status", "application/json", {}, 3);
    if (!body) return std::nullopt;
    try {
        return json::parse(body->begin(), body->end());
    } catch (...) {
        return std::nullopt;
    }
}

// An ASSERT inside a void helper returns only from the helper, so a failed post shows up as a
// failure but the test goes on.
void post(const char* path, const json& body) {
    const std::string text = body.dump();
    ASSERT_TRUE(http_request(kNode, "POST", path, "application/json", as_bytes(text), 3)) << path;
}

// Turns a displayed amount back into integer units; text that cannot be parsed fails the check and
// gives -1.
int64_t units(const json& text) {
    auto u = parse_amount(text.get<std::string>());
    EXPECT_TRUE(u) << text;
    return u.value_or(-1);
}

std::string amount_text(int64_t u) { return format_amount(u); }

// One `zol node` child with its own chain file.
class NodeProcess {
public:
    explicit NodeProcess(std::string dir) : dir_(std::move(dir)) {}
    ~NodeProcess() { stop(); }

    // The environment is changed only in the child: its own HOME and chain file, one
    // acknowledgement needed to seal, and a three-second work window. Its console output is
    // appended to console.txt.
    void start() {
        const std::string chain = dir_ + "/node/zol.chain";
        std::filesystem::create_directories(dir_ + "/node");
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("HOME", (dir_ + "/node").c_str(), 1);
            ::setenv("ZOL_CHAIN_PATH", chain.c_str(), 1);
            ::setenv("ZOL_CONFIRM_PEERS", "1", 1);
            ::setenv("ZOL_DROP_WINDOW", "3", 1);
            const std::string log = dir_ + "/node/console.txt";
            if (FILE* f = std::freopen(log.c_str(), "a", stdout)) (void)f;
            if (FILE* f = std::freopen(log.c_str(), "a", stderr)) (void)f;
            ::execl(ZOL_CLI, ZOL_CLI, "node", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ours, not some other node that holds the port.
        ASSERT_TRUE(wait_for(
            [&] {
                auto s = node_status();
                // Only a reply that names this test's chain file counts as up.
                return s && s->value("file", "") == chain;
            },
            20s))
            << "node did not come up (port 19191 taken?)";
    }

    // Does nothing when no child is running, so the destructor can call it after an explicit stop.
    // After reaping it waits up to 5 s for the port to stop answering, so a following start cannot
    // mistake the old process for the new one.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        wait_for([] { return !node_status(); }, 5s);
    }

    // Forgets the chain: the next start makes a new one.
    void wipe_chain() {
        // Removing both files makes the next start begin a new chain; std::filesystem::remove
        // returns false for a missing file rather than throwing.
        std::filesystem::remove(dir_ + "/node/zol.chain");
        std::filesystem::remove(dir_ + "/node/zol.node");
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

// The node is created but not started, so each test decides whether and when a node is reachable.
class WalletE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // crypto_init runs before any key or box operation in the tests.
        crypto_init();
        std::string tmpl = (std::filesystem::temp_directory_path() / "zol-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        ::setenv("HOME", dir_.c_str(), 1);
        ::unsetenv("ZOL_DEFAULT_PEERS");
        ::unsetenv("ZOL_CHAIN_PATH");
        ::unsetenv("ZOL_DB_PATH");
        node_ = std::make_unique<NodeProcess>(dir_);
    }
    void TearDown() override {
        // Stops the node before its directory is deleted.
        node_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Only a path; no directory is created here.
    std::string wallet(const char* name) { return dir_ + "/" + name + "/zol.wallet"; }

    // Switches the process's session to the wallet file (nothing open).
    void use_wallet(const char* name) { ASSERT_EQ(zol_init_with(wallet(name).c_str(), ""), 0); }

    // A new wallet through the first-run screens.
    json create_wallet(const char* name, const char* pass) {
        // Points the session at the named file and walks the first-run gates from setpass to seed,
        // which must show a 13-word seed.
        use_wallet(name);
        json v = take(zol_new_wallet());
        EXPECT_EQ(v["gate"], "setpass");
        v = take(zol_set_passphrase(pass, pass));
        EXPECT_EQ(v["gate"], "seed");
        EXPECT_EQ(v["seed"].size(), 13u);
        return v;
    }

    // Sets the reward address, waits for one drop of at least `least`
    // units to it, and clears the address again before the next window
    // can pay a second one. Returns the units paid.
    int64_t drop_to(const std::string& address, int64_t least) {
        // The supply is recorded first so the drop's size can be measured as the rise in supply.
        // The reward address is set only once pending_total reaches `least`: with least 5 and a
        // supply of 0 that rises to 7, it returns 7.
        auto before = node_status();
        EXPECT_TRUE(before);
        const int64_t supply = before ? before->value("supply", int64_t{0}) : 0;
        EXPECT_TRUE(wait_for([&] {
            auto s = node_status();
            return s && s->value("pending_total", int64_t{0}) >= least;
        }, 30s));
        post("/reward", json{{"address", address}});
        int64_t paid = 0;
        EXPECT_TRUE(wait_for([&] {
            auto s = node_status();
            paid = s ? s->value("supply", int64_t{0}) - supply : 0;
            return paid > 0;
        }, 30s));
        // Cleared right away so a later window cannot pay again, which would break the exact
        // balance checks after it.
        post("/reward", json{{"address", ""}});
        EXPECT_TRUE(wait_for([] {
            auto s = node_status();
            return s && s->value("reward_address", "x").empty();
        }, 10s));
        return paid;
    }

    std::string dir_;
    std::unique_ptr<NodeProcess> node_;
};

TEST_F(WalletE2E, PaymentFromDropToSealedTransfer) {
    // Without any node: a new wallet is stored and opened all the same.
    json a = create_wallet("a", "passphrase-a");
    // Without a node the wallet is still stored and opened; only the message reports that no node
    // is reachable.
    EXPECT_EQ(a["flash"], "No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_EQ(a["flash_ok"], false);
    EXPECT_EQ(a["exists"], true);
    const std::string addr_a = a["recv"];
    // An unparsable amount is rejected before the sync requirement is checked, while a valid "1"
    // gets as far as "Sync with a node first."
    a = take(zol_send(addr_a.c_str(), "abc", ""));
    EXPECT_EQ(a["flash"], "Amount not understood.");
    a = take(zol_send(addr_a.c_str(), "1", ""));
    EXPECT_EQ(a["flash"], "Sync with a node first.");
    a = take(zol_seed_done());
    EXPECT_EQ(a["gate"], "main");
    EXPECT_EQ(a["seed"], nullptr);

    node_->start();
    a = take(zol_sync(0));
    EXPECT_EQ(a["flash"], "Synced to height 0.");
    EXPECT_EQ(a["node"], kNode);
    EXPECT_EQ(a["height"], 0);

    // Wallet A receives a drop.
    const int64_t dropped = drop_to(addr_a, 5);
    ASSERT_GE(dropped, 5);
    a = take(zol_sync(0));
    EXPECT_EQ(a["flash"], "Synced to height 1.");
    EXPECT_EQ(units(a["balance"]), dropped);
    ASSERT_EQ(a["history"].size(), 1u);
    EXPECT_EQ(a["history"][0]["dir"], "in");
    EXPECT_EQ(a["history"][0]["memo"], "node-work");
    EXPECT_EQ(a["history"][0]["from"], "work");
    EXPECT_EQ(a["history"][0]["to"], addr_a);

    // Creating B also switches the session to B's file, so A has to be opened again before it can
    // send.
    const std::string addr_b = create_wallet("b", "passphrase-b")["recv"];
    take(zol_seed_done());

    // Opening A again, and a background sync that finds nothing new.
    use_wallet("a");
    // argon2id_runs counts key-stretching runs: an unlock that syncs may use up to 3 and a quiet
    // sync none.
    uint64_t runs = argon2id_runs();
    a = take(zol_unlock("passphrase-a"));
    const uint64_t unlock_runs = argon2id_runs() - runs;
    EXPECT_EQ(a["flash"], "Wallet opened.");
    EXPECT_EQ(a["gate"], "main");
    EXPECT_EQ(units(a["balance"]), dropped);
    EXPECT_LE(unlock_runs, 3u);
    runs = argon2id_runs();
    a = take(zol_sync_quiet(0));
    const uint64_t quiet_runs = argon2id_runs() - runs;
    EXPECT_EQ(quiet_runs, 0u);
    // A quiet sync keeps the message that was already on screen.
    EXPECT_EQ(a["flash"], "Wallet opened.") << "quiet";

    a = take(zol_send(addr_b.c_str(), amount_text(dropped + 1).c_str(), ""));
    EXPECT_EQ(a["flash"], "Insufficient balance.");
    a = take(zol_send("zol1notanaddress", "0,00001", ""));
    EXPECT_EQ(a["flash"], "Invalid ZOL address.");
    a = take(zol_send(addr_b.c_str(), "0", ""));
    EXPECT_EQ(a["flash"], "Amount must be positive.");

    // A sends to B; the change comes back as a note.
    const int64_t amount = dropped - 1;
    runs = argon2id_runs();
    // Spaces around the address and the memo are trimmed, as the expected "to" and "memo" fields
    // show.
    a = take(zol_send((" " + addr_b + " ").c_str(), amount_text(amount).c_str(), " soup money "));
    const uint64_t send_runs = argon2id_runs() - runs;
    EXPECT_LE(send_runs, 4u);
    EXPECT_TRUE(std::regex_match(a["flash"].get<std::string>(),
                                 std::regex("Submitted [0-9a-f]{10}\\. Waiting for confirmations\\.")))
        << a["flash"];
    EXPECT_EQ(a["flash_ok"], true);
    // While the transfer is pending the whole spent note is reserved and nothing is spendable.
    EXPECT_EQ(a["balance"], amount_text(0));
    EXPECT_EQ(a["reserved"], amount_text(dropped));
    ASSERT_EQ(a["history"].size(), 2u);
    const json pending = a["history"][0];
    EXPECT_EQ(pending["dir"], "pending");
    EXPECT_EQ(pending["acks"], 0);
    EXPECT_EQ(pending["need"], 1);
    EXPECT_EQ(pending["amount"], amount_text(amount));
    EXPECT_EQ(pending["memo"], "soup money");
    EXPECT_EQ(pending["to"], addr_b);
    // A pending entry has no time yet, only an em dash.
    EXPECT_EQ(pending["time"], "\xE2\x80\x94");
    const std::string txid = pending["txid"];
    // "Submitted " is 10 characters, so characters 10 to 19 of the message are the first ten hex
    // digits of the txid.
    EXPECT_EQ(a["flash"].get<std::string>().substr(10, 10), txid.substr(0, 10));

    // One acknowledgement and the node seals it.
    post("/ack", json{{"txid", txid}, {"node_id", "seed-e2e000000000"}});
    // Height 2: block 1 holds the drop and block 2 this transfer.
    ASSERT_TRUE(wait_for([] {
        auto s = node_status();
        return s && (*s)["mempool"].empty() && s->value("height", 0) == 2;
    }, 30s));
    a = take(zol_sync(0));
    EXPECT_EQ(a["flash"], "Synced to height 2.");
    EXPECT_EQ(a["balance"], amount_text(1));
    EXPECT_EQ(a["reserved"], "");
    ASSERT_EQ(a["history"].size(), 2u);
    EXPECT_EQ(a["history"][0]["dir"], "out");
    EXPECT_EQ(a["history"][0]["amount"], amount_text(amount));
    EXPECT_EQ(a["history"][0]["memo"], "soup money");
    EXPECT_EQ(a["history"][0]["to"], addr_b);
    EXPECT_EQ(a["history"][0]["txid"], txid);
    EXPECT_EQ(a["history"][0]["height"], 2);

    // B sees it coming from A's address.
    use_wallet("b");
    json b = take(zol_unlock("passphrase-b"));
    EXPECT_EQ(b["flash"], "Wallet opened.");
    EXPECT_EQ(units(b["balance"]), amount);
    ASSERT_EQ(b["history"].size(), 1u);
    EXPECT_EQ(b["history"][0]["dir"], "in");
    EXPECT_EQ(b["history"][0]["memo"], "soup money");
    EXPECT_EQ(b["history"][0]["from"], addr_a);
    EXPECT_EQ(b["history"][0]["to"], addr_b);
    // B's stored sync height is shown right after unlock.
    EXPECT_EQ(b["synced"], 2);

    // Lock forgets all of it but the message and the node slots.
    b = take(zol_set_peers(R"(["127.0.0.1:19191","127.0.0.1:1","  "])", 0));
    EXPECT_EQ(b["peers"][0]["status"], "online");
    EXPECT_EQ(b["peers"][0]["height"], 2);
    EXPECT_EQ(b["peers"][1]["status"], "offline");
    EXPECT_EQ(b["peers"][2]["status"], "empty");
    EXPECT_EQ(b["peers"][2]["addr"], "  ");
    EXPECT_EQ(b["peers_n"], 2);
    EXPECT_EQ(b["peers_up"], 1);
    // Locking clears balance, history, addresses, receive address and sync state, but keeps the
    // flash message and the peer slots with their status.
    b = take(zol_lock());
    EXPECT_EQ(b["gate"], "unlock");
    EXPECT_EQ(b["flash"], "Wallet opened.");
    EXPECT_EQ(b["balance"], amount_text(0));
    EXPECT_EQ(b["history"], json::array());
    EXPECT_EQ(b["addresses"], json::array());
    EXPECT_EQ(b["recv"], "");
    EXPECT_EQ(b["synced"], -1);
    EXPECT_EQ(b["node"], "no node");
    EXPECT_EQ(b["peers"][0]["status"], "online");
    EXPECT_EQ(b["peers"][1]["addr"], "127.0.0.1:1");

    // Prints the three counts for reading in the test log; nothing here checks them.
    std::printf("argon2id runs: unlock with sync %llu, quiet sync %llu, send with both syncs %llu\n",
                static_cast<unsigned long long>(unlock_runs), static_cast<unsigned long long>(quiet_runs),
                static_cast<unsigned long long>(send_runs));
}

TEST_F(WalletE2E, ImportRestoresAndReplacedChainIsRescanned) {
    node_->start();
    json a = create_wallet("a", "passphrase-a");
    EXPECT_EQ(a["flash"], "Synced to height 0.");
    const std::string addr = a["recv"];
    std::string phrase;
    // Joined with double spaces and later uppercased and given a leading newline, so import has to
    // accept extra whitespace and upper case.
    for (const json& w : a["seed"]) phrase += w.get<std::string>() + "  ";
    const int64_t paid = drop_to(addr, 2);
    a = take(zol_sync(0));
    EXPECT_EQ(units(a["balance"]), paid);

    // The same phrase typed into another wallet file finds the same coins.
    use_wallet("restored");
    json r = take(zol_goto("import"));
    EXPECT_EQ(r["gate"], "import");
    r = take(zol_import("these are not thirteen latin words"));
    EXPECT_EQ(r["flash"], "Invalid seed \xE2\x80\x94 13 Latin words.");
    EXPECT_EQ(r["gate"], "import");
    for (char& c : phrase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r = take(zol_import(("\n" + phrase).c_str()));
    EXPECT_EQ(r["flash"], "Passphrase to store the file.");
    EXPECT_EQ(r["gate"], "setpass");
    r = take(zol_set_passphrase("short", "short"));
    EXPECT_EQ(r["flash"], "At least 8 characters.");
    r = take(zol_set_passphrase("restored-pass", "restored-pass!"));
    EXPECT_EQ(r["flash"], "Passphrases do not match.");
    r = take(zol_set_passphrase("restored-pass", "restored-pass"));
    EXPECT_EQ(r["gate"], "seed");
    // The restored file has the same seed and receive address and already shows the drop by the
    // time the seed screen appears.
    EXPECT_EQ(r["seed"], a["seed"]);
    EXPECT_EQ(r["recv"], addr);
    EXPECT_EQ(units(r["balance"]), paid);
    EXPECT_EQ(r["history"][0]["memo"], "node-work");
    r = take(zol_show_seed(1));
    EXPECT_EQ(r["seed"], a["seed"]);
    r = take(zol_seed_done());
    EXPECT_EQ(r["gate"], "main");
    EXPECT_EQ(r["show_seed"], false);
    EXPECT_EQ(r["seed"], nullptr);

    // The node starts over on a new chain: the wallet forgets what it knew.
    node_->stop();
    node_->wipe_chain();
    node_->start();
    r = take(zol_sync(0));
    EXPECT_EQ(r["flash"], "Synced to height 0.");
    EXPECT_EQ(r["balance"], amount_text(0));
    EXPECT_EQ(r["history"], json::array());
    // And a full sync from scratch agrees.
    r = take(zol_sync(1));
    EXPECT_EQ(r["flash"], "Synced to height 0.");
    EXPECT_EQ(r["synced"], 0);
}

TEST_F(WalletE2E, KeyRangeGrowsWhenANoteArrivesAtIndex22) {
    node_->start();
    json a = create_wallet("a", "passphrase-a");
    take(zol_seed_done());
    std::string phrase;
    for (const json& w : a["seed"]) phrase += (phrase.empty() ? "" : " ") + w.get<std::string>();
    // Rebuilds the master seed from the words so the test can derive addresses the wallet has not
    // shown yet.
    const MasterSeed master = master_seed(phrase);
    a = take(zol_rotate());
    EXPECT_EQ(a["flash"], "Receive address #1.");
    a = take(zol_rotate());
    EXPECT_EQ(a["flash"], "Receive address #2.");
    a = take(zol_activate(0));
    EXPECT_EQ(a["flash"], "Receive address #0 is current.");
    // Only indices 0, 1 and 2 exist after two rotations, so 9 is refused.
    a = take(zol_activate(9));
    EXPECT_EQ(a["flash"], "Address not in this wallet.");

    // "next_index" 3: keys up to 22 are tried, so a note there is found.
    const int64_t first = drop_to(derive_keys(master, 22).address, 2);
    a = take(zol_sync(0));
    EXPECT_EQ(units(a["balance"]), first);
    ASSERT_EQ(a["addresses"].size(), 4u);
    // The found key is listed as a fourth address, and index 0 stays current.
    EXPECT_EQ(a["addresses"][3]["index"], 22);
    EXPECT_EQ(a["addresses"][3]["address"], derive_keys(master, 22).address);
    EXPECT_EQ(a["addresses"][0]["current"], true);

    // From now on keys up to 42 are tried, also after reopening.
    const int64_t second = drop_to(derive_keys(master, 42).address, 2);
    use_wallet("a");
    a = take(zol_unlock("passphrase-a"));
    EXPECT_EQ(units(a["balance"]), first + second);
    ASSERT_EQ(a["addresses"].size(), 5u);
    EXPECT_EQ(a["addresses"][4]["index"], 42);
}

// An output sealed to view_pk whose plaintext lies: any amount, and with
// foreign_key an auth_sk that is not the output's key.
TxOutput lying_output(const PublicKey& view_pk, int64_t amount, bool foreign_key) {
    const BoxKeyPair eph = box_keypair();
    auto shared = shared_secret(eph.sk, view_pk);
    EXPECT_TRUE(shared);
    const SignKeyPair auth = sign_keypair(), other = sign_keypair();
    const json plain{{"amount", amount},
                     {"auth_sk", hex_encode((foreign_key ? other.sk : auth.sk).span())},
                     {"from", "zol1mallory"},
                     {"memo", "free money"},
                     {"v", 1}};
    const std::string text = plain.dump();
    const Nonce24 nonce = random_array<24>();
    const std::string_view ad = "zol-out-v1";
    const Bytes sealed = aead_seal(as_bytes(text), as_bytes(ad), nonce, *shared);
    TxOutput out;
    out.stealth_tag = make_stealth_tag(*shared);
    out.eph_pub = eph.pk;
    out.auth_pk = auth.pk;
    out.ciphertext.assign(nonce.begin(), nonce.end());
    out.ciphertext.insert(out.ciphertext.end(), sealed.begin(), sealed.end());
    return out;
}

// Waits until the node has sealed everything and is past `height`.
void wait_sealed(int64_t height) {
    // Waits until the mempool is empty and the height has moved past the given one.
    ASSERT_TRUE(wait_for([&] {
        auto s = node_status();
        return s && (*s)["mempool"].empty() && s->value("height", int64_t{0}) > height;
    }, 30s));
}

TEST_F(WalletE2E, PoisonedOutputsLeaveTheBalanceAloneAndSendsStillSeal) {
    node_->start();
    json v = create_wallet("victim", "passphrase-v");
    take(zol_seed_done());
    const std::string addr_v = v["recv"];
    const int64_t paid = drop_to(addr_v, 5);
    v = take(zol_sync(0));
    ASSERT_EQ(units(v["balance"]), paid);

    // Mallory's own wallet, with a drop of her own to spend.
    json mallory = new_wallet_document("mallory poisons outputs");
    reset_sync(mallory);
    const MasterSeed mm = master_seed(mallory["mnemonic"].get<std::string>());
    const WalletKeys mk = derive_keys(mm, 0);
    drop_to(mk.address, 2);
    auto synced = sync_document({kNode}, mallory, &mm);
    ASSERT_TRUE(synced) << synced.error_text();
    ASSERT_FALSE(synced->view.spendable.empty());
    const Note& note = synced->view.spendable[0];

    // A properly signed transfer of her note: all its value back to her,
    // and three outputs to the victim that lie about their amounts.
    auto victim_pk = parse_address(addr_v);
    ASSERT_TRUE(victim_pk);
    Transaction tx;
    tx.type = TX_TRANSFER;
    tx.timestamp = 1700000000;
    tx.outputs = {lying_output(*victim_pk, INT64_MAX, true), lying_output(*victim_pk, -499997, false),
                  lying_output(*victim_pk, 0, false)};
    auto change = make_output(mk.address, mk.view_pk, note.amount, "mine");
    ASSERT_TRUE(change);
    tx.outputs.push_back(*change);
    TxInput in;
    in.note_id = *hex32_parse(note.note_id);
    // The nullifier comes from the note id and the note's auth public key.
    in.nullifier = compute_nullifier(in.note_id, *hex32_parse(note.auth_pk));
    tx.inputs.push_back(in);
    // Signed last, over the body of the finished transaction with all its outputs and its input in
    // place.
    tx.inputs[0].signature = sign_spend(encode_tx_body(tx), in.note_id, note.auth_sk);
    // Height before submitting, for wait_sealed to wait past.
    const int64_t height = node_status()->value("height", int64_t{0});
    auto reply = http_request(kNode, "POST", "/tx", "application/octet-stream", encode_tx(tx), 5);
    ASSERT_TRUE(reply);
    ASSERT_NE(std::string(reply->begin(), reply->end()).find("\"ok\":true"), std::string::npos);
    post("/ack", json{{"txid", hex_encode(txid(tx))}, {"node_id", "seed-e2e000000000"}});
    wait_sealed(height);

    v = take(zol_sync(0));
    // After sealing, the balance and history must show only the earlier drop.
    EXPECT_EQ(units(v["balance"]), paid) << "no lying output counts";
    ASSERT_EQ(v["history"].size(), 1u) << "nor shows";
    EXPECT_EQ(v["history"][0]["memo"], "node-work");

    // A small payment is still built from the real note and sealed.
    v = take(zol_send(mk.address.c_str(), "0,00001", "small"));
    EXPECT_TRUE(std::regex_match(v["flash"].get<std::string>(),
                                 std::regex("Submitted [0-9a-f]{10}\\. Waiting for confirmations\\.")))
        << v["flash"];
    ASSERT_EQ(v["history"][0]["dir"], "pending");
    const int64_t before_seal = node_status()->value("height", int64_t{0});
    post("/ack", json{{"txid", v["history"][0]["txid"]}, {"node_id", "seed-e2e000000000"}});
    wait_sealed(before_seal);
    v = take(zol_sync(0));
    EXPECT_EQ(units(v["balance"]), paid - 1);
    EXPECT_EQ(v["history"][0]["dir"], "out");
    EXPECT_EQ(v["history"][0]["memo"], "small");
}

// The node is never started, so every peer stays offline. The expected "1 peers saved." for two
// identical addresses and for an empty list, with one blank slot left, are the behaviours checked
// here.
TEST_F(WalletE2E, NoNodeReachable) {
    json a = create_wallet("a", "passphrase-a");
    a = take(zol_sync(0));
    EXPECT_EQ(a["flash"], "No node reachable. Start `zol node` or set [P] Peers.");
    EXPECT_EQ(a["node"], "no node");
    a = take(zol_set_peers(R"(["127.0.0.1:19191","127.0.0.1:19191"])", 1));
    EXPECT_EQ(a["flash"], "1 peers saved.");
    EXPECT_EQ(a["peers"][0]["status"], "offline");
    EXPECT_EQ(a["peers"][1]["status"], "offline");
    a = take(zol_set_peers("[]", 1));
    EXPECT_EQ(a["flash"], "1 peers saved.");
    EXPECT_EQ(a["peers"][0]["addr"], "");
}

}  // namespace
}  // namespace zol
