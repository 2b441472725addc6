/*
 * Checks the depth-bounded JSON parser and the readers for the node's status documents, block
 * pages and transaction replies, using crafted JSON text. Most cases build a document with
 * nlohmann::json, dump it to text and pass it to a read_* function, then inspect the optional
 * result. No result means the whole text was refused. Malformed members inside an accepted
 * document come back as defaults or are dropped one by one. Nesting deeper than 64 levels anywhere
 * in a document refuses it, whichever member holds the nesting.
 */
#include "node_docs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bounded_json.h"
#include "crypto.h"

namespace zol {
namespace {

using nlohmann::json;

// Wraps inner in `levels` matching brackets, so nest(2) gives "[[0]]" and its depth equals
// `levels`.
std::string nest(std::size_t levels, const std::string& inner = "0") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Sixty-four hex digits, the hex length of a 32-byte id.
const std::string kId(64, 'e');

// An output that decodes: 32 hex digits make a 16-byte stealth tag, 64 make each 32-byte key, and
// "00ff" decodes to the two ciphertext bytes the status test checks.
json output_json() {
    return json{{"stealth_tag", std::string(32, '1')},
                {"eph_pub", std::string(64, '2')},
                {"auth_pk", std::string(64, '3')},
                {"ciphertext", "00ff"}};
}

/*---- Nesting ----*/

TEST(BoundedJson, DepthLimitCountsContainersOutsideStrings) {
    struct Case {
        std::string text;
        bool within;
    };
    // The limit is 64 levels: nest(64) passes and nest(65) fails. An enclosing object counts as a
    // level, so 63 arrays inside one make 64. Brackets inside a string are not counted, even after
    // an escaped quote. The 100 stray closers do not lower the count, so nest(65) after them still
    // fails.
    const Case cases[] = {
        {nest(64), true},
        {nest(65), false},
        {"{\"a\":" + nest(63) + "}", true},
        {"{\"a\":" + nest(64) + "}", false},
        {"\"" + std::string(100, '[') + "\"", true},             // brackets inside a string
        {"[\"\\\"" + std::string(100, '[') + "\"]", true},       // after an escaped quote
        {std::string(100, ']') + nest(65), false},               // stray closers give no room
        {nest(1000000), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_depth_within(c.text), c.within) << c.text.substr(0, 80);
        // A parsed value comes back only when the text is both within depth and valid JSON, so the
        // stray-closer and million-level cases fail on both counts.
        EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.within && json::accept(c.text)) << c.text.substr(0, 80);
    }
    // A truncated object is refused, and whitespace around a valid document is allowed.
    EXPECT_FALSE(parse_json_bounded("{\"a\":"));
    EXPECT_EQ(*parse_json_bounded(" [1, {\"b\": [2]}] "), json::parse("[1,{\"b\":[2]}]"));
}

// A million levels inside any member: not JSON, and no crash (a parsed
// value of that depth would overflow the stack when copied or compared).
TEST(NodeDocs, DeepNestingAnywhereIsNotJson) {
    const std::string deep = nest(1000000);
    // Each document is otherwise acceptable; deep nesting in the mempool, in node_id, in an
    // unknown transaction member or in the error member refuses all of it.
    EXPECT_FALSE(read_status_document(R"({"ok":true,"height":3,"mempool":[)" + deep + "]}"));
    EXPECT_FALSE(read_status_document(R"({"ok":true,"node_id":)" + deep + "}"));
    EXPECT_FALSE(read_block_page(R"({"ok":true,"blocks":[{"height":0,"txs":[{"id":")" + kId + R"(","x":)" + deep +
                                 "}]}]}"));
    EXPECT_FALSE(read_tx_reply(R"({"ok":false,"error":)" + deep + "}"));
    // Just within the limit is read (64 levels, the document's own included).
    EXPECT_TRUE(read_status_document(R"({"ok":true,"junk":)" + nest(63) + "}"));
    // Sixty-four arrays plus the document's own object make 65 levels, one past the limit.
    EXPECT_FALSE(read_status_document(R"({"ok":true,"junk":)" + nest(64) + "}"));
}

/*---- Status documents ----*/

TEST(NodeDocs, StatusKeepsOnlyPendingTransfersThatSpendSomething) {
    // Only one input is a 64-digit id (a short string and a number are not). Only one output
    // decodes (a bad tag and a number do not). A need of -1 does not read as true.
    const json entry{{"type", 2}, {"id", kId}, {"inputs", {std::string(64, 'a'), "short", 5}},
                     {"outputs", {output_json(), json{{"stealth_tag", "zz"}}, 3}}, {"acks", 1}, {"need", -1}};
    // Of the five mempool elements, only `entry` is kept: the type-1 record, the type-2 record
    // with no inputs, the empty object and the number 7 are all dropped.
    const json doc{{"ok", true},
                   {"height", 12},
                   {"tip", std::string(64, 'f')},
                   {"supply", 40},
                   {"confirm_peers", 3},
                   {"mempool",
                    {entry, json{{"type", 1}, {"id", kId}, {"inputs", {std::string(64, 'a')}}},
                     json{{"type", 2}, {"id", kId}, {"inputs", json::array()}}, json::object(), 7}}};
    auto s = read_status_document(doc.dump());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->height, 12);
    EXPECT_EQ(s->tip, std::string(64, 'f'));
    EXPECT_EQ(s->supply, 40);
    EXPECT_EQ(s->confirm_peers, 3u);
    ASSERT_EQ(s->mempool.size(), 1u);
    const MempoolEntry& e = s->mempool[0];
    EXPECT_EQ(e.tx.id, kId);
    ASSERT_EQ(e.tx.inputs.size(), 1u) << "only 64-digit note ids";
    // Sixty-four 'a' digits decode to 32 bytes of 0xaa.
    EXPECT_EQ(e.tx.inputs[0], Hash32{[] { Hash32 h; h.fill(0xaa); return h; }()});
    ASSERT_EQ(e.tx.outputs.size(), 1u) << "only outputs that decode";
    EXPECT_EQ(e.tx.outputs[0].ciphertext, (Bytes{0x00, 0xff}));
    EXPECT_EQ(e.acks, 1u);
    EXPECT_FALSE(e.need);

