// The wallet operations both front-ends share, with stand-in nodes: what
// happens to the file when it cannot be written, the rules of a saved peer
// list, and the parallel probe.
#include "wallet_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "codec.h"
#include "notes.h"
#include "peer_file.h"
#include "wallet_env.h"

namespace zol {
namespace {

using nlohmann::json;

// Passphrase that every wallet in this file is created with, and that file_document uses to read
// the stored file back.
constexpr const char* kPass = "correct horse";

// Nodes that answer a sync with `view` and take every transfer.
struct StandIn {
    // Handed back by every sync; tests fill its spendable notes and balance before asking for a
    // payment.
    SyncView view;
    // Copied into every SyncOutcome; setting it false checks that a sync finding nothing new still
    // writes a file that is behind.
    bool changed = false;
    int syncs = 0;

    // The callbacks capture this, so the StandIn must outlive the NodeCalls it returns; the
    // fixture holds it as a member for that reason.
    NodeCalls calls() {
        NodeCalls c;
        // Each sync counts itself and sets sync.height to 5 in the document it is given.
        c.sync = [this](const std::vector<std::string>&, json& document, const MasterSeed*) -> Result<SyncOutcome> {
            ++syncs;
            document["sync"]["height"] = 5;
            SyncOutcome out;
            out.view = view;
            out.changed = changed;
            return out;
        };
        // Accepts every transaction and answers with its txid, hex-encoded.
        c.submit = [](const std::vector<std::string>&, const Transaction& tx) -> Result<std::string> {
            return hex_encode(txid(tx));
        };
        // The answer depends on the endpoint text: "down:1" gives no status, "broken:1" throws,
        // and anything else reports height 12. ProbeAsksEveryNonBlankEndpoint relies on all three.
        c.query_status = [](std::string_view peer) -> std::optional<NodeStatus> {
            if (peer == "down:1") return std::nullopt;
            if (peer == "broken:1") throw std::runtime_error("query broke");
            NodeStatus s;
            s.peer = std::string(peer);
            s.height = 12;
            return s;
        };
        return c;
    }
};

class WalletOps : public test::WalletEnv {
protected:
    // This wallet_ hides the base class's path string of the same name, so inside this fixture
    // wallet_ is the open wallet. Its file lives under box_, so break_disk can block it without
    // touching the rest of HOME.
    void SetUp() override {
        test::WalletEnv::SetUp();
        box_ = dir_ + "/box";
        std::filesystem::create_directories(box_);
        auto created = create_wallet(box_ + "/zol.wallet", generate_phrase(), SecretString(kPass));
        // Stops the test here if creation failed, before the empty result is dereferenced.
        ASSERT_TRUE(created) << created.error_text();
        wallet_.emplace(std::move(*created));
    }

    // Puts a file where the wallet's directory was, so that no write of the
    // wallet file can succeed (whoever runs the test, root included).
    void break_disk() {
        // Moving the directory aside keeps the wallet file for mend_disk. The plain file put in
        // its place makes every write under box_ fail, with the "Not a directory" text the
        // roll-back case expects.
        std::filesystem::rename(box_, box_ + ".away");
        put(box_, "not a directory");
    }
    // Only valid after break_disk: removes the blocking file and moves the saved directory back.
    void mend_disk() {
        std::filesystem::remove(box_);
        std::filesystem::rename(box_ + ".away", box_);
    }

    // Loads from disk with the passphrase, so checks see what was stored, not the in-memory
    // document. On failure it records a test failure and returns null json.
    json file_document() {
        auto loaded = load_wallet_file(wallet_->path, kPass);
        EXPECT_TRUE(loaded) << loaded.error_text();
        return loaded ? *loaded : json();
    }

    // Builds an output to the first key set's view key and opens it with the same keys, giving a
    // note this wallet owns.
    Note own_note(int64_t amount) {
        const WalletKeys& keys = wallet_->keyring.front();
        auto out = make_output("someone", keys.view_pk, amount, "gift");
        EXPECT_TRUE(out);
        return *open_output(keys, *out, 3, std::string(64, 'a'));
    }

