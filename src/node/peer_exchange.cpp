// The node's dealings with its peers: the chain fetch at start-up and the
// exchange of mempool contents and acknowledgements in every idle cycle.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fileio.h"
#include "mempool.h"
#include "validation.h"
#include "peer_exchange.h"
#include "sealing.h"
#include "work.h"

namespace zol {

using nlohmann::json;

namespace {

// Builds a 32-bit value from four bytes, least significant first; for example, bytes 2C 01 00 00
// give 300. The caller must make sure four bytes can be read at p.
uint32_t get_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Fewer than four bytes can never pass. Otherwise each character of kChainMagic is compared with
// the byte at the same position. The cast to uint8_t lets a character above 0x7F match its byte.
bool starts_with_magic(ByteView bytes) {
    return bytes.size() >= 4 && std::equal(kChainMagic.begin(), kChainMagic.end(), bytes.begin(),
                                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The encoding of our chain's first block, read back from the chain file;
// the built-in genesis block when the file cannot be read.
Bytes own_genesis_encoding(const Chain& chain) {
    // offsets[0] points at the first record's four-byte length field, and the block bytes follow
    // it. The record's trailing checksum is not read here. A short read at either step falls
    // through to the built-in block.
    if (!chain.offsets.empty()) {
        uint8_t len[4];
        const auto at = static_cast<off_t>(chain.offsets[0]);
        if (::pread(chain.file.get(), len, 4, at) == 4) {
            Bytes block(get_u32le(len));
            if (::pread(chain.file.get(), block.data(), block.size(), at + 4) == static_cast<ssize_t>(block.size())) {
                return block;
            }
        }
    }
    // This fallback is also taken when the chain has no blocks.
    return encode_block(genesis_block());
}

// A name beside the chain file that no other file of the node uses, its
// node-state name included.
std::string temp_chain_path(const std::string& chain_path) {
    // For example, "/data/chain.zol" gives "/data/.chain.zol.fetch-" plus the hex of six random
    // bytes plus ".tmp". A path without a slash gives a name in the current directory. The file
    // stays beside the chain file, so a later rename does not cross directories.
    const std::size_t slash = chain_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : chain_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? chain_path : chain_path.substr(slash + 1);
    return dir + "." + name + ".fetch-" + hex_encode(random_bytes(6)) + ".tmp";
}

// Whether a peer's answer to a write request settles it: taken, or refused
// for a reason that asking again will not change. A busy peer (503, "Node
// busy") or no answer leaves it for the next round.
bool settled(const std::optional<Bytes>& answer) {
    // The answer is parsed without exceptions, so a body that is not JSON or not an object counts
    // as unsettled. {"ok":false} settles only if it carries a string error that does not start
    // with "Node busy". A refusal without an error text is retried.
    if (!answer) return false;
    json doc = json::parse(answer->begin(), answer->end(), nullptr, false);
    if (!doc.is_object()) return false;
    auto ok = doc.find("ok");
    if (ok == doc.end() || !ok->is_boolean()) return false;
    if (ok->get<bool>()) return true;
    auto error = doc.find("error");
    return error != doc.end() && error->is_string() && !error->get_ref<const std::string&>().starts_with("Node busy");
}

}  // namespace

// Each record is a u32 length, that many block bytes, and a 32-byte blake2b-256 checksum of those
// bytes. Height 0 is accepted only when its bytes equal our genesis exactly. Each higher block is
// checked for framing, linkage, work and limits, then replayed transaction by transaction on the
// scratch ledger.
Result<void> check_fetched_chain(ByteView fetched, ByteView own_genesis) {
    if (!starts_with_magic(fetched)) return fail("not a ZOL chain file (magic ZOL\\x01)");
    std::size_t off = 4;
    uint64_t height = 0;
    Hash32 prev{};
    Chain scratch;  // the ledger only: notes, nullifiers, supply
    uint64_t transfers_sealed = 0, transfers_claimed = 0;
    while (off < fetched.size()) {
        const std::string at = "block " + std::to_string(height) + ": ";
        if (fetched.size() - off < 4) return fail(at + "the file ends inside its record");
        const uint32_t len = get_u32le(fetched.data() + off);
        // The check at 342 guarantees this subtraction cannot wrap. Widening to 64 bits keeps len
        // + 32 from overflowing.
        if (fetched.size() - off - 4 < uint64_t{len} + 32) return fail(at + "the file ends inside its record");
        ByteView bytes = fetched.subspan(off + 4, len);
        ByteView sum = fetched.subspan(off + 4 + len, 32);
        Hash32 real = blake2b_256(bytes);
        if (!std::equal(sum.begin(), sum.end(), real.begin())) return fail(at + "checksum mismatch");
        auto block = decode_block(bytes);
        if (!block) return fail(at + block.error_text());
        const BlockHeader& h = block->header;
        if (height == 0) {
            if (!std::equal(bytes.begin(), bytes.end(), own_genesis.begin(), own_genesis.end())) {
                return fail("another genesis block than ours");
            }
        } else {
            if (h.height != height) return fail(at + "carries height " + std::to_string(h.height));
            if (h.prev != prev) return fail(at + "does not link to the block before it");
            if (h.difficulty != kBlockDifficulty || !meets_difficulty(block->hash, kBlockDifficulty)) {
                return fail(at + "lacks its proof of work");
            }
            std::vector<Hash32> ids;
            ids.reserve(block->txs.size());
            for (const Transaction& tx : block->txs) ids.push_back(txid(tx));
            if (tx_root(ids) != h.tx_root) return fail(at + "its transactions do not match its header");
            if (block->txs.size() > kMaxBlockTxs) return fail(at + "holds more transactions than a block may");
            if (len > kMaxBlockBytes) return fail(at + "is larger than a block may be");
            // Replayed as if we sealed it: each transaction against the
            // ledger as it stands after the ones before it.
            for (const Transaction& tx : block->txs) {
                // transfers_sealed counts transfers replayed so far and transfers_claimed is what
                // earlier work rewards claimed. Each reward is judged against both and then adds
                // its own validated count.
                if (tx.type == TX_WORK) {
                    if (block->txs.size() != 1) return fail(at + "a work reward shares its block");
                    if (auto r = check_work_reward(tx, transfers_sealed, transfers_claimed); !r) {
                        return fail(at + r.error_text());
                    }
                    transfers_claimed += tx.validated;
                }
                // Applying each transaction before the next is validated makes a second spend of
                // one note, even within the same block, fail.
                if (auto valid = validate_tx(scratch, tx, true); !valid) return fail(at + valid.error_text());
                apply_block(scratch, {tx});
                if (tx.type == TX_TRANSFER) ++transfers_sealed;
            }
        }
        prev = block->hash;
        ++height;
        off += 4 + std::size_t{len} + 32;
    }
    // A file that holds only the magic is refused.
    if (height == 0) return fail("no block");
    return ok();
}

// Only length fields are read, so this counts cheaply before the full check. A truncated last
// record ends the count without an error. For example, magic plus one record of length 10 (4 + 10
// + 32 bytes) plus 20 stray bytes counts 1.
std::optional<uint64_t> fetched_block_count(ByteView fetched) {
    if (!starts_with_magic(fetched)) return std::nullopt;
    uint64_t count = 0;
    std::size_t off = 4;
    while (fetched.size() - off >= 4) {
        const uint64_t record = 4 + uint64_t{get_u32le(fetched.data() + off)} + 32;
        if (fetched.size() - off < record) break;
        off += static_cast<std::size_t>(record);
        ++count;
    }
    return count;
}

// The temporary file gets the current chain file's mode. The chain is opened from the temporary
// name, so path is reset to the real one afterwards. state_path and state are carried over from
// current rather than read again.
Result<Chain> adopt_fetched_chain(const Chain& current, ByteView fetched) {
    const std::string temp = temp_chain_path(current.path);
    const std::string_view bytes(reinterpret_cast<const char*>(fetched.data()), fetched.size());
    if (auto written = write_new_file(temp, bytes, kept_file_mode(current.path)); !written) return written.error();

    auto opened = open_chain(temp);
    if (!opened) {
        ::unlink(temp.c_str());
        return opened.error();
    }
    if (file_size(*opened) != fetched.size()) {
        // Opening changed the file (it cut off a record): not the chain we checked.
        ::unlink(temp.c_str());
        return fail("the fetched chain did not open as it was checked");
    }
    if (auto replaced = replace_file(temp, current.path); !replaced) return replaced.error();
    // The new chain is in place either way; a failed flush only means a
    // power cut could bring the old, still valid, chain back.
    (void)sync_parent_dir(current.path);

    Chain adopted = std::move(*opened);
    adopted.path = current.path;
    adopted.state_path = current.state_path;
    adopted.state = current.state;
    refresh_state_mirrors(adopted);
    return adopted;
}

// ours and our genesis encoding are computed once before asking any peer. A peer that does not
// answer, or whose chain is not longer, is skipped silently. Refusals and adoption errors are
// printed, and the next peer is tried. The first adopted chain ends the search, even if saving the
// state then fails.
bool fetch_longer_chain(Chain& chain, const ChainFetcher& fetch, const NodeConsole& console) {
    const uint64_t ours = block_count(chain);
    const Bytes own_genesis = own_genesis_encoding(chain);
    const std::vector<std::string> peers = chain.state.peers;
    for (const std::string& peer : peers) {
        auto fetched = fetch(peer);
        if (!fetched) continue;
        // Longer means more blocks: a few fat blocks must not displace
        // many thin ones.
        auto count = fetched_block_count(*fetched);
        if (!count || *count <= ours) continue;
        auto checked = check_fetched_chain(*fetched, own_genesis);
        if (!checked) {
            console.err("sync: chain of " + peer + " refused: " + checked.error_text());
            continue;
        }
        auto adopted = adopt_fetched_chain(chain, *fetched);
        if (!adopted) {
            console.err("sync: " + adopted.error_text());
            continue;
        }
        chain = std::move(*adopted);
        if (auto saved = save_state(chain); !saved) console.err("sync: " + saved.error_text());
        console.out("chain fetched from peer");
        return true;
    }
    return false;
}

// Without memory, a local scratch is used, so nothing carries over to the next call. With memory,
// both sets are cleared on every kExchangeMemoryRounds-th call (the 300th, 600th, ...), so
// transactions a peer may have lost are acknowledged and pushed again.
void exchange_with_peers(Chain& chain, const NodeConsole& console, ExchangeMemory* memory,
                         const std::function<bool()>& should_stop) {
    ExchangeMemory scratch;
    ExchangeMemory& mem = memory ? *memory : scratch;
    if (++mem.rounds % kExchangeMemoryRounds == 0) {
        mem.acked.clear();
        mem.pushed.clear();
    }
    // peers and mine are copies, so the loops below are not affected by what submit_tx does to
    // chain.state.
    const std::string own = own_node_id(chain.state);
    const std::vector<std::string> peers = chain.state.peers;
    const std::vector<Bytes> mine = chain.state.mempool;
    for (const std::string& peer : peers) {
        if (should_stop && should_stop()) break;
        // No answer, or an answer that is not a JSON object, marks the peer "down". A node_id
        // equal to ours means the entry leads back to this node, and it is marked "self" and
        // skipped. A missing node_id reads as an empty string.
        auto reply = http_request(peer, "GET", "/status", "application/json", ByteView{}, 3);
        json status = reply ? json::parse(reply->begin(), reply->end(), nullptr, false) : json();
        reply.reset();
        if (status.is_discarded() || !status.is_object()) {
            chain.state.peer_link[peer] = "down";
            continue;
        }
        auto id = status.find("node_id");
        const std::string their_id = id != status.end() && id->is_string() ? id->get<std::string>() : std::string();
        if (their_id == own) {
            chain.state.peer_link[peer] = "self";
            continue;
        }
        chain.state.peer_link[peer] = "up";

        auto& acked = mem.acked[peer];
        auto pool = status.find("mempool");
        std::size_t sent = 0;
        if (pool != status.end() && pool->is_array()) {
            // Non-object entries are skipped. Each raw transaction is offered to our mempool, and
            // its result is ignored, so the acknowledgement goes out whatever our verdict. Only
            // entries with an id send an acknowledgement and count toward kExchangeBatch. An id is
            // remembered only when the peer's answer settles it.
            for (const json& entry : *pool) {
                if (sent >= kExchangeBatch || (should_stop && should_stop())) break;
                if (!entry.is_object()) continue;
                auto txid_text = entry.find("id");
                const bool has_id = txid_text != entry.end() && txid_text->is_string();
                if (has_id && acked.count(txid_text->get_ref<const std::string&>())) continue;
                auto raw = entry.find("raw");
                if (raw != entry.end() && raw->is_string()) {
                    if (auto bytes = hex_decode(raw->get_ref<const std::string&>())) {
                        if (auto tx = decode_tx(*bytes)) (void)submit_tx(chain, tx->tx);
                    }
                }
                if (has_id) {
                    json ack = {{"node_id", own}, {"txid", txid_text->get<std::string>()}};
                    const std::string body = dump_json(ack);
                    auto answer = http_request(peer, "POST", "/ack", "application/json", as_bytes(body), 3);
                    if (settled(answer)) acked.insert(txid_text->get<std::string>());
                    ++sent;
                }
            }
        }
        // The parsed status is released before the push loop.
        status = json();
        auto& pushed = mem.pushed[peer];
        sent = 0;
        // An entry that does not decode has no id, so it is never remembered and is pushed again
        // every round.
        for (const Bytes& tx : mine) {
            if (sent >= kExchangeBatch || (should_stop && should_stop())) break;
            auto decoded = decode_tx(tx);
            const std::string id_hex = decoded ? hex_encode(txid(decoded->tx)) : std::string();
            if (!id_hex.empty() && pushed.count(id_hex)) continue;
            // Without waiting for the peer's verdict: a peer whose loop is
            // busy would otherwise hold this loop for seconds per push.
            auto answer = http_request(peer, "POST", "/tx?wait=0", "application/octet-stream", tx, 3);
            if (!id_hex.empty() && settled(answer)) pushed.insert(id_hex);
            ++sent;
        }
    }
    // The state is saved once per round, with the links gathered so far, even when should_stop
    // ended the round early.
    if (auto saved = save_state(chain); !saved) console.err("peers: " + saved.error_text());
}

}  // namespace zol