    // A tip longer than a hash is not kept; a repeated member counts last.
    auto t = read_status_document(R"({"ok":true,"tip":")" + std::string(65, 'a') + R"(","height":1,"height":"x"})");
    ASSERT_TRUE(t);
    // A 65-digit tip is not kept as a hash, so it reads as empty.
    EXPECT_EQ(t->tip, "");
    // The last "height" is the string "x", which is not a number, so height reads as -1 rather
    // than the earlier 1.
    EXPECT_EQ(t->height, -1);
    // Refused as a whole: ok false or a string, a non-object, a bare number, empty text and an
    // unclosed object.
    for (const char* refused : {R"({"ok":false})", R"({"ok":"true"})", "[]", "5", "", R"({"ok":true)"})
        EXPECT_FALSE(read_status_document(refused)) << refused;
}

/*---- Block pages ----*/

TEST(NodeDocs, PageReadsBlocksAndDropsWhatCannotMatter) {
    // The id is upper-case hex; the read page gives it in lower case.
    json good_tx{{"id", std::string(64, 'A')}, {"inputs", {std::string(64, 'b')}}, {"outputs", {output_json()}}};
    // The first block holds four transactions, and only good_tx survives. The others have a short
    // id, no inputs or outputs, or are empty. The second block has a negative height, a non-hex
    // hash and a non-array txs, and is still kept with defaults. The trailing 17 is not an object
    // and is dropped.
    json page{{"ok", true},
              {"height", 9},
              {"next", 3},
              {"blocks",
               {json{{"height", 1},
                     {"timestamp", 77},
                     {"hash", std::string(64, 'c')},
                     {"txs",
                      {good_tx, json{{"id", "short"}, {"outputs", {output_json()}}}, json{{"id", kId}},
                       json::object()}}},
                json{{"height", -4}, {"hash", "not hex"}, {"txs", "none"}}, 17}}};
    auto p = read_block_page(page.dump());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->ok);
    EXPECT_EQ(p->height, 9);
    EXPECT_EQ(p->next, 3u);
    ASSERT_EQ(p->blocks.size(), 2u) << "object elements only";
    EXPECT_EQ(p->blocks[0].height, 1u);
    EXPECT_EQ(p->blocks[0].timestamp, 77u);
    ASSERT_EQ(p->blocks[0].txs.size(), 1u);
    EXPECT_EQ(p->blocks[0].txs[0].id, std::string(64, 'a'));
    EXPECT_EQ(p->blocks[0].txs[0].outputs.size(), 1u);
    // A negative height reads as 0.
    EXPECT_EQ(p->blocks[1].height, 0u);
    EXPECT_EQ(p->blocks[1].hash, "");
    EXPECT_TRUE(p->blocks[1].txs.empty());

    // At most 32 blocks: a 33rd makes it no page at all.
    json many{{"ok", true}, {"blocks", json::array()}};
    // Thirty-two blocks, heights 0 to 31, are still a page.
    for (int i = 0; i < 32; ++i) many["blocks"].push_back(json{{"height", i}});
    EXPECT_TRUE(read_block_page(many.dump()));
    many["blocks"].push_back(json{{"height", 32}});
    EXPECT_FALSE(read_block_page(many.dump()));

    // A refusal from the node is still a page: ok is false and the error text is carried.
    auto refused = read_block_page(R"({"ok":false,"error":"read error"})");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, "read error");
    EXPECT_FALSE(read_block_page("[]"));
    EXPECT_FALSE(read_block_page("not json"));
}

// The error member is present only on a refusal; an ok reply gives no error.
TEST(NodeDocs, TxReplyReadsOkAndError) {
    auto r = read_tx_reply(R"({"ok":false,"error":"Bad spend signature."})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, "Bad spend signature.");
    r = read_tx_reply(R"({"ok":true,"txid":"ab"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_FALSE(r->error);
    EXPECT_FALSE(read_tx_reply("garbage"));
}

}  // namespace
}  // namespace zol