    std::string box_;
    std::optional<OpenWallet> wallet_;
    StandIn net;
};

TEST_F(WalletOps, PaymentRecordedWhileTheDiskFailsIsWrittenAtTheNextSync) {
    net.view.spendable.push_back(own_note(300000));
    net.view.balance = 300000;
    const std::string to = derive_keys(*wallet_->master, 3).address;

    break_disk();
    // The memo is given with spaces around it; the stored send must read "rent", trimmed.
    auto sent = submit_payment(&*wallet_, net.view, {}, to, "1", " rent ", net.calls());
    ASSERT_TRUE(sent) << sent.error_text();
    // The payment itself succeeds; only the write failed, which stored=false and unsaved report.
    EXPECT_FALSE(sent->stored);
    EXPECT_TRUE(wallet_->unsaved);

    // A sync that finds nothing new still writes the file that is behind.
    mend_disk();
    net.changed = false;
    auto synced = sync_and_store(*wallet_, {}, false, net.calls());
    ASSERT_TRUE(synced) << synced.error_text();
    EXPECT_TRUE(synced->stored);
    EXPECT_FALSE(wallet_->unsaved);
    const auto sends = read_sends(file_document());
    ASSERT_EQ(sends.count(sent->txid), 1u);
    EXPECT_EQ(sends.at(sent->txid).memo, "rent");
    EXPECT_EQ(sends.at(sent->txid).to, to);

    // And a file that is up to date is not written again for nothing.
    const auto before = std::filesystem::last_write_time(wallet_->path);
    ASSERT_TRUE(sync_and_store(*wallet_, {}, false, net.calls()));
    EXPECT_EQ(std::filesystem::last_write_time(wallet_->path), before);
}

TEST_F(WalletOps, NewAddressOnAFailingDiskIsKeptOrTakenBackByRule) {
    break_disk();
    // Under keep, address index 1 stays in the document and the keyring although the write failed.
    auto kept = new_receive_address(*wallet_, FailedStore::keep);
    ASSERT_TRUE(kept) << kept.error_text();
    EXPECT_EQ(kept->index, 1u);
    EXPECT_EQ(current_address(wallet_->document), kept->address);
    EXPECT_EQ(wallet_->keyring.size(), 2u);
    EXPECT_TRUE(wallet_->unsaved);

    const json before = wallet_->document;
    // Under roll_back, the write error comes back and the document returns to its earlier state.
    // The keyring stays at the two entries from the kept step.
    auto taken_back = new_receive_address(*wallet_, FailedStore::roll_back);
    EXPECT_FALSE(taken_back);
    EXPECT_EQ(taken_back.error_text(), "Not a directory");
    EXPECT_EQ(wallet_->document, before);
    EXPECT_EQ(wallet_->keyring.size(), 2u);

    mend_disk();
    // The kept address reaches the file at the first sync after the disk is mended.
    ASSERT_TRUE(sync_and_store(*wallet_, {}, false, net.calls()));
    EXPECT_EQ(current_address(file_document()), kept->address);
}

// Each row passes every earlier check and fails only its own, so the error text shows the order.
// "1,000001" has six decimals and is refused before the sync check. "1,00001" is 100001 units, one
// more than the 100000 balance, and it is refused before the empty recipient.
TEST_F(WalletOps, PaymentChecksComeInOrder) {
    net.view.spendable.push_back(own_note(100000));
    net.view.balance = 100000;
    const std::string to = derive_keys(*wallet_->master, 2).address;
    struct Case {
        bool open;
        bool synced;
        const char* amount;
        const char* recipient;
        const char* want;
    } cases[] = {
        {false, true, "1", "", "no wallet"},
        {true, true, "1,000001", "", "Amount not understood."},
        {true, false, "1", "", "Sync with a node first."},
        {true, true, "1,00001", "", "Insufficient balance."},
        {true, true, "1", "zol1nope", "Invalid ZOL address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const std::optional<SyncView> view = c.synced ? std::optional<SyncView>(net.view) : std::nullopt;
        auto sent = submit_payment(c.open ? &*wallet_ : nullptr, view, {}, c.recipient, c.amount, "", net.calls());
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error_text(), c.want);
    }
    // None of the refused attempts left a send in the document.
    EXPECT_TRUE(read_sends(wallet_->document).empty());
    // The same inputs with a valid address go through, so each row failed only for its own flaw.
    EXPECT_TRUE(submit_payment(&*wallet_, net.view, {}, to, "1", "", net.calls()));
}

TEST_F(WalletOps, SavedPeerListRules) {
    struct Case {
        std::vector<std::string> texts;
        EmptyPeers rule;
        std::vector<std::string> want;
        const char* error;
    } cases[] = {
        {{" ", ""}, EmptyPeers::public_node, {public_node_endpoint()}, nullptr},
        {{" ", ""}, EmptyPeers::keep_empty, {}, nullptr},
        {{"a", "http://A:19191/", "b:1"}, EmptyPeers::keep_empty, {"a:19191", "b:1"}, nullptr},
        {{"a", "b", "c", "d", "e", "f"}, EmptyPeers::public_node, {"a:19191", "b:19191", "c:19191", "d:19191",
                                                                  "e:19191"}, nullptr},
        {{"a", "b:0", "c d"}, EmptyPeers::public_node, {}, "Invalid port."},
    };
    for (const Case& c : cases) {
        auto list = peer_list_to_save(c.texts, c.rule);
        if (c.error) {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error_text(), c.error);
        } else {
            ASSERT_TRUE(list) << list.error_text();
            EXPECT_EQ(*list, c.want);
        }
    }

    // Saving with a wallet open writes the peer file and the document alike.
    auto saved = save_peers(wallet_->path, &*wallet_, {"n1:5", "n1:5"}, EmptyPeers::keep_empty);
    ASSERT_TRUE(saved) << saved.error_text();
    EXPECT_EQ(read_peer_entries(wallet_->path), std::vector<std::string>{"n1:5"});
    EXPECT_EQ(file_document().at("nodes"), json::array({"n1:5"}));
    EXPECT_EQ(wallet_peer_list(wallet_->path, &wallet_->document), std::vector<std::string>{"n1:5"});
}

TEST_F(WalletOps, ProbeAsksEveryNonBlankEndpoint) {
    // The results come back in input order, one per entry. A blank entry is marked blank rather
    // than asked, and a query that throws becomes failed rather than escaping.
    const auto probes = probe_nodes({"up:1", " ", "down:1", "broken:1"}, net.calls());
    ASSERT_EQ(probes.size(), 4u);
    EXPECT_EQ(probes[0].outcome, Probe::Outcome::up);
    EXPECT_EQ(probes[0].status->height, 12);
    EXPECT_EQ(probes[1].outcome, Probe::Outcome::blank);
    EXPECT_EQ(probes[2].outcome, Probe::Outcome::down);
    EXPECT_EQ(probes[3].outcome, Probe::Outcome::failed);
}

}  // namespace
}  // namespace zol
