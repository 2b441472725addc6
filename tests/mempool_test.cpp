#include "mempool.h"
#include "validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "ledger_fixtures.h"

namespace zol {
namespace {

using test::OwnedNote;
using test::TempDir;

struct MempoolTest : testing::Test {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    std::vector<OwnedNote> notes = test::fund(chain, 3);
};

// Re-signs every input after the body changed, so that a case can reach
// the rule it aims at.
void resign(Transaction& tx, const std::vector<const OwnedNote*>& signers) {
    Bytes body = encode_tx_body(tx);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i)
        tx.inputs[i].signature = sign_spend(body, tx.inputs[i].note_id, signers[i]->keys.sk);
}

TEST_F(MempoolTest, ValidationRulesApplyInOrder) {
    // A note whose nullifier is already spent although the note itself is
    // not: only reachable by forging, and refused before its signature.
    OwnedNote spent_one = notes[2];
    test::append_txs(chain, {test::transfer({&notes[2]})});

    struct Case {
        const char* name;
        std::function<Transaction()> make;
        bool internal;
        const char* want;  // nullptr: accepted
    } cases[] = {
        {"text record", [] { return test::text_record("anything at all"); }, false, nullptr},
        {"text record with outputs",
         [&] {
             Transaction tx = test::text_record("x");
             tx.outputs.push_back(test::random_output());
             return tx;
         },
         false, nullptr},
        // Sealed inputs spend their notes: unsigned ones on a record that is
        // not a transfer would destroy anyone's note.
        {"text record naming a note as input",
         [&] {
             Transaction tx = test::text_record("x");
             tx.inputs.push_back(TxInput{Signature{}, notes[0].note_id, Hash32{}});
             return tx;
         },
         false, "Only transfers may spend notes."},
        {"text record with an input, from the node itself",
         [&] {
             Transaction tx = test::text_record("x");
             tx.inputs.resize(1);
             return tx;
         },
         true, "Only transfers may spend notes."},
        {"work with inputs from outside",
         [] {
             Transaction tx;
             tx.type = TX_WORK;
             tx.inputs.resize(1);
             return tx;
         },
         false, "Work cannot be submitted from outside."},
        {"work with inputs from the node itself",
         [] {
             Transaction tx;
             tx.type = TX_WORK;
             tx.inputs.resize(1);
             return tx;
         },
         true, "Only transfers may spend notes."},
        {"work from outside",
         [] {
             Transaction tx;
             tx.type = TX_WORK;
             tx.amount = 5;
             return tx;
         },
         false, "Work cannot be submitted from outside."},
        {"work from the node itself",
         [] {
             Transaction tx;
             tx.type = TX_WORK;
             return tx;
         },
         true, nullptr},
        {"type 3 without inputs",
         [] {
             Transaction tx;
             tx.type = 3;
             return tx;
         },
         false, "Unknown tx type."},
        {"type 255",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             tx.type = 255;
             return tx;
         },
         true, "Unknown tx type."},
        {"no inputs",
         [] {
             Transaction tx;
             tx.type = TX_TRANSFER;
             tx.outputs.push_back(test::random_output());
             return tx;
         },
         false, "Transfer needs inputs and outputs."},
        {"no outputs, bad signature",
         [&] {
             Transaction tx = test::transfer({&notes[0]}, 0);
             tx.inputs[0].signature[0] ^= 1;
             return tx;
         },
         false, "Transfer needs inputs and outputs."},
        {"same unknown note twice, after a known one",
         [&] {
             OwnedNote stranger = test::owned_note();
             return test::transfer({&notes[0], &stranger, &stranger});
         },
         false, "Duplicate input."},
        {"unknown note",
         [] {
             OwnedNote stranger = test::owned_note();
             return test::transfer({&stranger});
         },
         false, "Unknown or spent note."},
        {"spent note", [&] { return test::transfer({&spent_one}); }, false, "Unknown or spent note."},
        {"nullifier already seen",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             tx.inputs[0].nullifier = compute_nullifier(spent_one.note_id, spent_one.keys.pk);
             tx.inputs[0].signature = Signature{};  // the nullifier is checked first
             return tx;
         },
         false, "Nullifier already seen."},
        {"flipped signature bit",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             tx.inputs[0].signature[10] ^= 1;
             return tx;
         },
         false, "Bad spend signature."},
        {"signature last byte 0x20",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             tx.inputs[0].signature[63] |= 0x20;
             return tx;
         },
         false, "Bad spend signature."},
        {"signed with another note's key",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             resign(tx, {&notes[1]});
             return tx;
         },
         false, "Bad spend signature."},
        {"second input's signature bad",
         [&] {
             Transaction tx = test::transfer({&notes[0], &notes[1]});
             tx.inputs[1].signature = tx.inputs[0].signature;
             return tx;
         },
         false, "Bad spend signature."},
        {"nullifier from another key",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             tx.inputs[0].nullifier = compute_nullifier(notes[0].note_id, notes[1].keys.pk);
             resign(tx, {&notes[0]});
             return tx;
         },
         false, "Bad nullifier."},
        {"valid transfer of two notes", [&] { return test::transfer({&notes[0], &notes[1]}, 1); }, false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = validate_tx(chain, c.make(), c.internal);
        if (c.want) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error_text(), c.want) << c.name;
        } else {
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error_text());
        }
    }
}

