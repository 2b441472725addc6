/*
 * Talks to nodes over HTTP. choose_node asks every candidate's /status in parallel and ranks the
 * answers. fetch_blocks pulls one page of blocks. submit_to_node picks a node through choose_node,
 * checks the encoded size against the node's request cap, then posts the transaction. Every
 * request gets its bounds from capped, and every reply is read by the node_docs readers. Any text
 * a node sends for display passes through node_text first.
 */
#include "node_client.h"

#include <algorithm>

#include "net.h"
#include "parallel.h"
#include "peer_file.h"
#include "text.h"

namespace zol {

namespace {

// Time-outs in seconds, handed to client_limits through capped; the block page, whose reply may
// reach kMaxPageReply, gets the longest.
constexpr int kStatusTimeout = 3;
constexpr int kBlocksTimeout = 15;
constexpr int kSubmitTimeout = 5;
// The node's request cap: a larger POST /tx is refused before it is read.
constexpr std::size_t kMaxRequestBody = 1024 * 1024;
// Counts code points and includes the ellipsis that ends a cut text.
constexpr std::size_t kMaxNodeText = 200;

// A view over the reply bytes with no copy; it is only valid while that Bytes lives, so each
// caller parses before the body is dropped.
std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The bounds of one call with the given time-out, its reply capped.
ClientLimits capped(std::string_view method, std::string_view path, int timeout, std::size_t max_reply) {
    // Starts from the client's default bounds for this method and path and replaces only the reply
    // ceiling.
    ClientLimits lim = client_limits(method, path, timeout);
    lim.max_reply = max_reply;
    return lim;
}

bool is_local_peer(std::string_view peer) {
    // The host is the text before the first colon, or the whole text when there is none, so
    // "localhost:8080" and "localhost" both count as local.
    const std::string_view host = peer.substr(0, peer.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

// Works in two passes. The first copies valid UTF-8 sequences and turns C0 and C1 control code
// points into spaces. The second trims the result and cuts it by code points, not bytes.
std::string node_text(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::string_view rest = text;
    while (!rest.empty()) {
        auto c = utf8_next(rest);
        if (!c) {
            // Not UTF-8 (a JSON text always is); the byte is dropped.
            rest.remove_prefix(1);
            continue;
        }
        if (c->cp < 0x20 || (c->cp >= 0x7F && c->cp <= 0x9F)) {
            clean.push_back(' ');
        } else {
            clean.append(rest.substr(0, c->len));
        }
        rest.remove_prefix(c->len);
    }
    std::string_view trimmed = trim_ws(clean);
    std::string out;
    std::size_t count = 0;
    std::string_view r = trimmed;
    const std::size_t total = utf8_length(trimmed).value_or(trimmed.size());
    while (!r.empty()) {
        auto c = utf8_next(r);
        const std::size_t len = c ? c->len : 1;
        // Past 200 characters the loop stops after 199 and appends the ellipsis, so the result is
        // exactly 200; a text of exactly 200 is kept whole. Example: 250 characters give the first
        // 199 plus "…".
        if (total > kMaxNodeText && count == kMaxNodeText - 1) {
            out += "\xE2\x80\xA6";  // U+2026 HORIZONTAL ELLIPSIS
            break;
        }
        out.append(r.substr(0, len));
        r.remove_prefix(len);
        ++count;
    }
    return out;
}

std::optional<NodeStatus> query_status(std::string_view peer) {
    const std::string_view p = trim_ws(peer);
    const auto body =
        http_request(p, "GET", "/status", "application/json", {}, capped("GET", "/status", kStatusTimeout, kMaxStatusReply));
    if (!body) return std::nullopt;
    auto s = read_status_document(as_text(*body));
    if (!s) return std::nullopt;
    // The trimmed text is both the address that was asked and the one stored, so the chosen node's
    // peer can be used directly by the POST in submit_to_node.
    s->peer = std::string(p);
    return s;
}

Result<NodeStatus> choose_node(const std::vector<std::string>& peers) {
    std::vector<std::string> candidates;
    // Keeps the order: the caller's peers first, then the defaults, each compared after trimming.
    auto add = [&](std::string_view text) {
        const std::string t(trim_ws(text));
        if (t.empty() || std::find(candidates.begin(), candidates.end(), t) != candidates.end()) return;
        candidates.push_back(t);
    };
    for (const std::string& p : peers) add(p);
    for (const std::string& p : default_peers()) add(p);

    // Every candidate is asked at once, so the slowest answer, not the sum
    // of them, bounds the wait; the answers keep the candidates' order.
    std::vector<std::optional<NodeStatus>> answers(candidates.size());
    parallel_for(candidates.size(), candidates.size(), [&](std::size_t i) {
        // A query that throws is treated like one that gets no answer, so it neither leaves the
        // loop nor affects the other slots.
        try {
            answers[i] = query_status(candidates[i]);
        } catch (...) {
            answers[i].reset();
        }
    });

    std::vector<NodeStatus> up;
    for (auto& a : answers) {
        if (a) up.push_back(std::move(*a));
    }
    if (up.empty()) return fail(std::string(kNoNodeReachable));
    // Stable, so the earlier candidate wins among nodes that are equal on all three keys. Example:
    // a local and a remote node, both at height 10 with supply 500, rank the remote first; at
    // heights 10 and 11, the 11 wins whatever its host.
    std::stable_sort(up.begin(), up.end(), [](const NodeStatus& a, const NodeStatus& b) {
        if (a.height != b.height) return a.height > b.height;
        if (a.supply != b.supply) return a.supply > b.supply;
        return !is_local_peer(a.peer) && is_local_peer(b.peer);
    });
    return std::move(up.front());
}

Result<BlocksReply> fetch_blocks(std::string_view peer, uint64_t from, PageFailure* why,
                               const std::optional<std::chrono::milliseconds>& total) {
    PageFailure ignored = PageFailure::none;
    // Without `why`, failures go to a local, so the code below may set `failure` unconditionally.
    PageFailure& failure = why ? *why : ignored;
    const std::string path = "/blocks?from=" + std::to_string(from) + "&limit=" + std::to_string(kPageBlocks);
    ClientLimits lim = capped("GET", path, kBlocksTimeout, kMaxPageReply);
    // A caller's remaining budget can only shorten the default overall deadline.
    if (total) lim.total = std::min(lim.total, *total);
    HttpFailure http = HttpFailure::none;
    auto body = http_request(trim_ws(peer), "GET", path, "application/json", {}, lim, &http);
    if (!body) {
        failure = http == HttpFailure::timed_out   ? PageFailure::timed_out
                  : http == HttpFailure::too_large ? PageFailure::too_large
                                                   : PageFailure::no_reply;
        return fail(std::string(kNoBlocks));
    }
    auto page = read_block_page(as_text(*body));
    // The reply's bytes are not needed once read.
    Bytes().swap(*body);
    // Set before the checks, so every later failure reports bad_page unless it is overwritten
    // below.
    failure = PageFailure::bad_page;
    if (!page) return fail(std::string(kBadBlocks));
    if (page->ok) {
        failure = PageFailure::none;
        return std::move(*page);
    }
    // When "ok" is not true, an "error" text marks a refusal; a page with neither is a bad page.
    if (page->error) {
        failure = PageFailure::refused;
        return fail(node_text(*page->error));
    }
    return fail(std::string(kBadBlocks));
}

Result<std::string> submit_to_node(const std::vector<std::string>& peers, const Transaction& tx) {
    auto node = choose_node(peers);
    if (!node) return node.error();
    // The encoder cannot write more than 65,535 inputs or outputs or a
    // longer ciphertext, and the node refuses any request body over 1 MiB
    // unread; neither may be sent.
    std::size_t size = 1 + 8 + 2 + std::min(tx.data.size(), kMaxField) + 1 + std::min<std::size_t>(tx.label.size(), 255) +
                       2 + tx.inputs.size() * (32 + 32 + 64) + 2;
    bool long_field = tx.inputs.size() > kMaxField || tx.outputs.size() > kMaxField;
    for (const TxOutput& o : tx.outputs) {
        size += 16 + 32 + 32 + 2 + o.ciphertext.size();
        long_field = long_field || o.ciphertext.size() > kMaxField;
    }
    if (size > kMaxRequestBody || long_field)
        return fail("Transfer too large for a node to accept (over 1 MiB).");
    const Bytes body = encode_tx(tx);
    const auto answer = http_request(node->peer, "POST", "/tx", "application/octet-stream", body,
                                     capped("POST", "/tx", kSubmitTimeout, kMaxTxReply));
    // No reply and an unreadable reply both end in kNotAccepted with no reason.
    const auto reply = answer ? read_tx_reply(as_text(*answer)) : std::nullopt;
    if (!reply) return fail(std::string(kNotAccepted));
    if (!reply->ok) {
        // The node's reason, when it gave one, is what the user can act on.
        const std::string reason = reply->error ? node_text(*reply->error) : std::string();
        // An "error" that cleans to nothing, such as only spaces or control characters, leaves
        // kNotAccepted without a trailing space.
        return fail(reason.empty() ? std::string(kNotAccepted) : std::string(kNotAccepted) + " " + reason);
    }
    // The txid is computed locally from the transaction, not read from the node's reply.
    return hex_encode(txid(tx));
}

}  // namespace zol
