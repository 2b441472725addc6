#include "mempool.h"

#include <algorithm>
#include <cstdlib>

#include "validation.h"

namespace zol {

Result<std::string> submit_tx(Chain& chain, const Transaction& tx) {
    if (auto valid = validate_tx(chain, tx, false); !valid) return valid.error();
    Hash32 id = txid(tx);
    for (const Bytes& entry : chain.state.mempool) {
        auto known = decode_tx(entry);
        if (known && txid(known->tx) == id) return fail("Transaction already known.");
    }
    chain.state.mempool.push_back(encode_tx(tx));
    if (auto saved = save_state(chain); !saved) return saved.error();
    return hex_encode(id);
}

std::string own_node_id(const NodeState& state) {
    if (!state.node_id.empty()) return state.node_id;
    if (!state.reward_address.empty()) return state.reward_address;
    return "anonymous";
}

Result<uint64_t> record_ack(Chain& chain, std::string_view txid_hex, std::string_view node_id) {
    std::string key(txid_hex);
    if (!node_id.empty() && node_id != own_node_id(chain.state)) {
        auto& list = chain.state.acks[key];
        if (std::find(list.begin(), list.end(), node_id) == list.end()) {
            list.emplace_back(node_id);
            if (auto saved = save_state(chain); !saved) return saved.error();
        }
    }
    auto it = chain.state.acks.find(key);
    return it == chain.state.acks.end() ? uint64_t{0} : uint64_t{it->second.size()};
}

uint64_t parse_confirm_peers(const char* value) {
    constexpr uint64_t fallback = 2;
    if (value == nullptr) return fallback;
    std::string_view s(value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return fallback;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return fallback;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return fallback;
        n = n * 10 + digit;
    }
    return n;
}

uint64_t confirm_peers() { return parse_confirm_peers(std::getenv("ZOL_CONFIRM_PEERS")); }

}  // namespace zol
