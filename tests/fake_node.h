// A node stand-in for light-client tests: an HTTP listener on a free port
// that serves a status document and block pages from blocks the test
// supplies, records what it is asked, and accepts transactions. Fields may
// be changed between requests under the lock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "net.h"
#include "notes.h"

namespace zol::test {

using nlohmann::json;

class FakeNode {
public:
    std::mutex lock;
    json status = json{{"ok", true}, {"height", -1}, {"tip", ""}, {"supply", 0}, {"mempool", json::array()}};
    std::vector<json> blocks;            // block objects, height = position
    std::optional<std::string> blocks_reply;  // served verbatim instead of pages
    std::string tx_reply = R"({"ok":true})";
    std::vector<Bytes> posted;           // bodies of POST /tx
    std::map<std::string, int> asked;    // request counts by path prefix
    std::vector<uint64_t> froms;         // "from" of every block page request
    // Overrides the page's "next" (to play a misbehaving node).
    std::optional<json> next_override;
    // Pages from this height on fail with this error text.
    std::optional<uint64_t> fail_from;
    std::string fail_text = "read error";

    FakeNode() {
        ListenerConfig cfg;
        cfg.host = "0.0.0.0";
        cfg.port = 0;
        cfg.announce = false;
        auto l = start_listener([this](const Request& r) { return handle(r); }, cfg);
        if (!l) ADD_FAILURE() << l.error_text();
        listener_ = std::move(*l);
    }

    // "127.0.0.1:<port>"; other loopback addresses count as remote nodes.
    std::string peer(const char* host = "127.0.0.1") const { return std::string(host) + ":" + std::to_string(listener_.port()); }

    // Appends a block of these transactions; its height is its position
    // and its hash is made from the height and a salt (so a replaced chain
    // differs).
    void add_block(const std::vector<Transaction>& txs, uint64_t time = 1000, uint8_t salt = 0) {
        std::lock_guard<std::mutex> g(lock);
        json t = json::array();
        for (const Transaction& tx : txs) t.push_back(tx_json(tx));
        const uint64_t h = blocks.size();
        blocks.push_back(json{{"hash", block_hash_text(h, salt)},
                              {"height", h},
                              {"prev", h == 0 ? std::string(64, '0') : blocks.back()["hash"].get<std::string>()},
                              {"timestamp", time + h},
                              {"txs", std::move(t)}});
        status["height"] = h;
        status["tip"] = blocks.back()["hash"];
    }

    static std::string block_hash_text(uint64_t height, uint8_t salt) {
        Bytes in(9, 0);
        for (int i = 0; i < 8; ++i) in[i] = static_cast<uint8_t>(height >> (8 * i));
        in[8] = salt;
        return hex_encode(blake2b_256(in));
    }

    int count(const std::string& prefix) {
        std::lock_guard<std::mutex> g(lock);
        return asked[prefix];
    }

private:
    Reply handle(const Request& r) {
        std::lock_guard<std::mutex> g(lock);
        if (r.line.rfind("GET /status", 0) == 0) {
            ++asked["/status"];
            return make_reply(200, "application/json", status.dump());
        }
        if (r.line.rfind("GET /blocks", 0) == 0) {
            ++asked["/blocks"];
            const uint64_t from = query_u64(r.line, "from").value_or(0);
            const uint64_t limit = query_u64(r.line, "limit").value_or(32);
            froms.push_back(from);
            if (blocks_reply) return make_reply(500, "application/json", *blocks_reply);
            if (fail_from && from >= *fail_from)
                return make_reply(500, "application/json", json{{"ok", false}, {"error", fail_text}}.dump());
            json page = json::array();
            for (uint64_t h = from; h < blocks.size() && page.size() < limit; ++h) page.push_back(blocks[h]);
            json doc{{"ok", true},
                     {"from", from},
                     {"height", static_cast<int64_t>(blocks.size()) - 1},
                     {"tip", blocks.empty() ? "" : blocks.back()["hash"].get<std::string>()},
                     {"next", page.empty() ? from : page.back()["height"].get<uint64_t>() + 1},
                     {"blocks", std::move(page)}};
            if (next_override) doc["next"] = *next_override;
            return make_reply(200, "application/json", doc.dump());
        }
        if (r.line.rfind("POST /tx", 0) == 0) {
            ++asked["/tx"];
            posted.push_back(request_body(r.bytes).value_or(Bytes{}));
            return make_reply(200, "application/json", tx_reply);
        }
        return make_reply(404, "text/plain", "no");
    }

    Listener listener_;
};

// A transaction paying each (keys, amount, memo) one output, spending the
// given note ids, with the given sender text. Signatures are left empty:
// the light client does not check them.
struct Pay {
    const WalletKeys* to;
    int64_t amount;
    std::string memo;
};
inline Transaction make_tx(const std::vector<Pay>& outputs, const std::vector<std::string>& spend = {},
                           const std::string& from = "zol1sender", uint8_t type = TX_TRANSFER, int64_t ts = 1) {
    Transaction tx;
    tx.type = type;
    tx.timestamp = ts;
    for (const std::string& id : spend) {
        TxInput in;
        auto h = hex32_parse(id);
        if (h) in.note_id = *h;
        tx.inputs.push_back(in);
    }
    for (const Pay& p : outputs) {
        auto o = make_output(from, p.to->view_pk, p.amount, p.memo);
        if (!o) ADD_FAILURE() << o.error_text();
        else tx.outputs.push_back(std::move(*o));
    }
    return tx;
}

}  // namespace zol::test
