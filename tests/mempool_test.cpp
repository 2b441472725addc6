/*
 * Tests transaction validation, mempool submission, acknowledgement tracking and the confirm-peers
 * setting against a real chain file in a temporary directory. Most tests share MempoolTest, which
 * opens a fresh chain and funds three notes, so cases can spend real notes and check validate_tx,
 * submit_tx and record_ack by their exact error text. Several tests reload the saved node state
 * with load_node_state to check that what is held in memory also reached disk. Table-driven tests
 * put each case's transaction in a lambda, build it only when the case runs, and report failures
 * under the case's name.
 */
#include "mempool.h"
#include "validation.h"
#include "sealing.h"

#include <gtest/gtest.h>

#include <functional>

#include "ledger_fixtures.h"

namespace zol {
namespace {

using test::OwnedNote;
using test::TempDir;

// Members initialise in declaration order: dir must exist before chain opens its file inside it,
// and chain must be open before fund appends the funding notes to it.
struct MempoolTest : testing::Test {
    TempDir dir;
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    // Three notes: the cases spend notes[0] and notes[1], and ValidationRulesApplyInOrder uses
    // notes[2] to make a spent note.
    std::vector<OwnedNote> notes = test::fund(chain, 3);
};

// Re-signs every input after the body changed, so that a case can reach
// the rule it aims at.
void resign(Transaction& tx, const std::vector<const OwnedNote*>& signers) {
    // The body is encoded once, before any signature is replaced; signers[i] must match
    // tx.inputs[i], so signers needs at least as many entries as there are inputs.
    Bytes body = encode_tx_body(tx);
    for (std::size_t i = 0; i < tx.inputs.size(); ++i)
        tx.inputs[i].signature = sign_spend(body, tx.inputs[i].note_id, signers[i]->keys.sk);
}

// When a transaction breaks several rules, each case's expected message shows which rule fires
// first; for example, "no outputs, bad signature" must report the missing outputs, not the
// signature.
TEST_F(MempoolTest, ValidationRulesApplyInOrder) {
    // A note whose nullifier is already spent although the note itself is
    // not: only reachable by forging, and refused before its signature.
    OwnedNote spent_one = notes[2];
    // Spending notes[2] in a block makes it spent; the copy in spent_one keeps its id and keys, so
    // later cases can build a transfer of it or its nullifier.
    test::append_txs(chain, {test::transfer({&notes[2]})});

    struct Case {
        const char* name;
        std::function<Transaction()> make;
        // Passed to validate_tx as its third argument; the cases show that it lets work without
        // inputs through from the node itself but not from outside.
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
             // Default signature and nullifier: the refusal has to come from the type rule, before
             // any signature check.
             tx.inputs.push_back(TxInput{Signature{}, notes[0].note_id, Hash32{}});
             return tx;
         },
         false, "Only transfers may spend notes."},
        {"text record with an input, from the node itself",
         [&] {
             Transaction tx = test::text_record("x");
             // The single input is left entirely default and names no real note; even with
             // internal set, the type rule refuses it.
             tx.inputs.resize(1);
             return tx;
         },
         true, "Only transfers may spend notes."},
        {"work with inputs from outside",
         [] {
             Transaction tx;
             tx.type = TX_WORK;
             // Same transaction as the next case. Only internal differs, and that changes the
             // message: from outside the work rule fires first, from the node itself the spending
             // rule does.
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
             // A nonzero amount is still refused from outside, while the default work transaction
             // two cases below passes with internal set.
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
             // A valid transfer relabelled as type 255 still fails the type rule, even with
             // internal set.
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
             // The second argument is the output count, so this transfer has none; the flipped
             // signature bit shows that the shape check runs before signatures.
             Transaction tx = test::transfer({&notes[0]}, 0);
             tx.inputs[0].signature[0] ^= 1;
             return tx;
         },
         false, "Transfer needs inputs and outputs."},
        {"same unknown note twice, after a known one",
         [&] {
             // stranger is not on the ledger, yet the expected error is the duplicate one, so
             // duplicates are found before note lookup, and a known first input does not hide the
             // repeat.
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
             // The nullifier of the note spent at setup, so it is already recorded.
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
             // A change confined to the 0x20 bit of the last byte must be refused too.
             tx.inputs[0].signature[63] |= 0x20;
             return tx;
         },
         false, "Bad spend signature."},
        {"signed with another note's key",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             // resign signs the unchanged body with notes[1]'s secret key, so the signature is
             // well formed but made with the wrong key.
             resign(tx, {&notes[1]});
             return tx;
         },
         false, "Bad spend signature."},
        {"second input's signature bad",
         [&] {
             Transaction tx = test::transfer({&notes[0], &notes[1]});
             // Copying the first input's signature onto the second checks that every input is
             // verified, not only the first.
             tx.inputs[1].signature = tx.inputs[0].signature;
             return tx;
         },
         false, "Bad spend signature."},
        {"nullifier from another key",
         [&] {
             Transaction tx = test::transfer({&notes[0]});
             // The nullifier is derived with notes[1]'s public key, then the transaction is
             // re-signed so the signatures fit the changed body and only the nullifier rule can
             // fail.
             tx.inputs[0].nullifier = compute_nullifier(notes[0].note_id, notes[1].keys.pk);
             resign(tx, {&notes[0]});
             return tx;
         },
         false, "Bad nullifier."},
        {"valid transfer of two notes", [&] { return test::transfer({&notes[0], &notes[1]}, 1); }, false, nullptr},
        // Size and output caps, at their edges.
        {"text record of exactly the largest size",
         [] { return test::text_record(std::string(kMaxTxBytes - encoded_tx_size(test::text_record("")), 'x')); },
         false, nullptr},
        {"text record one byte over the largest size",
         [] { return test::text_record(std::string(kMaxTxBytes - encoded_tx_size(test::text_record("")) + 1, 'x')); },
         true, "Transaction too large."},
        {"text record with the most outputs",
         [] {
             // Exactly kMaxTxOutputs outputs are accepted; the next case's <= loop adds one more.
             Transaction tx = test::text_record("x");
             for (std::size_t i = 0; i < kMaxTxOutputs; ++i) tx.outputs.push_back(test::random_output());
             return tx;
         },
         false, nullptr},
        {"text record with one output too many",
         [] {
             Transaction tx = test::text_record("x");
             for (std::size_t i = 0; i <= kMaxTxOutputs; ++i) tx.outputs.push_back(test::random_output());
             return tx;
         },
         true, "Too many outputs."},
        {"transfer with one output too many",
         [&] { return test::transfer({&notes[0]}, kMaxTxOutputs + 1); }, false, "Too many outputs."},
        {"transfer too large, checked before its signatures",
         [&] {
             Transaction tx = test::transfer({&notes[0]}, 1);
             // The data field alone holds kMaxTxBytes bytes, so the encoding must exceed the cap;
             // the expected error shows that size is checked before signatures.
             tx.data.assign(kMaxTxBytes, 'x');
             return tx;
         },
         false, "Transaction too large."},
    };
    for (const auto& c : cases) {
        // r tests true on success and carries error_text on failure; ASSERT_FALSE ends the loop at
        // a wrongly accepted case rather than reading an error that is not there.
        auto r = validate_tx(chain, c.make(), c.internal);
        if (c.want) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error_text(), c.want) << c.name;
        } else {
            // error_text is read only when r failed.
            EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error_text());
        }
    }
}