TEST_F(MempoolTest, NoteWithAnInvalidKeyCannotBeSpent) {
    OwnedNote odd = test::owned_note();
    odd.out.auth_pk.fill(0xff);  // not a point on the curve
    odd.note_id = compute_note_id(odd.out);
    test::append_txs(chain, {[&] {
                         Transaction tx = test::text_record("odd");
                         tx.outputs.push_back(odd.out);
                         return tx;
                     }()});
    auto r = validate_tx(chain, test::transfer({&odd}), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Bad spend signature.");
}

TEST(Validation, EmptyLedgerKnowsNoNote) {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    OwnedNote n = test::owned_note();
    EXPECT_EQ(validate_tx(chain, test::transfer({&n}), true).error_text(), "Unknown or spent note.");
}

TEST_F(MempoolTest, SubmitAppendsPersistsAndRefusesDuplicates) {
    Transaction text = test::text_record("hello neighbours");
    Transaction pay = test::transfer({&notes[0]});
    auto id1 = submit_tx(chain, text);
    ASSERT_TRUE(id1) << id1.error_text();
    EXPECT_EQ(*id1, hex_encode(txid(text)));
    auto id2 = submit_tx(chain, pay);
    ASSERT_TRUE(id2) << id2.error_text();

    EXPECT_EQ(submit_tx(chain, pay).error_text(), "Transaction already known.");
    EXPECT_EQ(submit_tx(chain, text).error_text(), "Transaction already known.");
    // A second transfer of the same note is a different transaction: the
    // mempool may hold both; sealing picks one.
    Transaction rival = test::transfer({&notes[0]}, 1);
    EXPECT_TRUE(submit_tx(chain, rival));

    std::vector<Bytes> want = {encode_tx(text), encode_tx(pay), encode_tx(rival)};
    EXPECT_EQ(chain.state.mempool, want);
    EXPECT_EQ(load_node_state(chain.state_path)->mempool, want);

    // Refusals leave the mempool alone.
    Transaction work;
    work.type = TX_WORK;
    EXPECT_EQ(submit_tx(chain, work).error_text(), "Work cannot be submitted from outside.");
    EXPECT_EQ(chain.state.mempool.size(), 3u);
}

TEST_F(MempoolTest, DuplicateCheckSkipsEntriesThatNoLongerDecode) {
    chain.state.mempool.push_back(Bytes{1, 2, 3});
    Transaction text = test::text_record("x");
    ASSERT_TRUE(submit_tx(chain, text));
    EXPECT_EQ(submit_tx(chain, text).error_text(), "Transaction already known.");
}

TEST_F(MempoolTest, SpentNotesRefuseResubmission) {
    Transaction pay = test::transfer({&notes[0]});
    ASSERT_TRUE(submit_tx(chain, pay));
    chain.state.mempool.clear();
    test::append_txs(chain, {pay});
    EXPECT_EQ(submit_tx(chain, pay).error_text(), "Unknown or spent note.");
}

TEST_F(MempoolTest, FailedSaveKeepsTheTransactionInMemory) {
    test::write_bytes(dir.file("plain"), as_bytes("x"));
    chain.state_path = dir.file("plain/zol.node");
    auto r = submit_tx(chain, test::text_record("kept"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Not a directory");
    EXPECT_EQ(chain.state.mempool.size(), 1u);
}

TEST_F(MempoolTest, AcknowledgementsCountDistinctOtherNodes) {
    const std::string t = "ab12";
    EXPECT_EQ(*record_ack(chain, t, ""), 0u);
    EXPECT_EQ(chain.state.acks.count(t), 0u) << "an empty id changes nothing";
    EXPECT_EQ(*record_ack(chain, t, "anonymous"), 0u) << "without node id or address we are anonymous";
    EXPECT_EQ(*record_ack(chain, t, "peer-a"), 1u);
    EXPECT_EQ(*record_ack(chain, t, "peer-a"), 1u);
    EXPECT_EQ(*record_ack(chain, t, "peer-b"), 2u);
    EXPECT_EQ(*record_ack(chain, "AB12", "peer-a"), 1u) << "txid texts are kept exactly as received";

    chain.state.reward_address = "zol1me";
    EXPECT_EQ(*record_ack(chain, t, "zol1me"), 2u);
    EXPECT_EQ(*record_ack(chain, t, "anonymous"), 3u);
    chain.state.node_id = "seed-me";
    EXPECT_EQ(*record_ack(chain, t, "seed-me"), 3u);
    EXPECT_EQ(*record_ack(chain, t, "zol1me"), 4u) << "the address counts once a node id is set";
    EXPECT_EQ(*record_ack(chain, "never-seen", ""), 0u);

    std::vector<std::string> want = {"peer-a", "peer-b", "anonymous", "zol1me"};
    EXPECT_EQ(chain.state.acks[t], want);
    EXPECT_EQ(load_node_state(chain.state_path)->acks[t], want);
}

TEST(ConfirmPeers, ReadsAnUnsignedNumberOrFallsBackToTwo) {
    struct Case {
        const char* value;
        uint64_t want;
    } cases[] = {
        {nullptr, 2},
        {"", 2},
        {"0", 0},
        {"+3", 3},
        {"007", 7},
        {"-1", 2},
        {"-0", 2},
        {"+", 2},
        {"-", 2},
        {"++1", 2},
        {"abc", 2},
        {"3a", 2},
        {" 3", 2},
        {"3 ", 2},
        {"1.5", 2},
        {"\xff", 2},
        {"\xd9\xa3", 2},  // an Arabic-Indic digit three
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", 2},
        {"99999999999999999999", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_confirm_peers(c.value), c.want) << (c.value ? c.value : "(unset)");
        test::ScopedEnv env("ZOL_CONFIRM_PEERS", c.value);
        EXPECT_EQ(confirm_peers(), c.want) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace zol