TEST_F(MempoolTest, NoteWithAnInvalidKeyCannotBeSpent) {
    OwnedNote odd = test::owned_note();
    odd.out.auth_pk.fill(0xff);  // not a point on the curve
    // The id is recomputed after the key change so that the ledger and the transfer name the same
    // note.
    odd.note_id = compute_note_id(odd.out);
    // Publishing the note as an output of a text record puts it on the ledger, so validation gets
    // past the note lookup and fails at the signature.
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
    // A freshly opened chain with no funding: even with internal set, the note lookup refuses.
    Chain chain = test::open_or_die(dir.file("zol.chain"));
    OwnedNote n = test::owned_note();
    EXPECT_EQ(validate_tx(chain, test::transfer({&n}), true).error_text(), "Unknown or spent note.");
}

TEST_F(MempoolTest, SubmitAppendsPersistsAndRefusesDuplicates) {
    Transaction text = test::text_record("hello neighbours");
    Transaction pay = test::transfer({&notes[0]});
    auto id1 = submit_tx(chain, text);
    ASSERT_TRUE(id1) << id1.error_text();
    // submit_tx returns the hex form of txid for the accepted transaction.
    EXPECT_EQ(*id1, hex_encode(txid(text)));
    auto id2 = submit_tx(chain, pay);
    ASSERT_TRUE(id2) << id2.error_text();

    // Resubmitting either transaction, in either order, is refused by its id.
    EXPECT_EQ(submit_tx(chain, pay).error_text(), "Transaction already known.");
    EXPECT_EQ(submit_tx(chain, text).error_text(), "Transaction already known.");
    // A second transfer of the same note is a different transaction: the
    // mempool may hold both; sealing picks one.
    Transaction rival = test::transfer({&notes[0]}, 1);
    EXPECT_TRUE(submit_tx(chain, rival));

    std::vector<Bytes> want = {encode_tx(text), encode_tx(pay), encode_tx(rival)};
    // The mempool holds encoded transactions in arrival order, and the reload shows that each
    // accepted submission was saved.
    EXPECT_EQ(chain.state.mempool, want);
    EXPECT_EQ(load_node_state(chain.state_path)->mempool, want);

    // Refusals leave the mempool alone.
    Transaction work;
    work.type = TX_WORK;
    EXPECT_EQ(submit_tx(chain, work).error_text(), "Work cannot be submitted from outside.");
    // The count is still three after the refusal.
    EXPECT_EQ(chain.state.mempool.size(), 3u);
}

TEST_F(MempoolTest, DuplicateCheckSkipsEntriesThatNoLongerDecode) {
    // Three bytes that cannot decode as a transaction sit in the pool; the duplicate check must
    // step past them and still find the real copy added next.
    chain.state.mempool.push_back(Bytes{1, 2, 3});
    Transaction text = test::text_record("x");
    ASSERT_TRUE(submit_tx(chain, text));
    EXPECT_EQ(submit_tx(chain, text).error_text(), "Transaction already known.");
}

TEST_F(MempoolTest, SpentNotesRefuseResubmission) {
    Transaction pay = test::transfer({&notes[0]});
    ASSERT_TRUE(submit_tx(chain, pay));
    // Clearing the pool removes the duplicate match, so the later refusal has to come from the
    // ledger once pay is appended in a block.
    chain.state.mempool.clear();
    test::append_txs(chain, {pay});
    EXPECT_EQ(submit_tx(chain, pay).error_text(), "Unknown or spent note.");
}

TEST_F(MempoolTest, FailedSaveKeepsTheTransactionInMemory) {
    // A regular file named plain makes plain/zol.node impossible to create; the expected text is
    // the operating system's message for that error.
    test::write_bytes(dir.file("plain"), as_bytes("x"));
    chain.state_path = dir.file("plain/zol.node");
    auto r = submit_tx(chain, test::text_record("kept"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Not a directory");
    // The transaction stays in memory although the save failed, while the result still reports the
    // failure.
    EXPECT_EQ(chain.state.mempool.size(), 1u);
}

TEST_F(MempoolTest, AcknowledgementsCountDistinctOtherNodes) {
    // A 64-character hex id.
    const std::string t = "ab12" + std::string(60, '0');
    // An empty node id returns 0 and creates no entry, as the next line checks.
    EXPECT_EQ(*record_ack(chain, t, ""), 0u);
    EXPECT_EQ(chain.state.acks.count(t), 0u) << "an empty id changes nothing";
    // With neither node_id nor reward_address set, "anonymous" is taken as this node and not
    // counted.
    EXPECT_EQ(*record_ack(chain, t, "anonymous"), 0u) << "without node id or address we are anonymous";
    EXPECT_EQ(*record_ack(chain, t, "peer-a"), 1u);
    EXPECT_EQ(*record_ack(chain, t, "peer-a"), 1u);
    EXPECT_EQ(*record_ack(chain, t, "peer-b"), 2u);
    // Upper-case hex maps to the same entry, so peer-c joins t's list and the count reaches 3.
    EXPECT_EQ(*record_ack(chain, "AB12" + std::string(60, '0'), "peer-c"), 3u) << "either case names one id";

    chain.state.reward_address = "zol1me";
    // Once reward_address is set, that address is this node's own name, and "anonymous" becomes an
    // ordinary peer.
    EXPECT_EQ(*record_ack(chain, t, "zol1me"), 3u);
    EXPECT_EQ(*record_ack(chain, t, "anonymous"), 4u);
    chain.state.node_id = "seed-me";
    EXPECT_EQ(*record_ack(chain, t, "seed-me"), 4u);
    EXPECT_EQ(*record_ack(chain, t, "zol1me"), 5u) << "the address counts once a node id is set";
    // An unknown txid with an empty node id yields 0 and still creates no entry.
    EXPECT_EQ(*record_ack(chain, "never-seen", ""), 0u);

    std::vector<std::string> want = {"peer-a", "peer-b", "peer-c", "anonymous", "zol1me"};
    // The list keeps first-seen order and names each peer once.
    EXPECT_EQ(chain.state.acks[t], want);
    EXPECT_EQ(load_node_state(chain.state_path)->acks[t], want);
}

TEST_F(MempoolTest, AcknowledgementsNeedAWellFormedTxidAndNodeId) {
    const std::string t(64, 'a');
    struct Case {
        std::string txid, node_id;
        const char* want;
    } cases[] = {
        {std::string(63, 'a'), "peer", "Invalid transaction id."},
        {std::string(65, 'a'), "peer", "Invalid transaction id."},
        {std::string(63, 'a') + "g", "peer", "Invalid transaction id."},
        {std::string(500 * 1024, 'a'), "peer", "Invalid transaction id."},
        {t, std::string(kMaxNodeIdLength + 1, 'p'), "Invalid node id."},
        {t, "evil\nline", "Invalid node id."},
        {t, "esc\x1b[2J", "Invalid node id."},
        {t, "caf\xC3\xA9", "Invalid node id."},
    };
    // Every case must be refused, and none of them may touch acks, which the check after the loop
    // confirms.
    for (const Case& c : cases) {
        auto r = record_ack(chain, c.txid, c.node_id);
        ASSERT_FALSE(r) << c.node_id;
        EXPECT_EQ(r.error_text(), c.want) << c.node_id;
    }
    EXPECT_TRUE(chain.state.acks.empty());
    // Exactly kMaxNodeIdLength characters pass. Printable ASCII such as space and ~ is allowed,
    // while the refused cases hold a newline, an escape byte and bytes above 0x7f.
    EXPECT_EQ(*record_ack(chain, t, std::string(kMaxNodeIdLength, 'p')), 1u);
    EXPECT_EQ(*record_ack(chain, t, "with space ~"), 2u);
}

TEST_F(MempoolTest, AcknowledgementsStayBoundedAndLeaveWithTheirTransaction) {
    test::ScopedEnv need("ZOL_CONFIRM_PEERS", "1");
    // A transaction keeps at most kMaxAcksPerTx acknowledgers.
    Transaction tx = test::transfer({&notes[0]});
    const std::string id = hex_encode(txid(tx));
    ASSERT_TRUE(submit_tx(chain, tx));
    // Five acknowledgers past the cap; the results are discarded, and only the final list size is
    // checked.
    for (std::size_t i = 0; i < kMaxAcksPerTx + 5; ++i) (void)record_ack(chain, id, "peer-" + std::to_string(i));
    EXPECT_EQ(chain.state.acks[id].size(), kMaxAcksPerTx);

    // Early acknowledgements: the pool forgets its oldest txid first, and
    // one that arrived just before its transaction still counts.
    Transaction early = test::transfer({&notes[1]});
    const std::string early_id = hex_encode(txid(early));
    // peer-x acknowledges early's id before early is submitted.
    ASSERT_TRUE(record_ack(chain, early_id, "peer-x"));
    // kEarlyAckPool - 1 more unknown ids fill the early pool exactly, with early_id the oldest.
    for (std::size_t i = 0; i < kEarlyAckPool - 1; ++i) {
        ASSERT_TRUE(record_ack(chain, hex_encode(blake2b_256(as_bytes(std::to_string(i)))), "peer-y"));
    }
    ASSERT_TRUE(submit_tx(chain, early));
    EXPECT_EQ(chain.state.acks[early_id], std::vector<std::string>{"peer-x"});
    // kEarlyAckPool further unknown ids push out every earlier filler, yet early_id stays because
    // its transaction is now in the mempool.
    for (std::size_t i = 0; i < kEarlyAckPool; ++i) {
        ASSERT_TRUE(record_ack(chain, hex_encode(blake2b_256(as_bytes("more" + std::to_string(i)))), "peer-z"));
    }
    EXPECT_EQ(chain.state.acks.size(), 2 + kEarlyAckPool) << "the mempool's two and a full early pool";
    // The first filler id is gone, evicted oldest first.
    EXPECT_EQ(chain.state.acks.count(hex_encode(blake2b_256(as_bytes("0")))), 0u);
    EXPECT_EQ(chain.state.acks[early_id], std::vector<std::string>{"peer-x"}) << "a mempool entry's list stays";

    // Sealing takes both transactions, and their lists go with them.
    ASSERT_TRUE(seal(chain, 5000));
    EXPECT_EQ(chain.state.acks.count(id), 0u);
    EXPECT_EQ(chain.state.acks.count(early_id), 0u);
    EXPECT_EQ(chain.state.acks.size(), kEarlyAckPool);
}

TEST_F(MempoolTest, AFullMempoolRefusesAndKeepsEverything) {
    chain.batch_saves = true;  // as in the node loop: one save at the end
    // By count: small text records up to the cap.
    for (std::size_t i = 0; i < kMempoolMaxTxs; ++i) {
        ASSERT_TRUE(submit_tx(chain, test::text_record("r" + std::to_string(i)))) << i;
    }
    auto refused = submit_tx(chain, test::text_record("one more"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "Mempool full.");
    // A known transaction is reported as a duplicate even when the pool is full, so that check
    // comes before the capacity check.
    EXPECT_EQ(submit_tx(chain, test::text_record("r7")).error_text(), "Transaction already known.");
    EXPECT_EQ(chain.state.mempool.size(), kMempoolMaxTxs);
    // With batch_saves set, flush_state is what writes the full pool to disk for the reload.
    ASSERT_TRUE(flush_state(chain));
    EXPECT_EQ(load_node_state(chain.state_path)->mempool.size(), kMempoolMaxTxs);

    // By bytes: records of the largest size, on a fresh mempool.
    chain.state.mempool.clear();
    // The suffix 1000000 + i has seven digits, so each text is one byte shorter than this length
    // plus eight, and every record differs.
    const std::string fat(kMaxTxBytes - encoded_tx_size(test::text_record("")) - 8, 'f');
    std::size_t accepted = 0;
    for (int i = 0;; ++i) {
        auto r = submit_tx(chain, test::text_record(fat + std::to_string(1000000 + i)));
        if (!r) {
            EXPECT_EQ(r.error_text(), "Mempool full.");
            break;
        }
        ++accepted;
    }
    // Records just under kMaxTxBytes divide the byte cap; a cap of ten times kMaxTxBytes, for
    // example, would accept 10.
    EXPECT_EQ(accepted, kMempoolMaxBytes / kMaxTxBytes);
    std::size_t bytes = 0;
    for (const Bytes& e : chain.state.mempool) bytes += e.size();
    EXPECT_LE(bytes, kMempoolMaxBytes);
}

TEST_F(MempoolTest, TheStateFileStaysUnderItsBoundWithEveryPoolFull) {
    // Fill the mempool's bytes with the digits that take the most room in
    // the file (three-digit bytes), and every acknowledgement list.
    chain.batch_saves = true;
    // The suffix 10000000 + i has eight digits and fills the eight bytes left, keeping every
    // record distinct and as large as allowed.
    const std::string heavy(kMaxTxBytes - encoded_tx_size(test::text_record("")) - 8, '\xff');
    for (int i = 0;; ++i) {
        if (!submit_tx(chain, test::text_record(heavy + std::to_string(10000000 + i)))) break;
    }
    std::vector<std::string> ids;
    // Acknowledgement lists are keyed first by the real ids of pooled transactions, then by
    // made-up ids, so both the mempool's lists and the early pool are full.
    for (const Bytes& e : chain.state.mempool) ids.push_back(hex_encode(txid(decode_tx(e)->tx)));
    for (std::size_t i = 0; i < kMempoolMaxTxs + kEarlyAckPool; ++i) {
        std::string id = i < ids.size() ? ids[i] : hex_encode(blake2b_256(as_bytes(std::to_string(i))));
        for (std::size_t k = 0; k < kMaxAcksPerTx; ++k) {
            // Each node id is kMaxNodeIdLength long while k stays below 900: kMaxNodeIdLength - 3
            // letters plus a three-digit number starting at 100.
            chain.state.acks[id].push_back(std::string(kMaxNodeIdLength - 3, 'n') + std::to_string(100 + k));
        }
    }
    chain.state.reward_address = std::string(100, 'z');
    // With batch_saves set, save_state is followed by flush_state so that the measured file holds
    // everything.
    ASSERT_TRUE(save_state(chain));
    ASSERT_TRUE(flush_state(chain));
    const std::size_t size = test::read_bytes(chain.state_path).size();
    EXPECT_LT(size, kStateFileBound);
    // Records the measured size in the test output.
    RecordProperty("state_file_bytes", std::to_string(size));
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
        // The parser and confirm_peers, which reads ZOL_CONFIRM_PEERS, must agree on each value,
        // with nullptr meaning unset. Only ASCII digits with at most one leading + are taken, up
        // to 18446744073709551615 (2^64 - 1); anything else gives 2.
        EXPECT_EQ(parse_confirm_peers(c.value), c.want) << (c.value ? c.value : "(unset)");
        test::ScopedEnv env("ZOL_CONFIRM_PEERS", c.value);
        EXPECT_EQ(confirm_peers(), c.want) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace zol
