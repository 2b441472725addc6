/*
 * Connects the HTTP listener to the node loop: handle_request answers each request line, reading
 * status and blocks from disk and turning every write (POST /tx, /ack, /reward, /peers) into a
 * NodeMsg sent through a bounded channel. The two ends of the channel share one MsgQueue guarded
 * by a mutex, and a condition variable wakes a receiver that waits; limits on message count and
 * payload bytes make a full queue answer 503 instead of growing. On the loop's side,
 * handle_message applies each message to the Chain. For a transaction that waits, it sets the
 * verdict in the LaterReply that the pending HTTP reply also holds. GET /status never reads the
 * chain in memory: it reads the saved state file and caches the document until that file's device,
 * inode, size or modification time, the ack threshold or the port changes. Admin routes are
 * screened on the request line before the body arrives, then checked again with their headers in
 * handle_request.
 */
#include "node_api.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "fileio.h"
#include "mempool.h"
#include "sealing.h"
#include "state.h"
#include "work.h"
#include "text.h"

namespace zol {

using nlohmann::json;

/*---- Channel ----*/

namespace {

// Only a Tx body and the two strings of an Ack count toward the byte limit; Reward and Peers count
// 0, so only the message-count limit bounds them. send and both receive paths call this same
// function on the same unchanged message, so the queue's byte total returns to zero once the queue
// is drained.
std::size_t payload_bytes(const NodeMsg& msg) {
    if (const auto* tx = std::get_if<NodeMsg::Tx>(&msg.body)) return tx->bytes.size();
    if (const auto* ack = std::get_if<NodeMsg::Ack>(&msg.body)) return ack->txid.size() + ack->node_id.size();
    return 0;
}

}  // namespace

// Returns false only when the queue is full; the caller then answers 503. For example, with
// max_bytes 100 and 80 bytes queued, a 30-byte transaction is refused because 110 > 100. A single
// message larger than max_bytes is never accepted, even into an empty queue.
bool MsgSender::send(NodeMsg msg) const {
    const std::size_t bytes = payload_bytes(msg);
    {
        std::lock_guard<std::mutex> lock(q_->mutex);
        // After the receiver is gone, the message is dropped but reported as sent, so the HTTP
        // side does not answer "busy".
        if (q_->receiver_gone) return true;
        if (q_->items.size() >= q_->max_messages || q_->bytes + bytes > q_->max_bytes) return false;
        q_->bytes += bytes;
        q_->items.push_back(std::move(msg));
    }
    // The notification is sent after the lock is released, so the woken receiver does not at once
    // block on the mutex.
    q_->ready.notify_one();
    return true;
}

// Marks the queue so later sends drop their messages, and clears what is queued so those messages,
// with any LaterReply they hold, are released now rather than when the last sender goes. A
// receiver without a queue has nothing to mark.
MsgReceiver::~MsgReceiver() {
    if (!q_) return;
    std::lock_guard<std::mutex> lock(q_->mutex);
    q_->receiver_gone = true;
    q_->items.clear();
}

// Never waits: it takes the oldest message (first in, first out) or returns nullopt at once.
std::optional<NodeMsg> MsgReceiver::try_recv() {
    std::lock_guard<std::mutex> lock(q_->mutex);
    if (q_->items.empty()) return std::nullopt;
    NodeMsg msg = std::move(q_->items.front());
    q_->items.pop_front();
    q_->bytes -= payload_bytes(msg);
    return msg;
}

// The predicate covers spurious wakeups and messages that arrived before the wait began. Returns
// nullopt only when the deadline passes with the queue still empty.
std::optional<NodeMsg> MsgReceiver::recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(q_->mutex);
    if (!q_->ready.wait_until(lock, deadline, [&] { return !q_->items.empty(); })) return std::nullopt;
    NodeMsg msg = std::move(q_->items.front());
    q_->items.pop_front();
    q_->bytes -= payload_bytes(msg);
    return msg;
}

bool MsgReceiver::waiting() const {
    std::lock_guard<std::mutex> lock(q_->mutex);
    return !q_->items.empty();
}

// Both ends hold the same shared queue, so it lives as long as either end; the limits are fixed
// here for its whole life.
std::pair<MsgSender, MsgReceiver> make_channel(std::size_t max_messages, std::size_t max_bytes) {
    auto q = std::make_shared<detail::MsgQueue>();
    q->max_messages = max_messages;
    q->max_bytes = max_bytes;
    return {MsgSender(q), MsgReceiver(q)};
}

/*---- Reply documents ----*/

std::string help_text() {
    // The plain-text reply to any request line that matches no route.
    return "ZOL node 19191\n"
           "GET /status\n"
           "GET /blocks?from=\n"
           "GET /chain\n"
           "POST /tx\n"
           "POST /ack\n"
           "POST /reward\n"
           "POST /peers\n";
}

std::string ok_json(bool ok) { return ok ? R"({"ok":true})" : R"({"ok":false})"; }

// Compact output; invalid UTF-8 in a string is replaced instead of throwing, so text taken from
// the network cannot make the dump fail.
std::string dump_json(const json& doc) { return doc.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

// nullptr both for a document that is not an object and for a missing key, so callers never index
// a non-object.
const json* member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// An empty string when the member is missing or is not a string; callers cannot tell these cases
// from a real empty string.
std::string text_member(const json& obj, const char* key) {
    const json* m = member(obj, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A non-negative integer member; 0 when absent or anything else.
uint64_t count_member(const json& obj, const char* key) {
    // Unsigned is tested first because nlohmann also reports an unsigned number as integer.
    // Examples: -5 gives 0, 3.5 gives 0 (a float is not an integer), "7" gives 0.
    const json* m = member(obj, key);
    if (!m) return 0;
    if (m->is_number_unsigned()) return m->get<uint64_t>();
    if (m->is_number_integer()) {
        auto v = m->get<int64_t>();
        return v < 0 ? 0 : static_cast<uint64_t>(v);
    }
    return 0;
}

// A signed integer member; -1 when absent, not an integer or too large.
int64_t height_member(const json& obj, const char* key) {
    const json* m = member(obj, key);
    if (!m) return -1;
    if (m->is_number_unsigned()) {
        auto v = m->get<uint64_t>();
        return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(v);
    }
    if (m->is_number_integer()) return m->get<int64_t>();
    return -1;
}

// Caps at the largest uint64_t: max - 1 plus 5 gives max, instead of wrapping round to 3.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Parses without exceptions; malformed text and any non-object (an array, a number) both become an
// empty object.
json parse_object(std::string_view text) {
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return json::object();
    return doc;
}

// The bytes of one stored mempool element: its integers from 0 to 255, in
// order; other elements are skipped.
Bytes stored_bytes(const json& element) {
    Bytes out;
    if (!element.is_array()) return out;
    out.reserve(element.size());
    for (const json& b : element) {
        if (b.is_number_unsigned()) {
            auto v = b.get<uint64_t>();
            // Out-of-range values are dropped, not clamped: [1, 300, 2] gives the two bytes 1 and
            // 2.
            if (v <= 255) out.push_back(static_cast<uint8_t>(v));
        } else if (b.is_number_integer()) {
            auto v = b.get<int64_t>();
            if (v >= 0 && v <= 255) out.push_back(static_cast<uint8_t>(v));
        }
    }
    return out;
}

// The state file as a JSON object, like parse_object, except that the
// mempool's stored bytes go straight into `pool` (the elements from 0 to
// 255 of each entry, others skipped, as stored_bytes reads them) instead of
// into the tree, where each byte would take a JSON value of its own: a full
// mempool would otherwise cost hundreds of megabytes to read.
json parse_state_for_status(std::string_view text, std::vector<Bytes>& pool) {
    // The callback sees the parser's depth: 1 for members of the top-level object, 2 for mempool
    // entries, 3 for the numbers inside an entry. key keeps the last top-level key, so only a
    // top-level "mempool" array is captured.
    std::string key;
    bool in_mempool = false;
    bool in_entry = false;  // inside an entry that is an array
    auto capture = [&](int depth, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        if (depth == 1 && event == E::key) key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        if (depth == 1 && event == E::array_start && key == "mempool") {
            in_mempool = true;
            pool.clear();  // a member given twice: the last one counts
            return true;
        }
        if (!in_mempool) return true;
        if (depth == 1 && event == E::array_end) {
            in_mempool = false;
            return true;
        }
        // Each array entry opens a new element of pool. An object entry (next branch) clears
        // in_entry, so its numbers are never captured and it adds no element.
        if (depth == 2 && event == E::array_start) {
            pool.emplace_back();
            in_entry = true;
            return true;
        }
        if (depth == 2 && event == E::object_start) {
            in_entry = false;
            return true;
        }
        if (depth == 2 && event == E::array_end) in_entry = false;
        if (depth == 3 && event == E::value && in_entry) {
            // The same 0 to 255 filter as stored_bytes, so both mempool paths of the status
            // document see the same bytes.
            if (parsed.is_number_unsigned() && parsed.get<uint64_t>() <= 255) {
                pool.back().push_back(static_cast<uint8_t>(parsed.get<uint64_t>()));
            } else if (parsed.is_number_integer() && parsed.get<int64_t>() >= 0 && parsed.get<int64_t>() <= 255) {
                pool.back().push_back(static_cast<uint8_t>(parsed.get<int64_t>()));
            }
        }
        // Everything inside the mempool stays out of the tree.
        return event == E::key || event == E::array_start || event == E::object_start;
    };
    // Passing the callback makes the tree drop the values it rejects, so the mempool array holds
    // none of its entries once parsing ends.
    json doc = json::parse(text.begin(), text.end(), capture, false);
    if (doc.is_discarded() || !doc.is_object()) {
        // Malformed text yields no mempool along with the empty state, so a broken file is not
        // reported partly.
        pool.clear();
        return json::object();
    }
    return doc;
}

// A plain prefix test: "GET /statusx" matches "GET /status" as well.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Reply json_reply(uint16_t status, const json& doc) { return make_reply(status, "application/json", dump_json(doc)); }

Reply fixed_reply(uint16_t status, bool ok) { return make_reply(status, "application/json", ok_json(ok)); }

// A text from the network made safe for a console line: control characters
// (C0, DEL and C1) become "?", so a client cannot break the one-line-per-
// event log or send escape sequences to the operator's terminal.
std::string console_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<uint8_t>(s[i]);
        // Tab, newline, carriage return and ESC each become one "?".
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<uint8_t>(s[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(s[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Matches the request line by prefix, so any query or suffix after the path still counts as admin.
bool is_admin_line(std::string_view line) {
    return starts_with(line, "POST /reward") || starts_with(line, "POST /peers");
}

// Spaces and tabs are trimmed at both ends, and a carriage return only at the end, which is where
// a CRLF line leaves it.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The values of every header line called `name` (any case) in a head.
std::vector<std::string_view> header_values(std::string_view head, std::string_view name) {
    std::vector<std::string_view> out;
    // The head is split on "\n" alone; the "\r" each line keeps is removed by trim_blanks. A line
    // with no colon is skipped.
    std::size_t at = head.find('\n');  // the request line is no header
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = head.find('\n', start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t colon = line.find(':');
        // The name is compared without regard to case after trimming: "content-type :
        // application/json; x" yields "application/json; x".
        if (colon != std::string_view::npos && iequals(trim_blanks(line.substr(0, colon)), name)) {
            out.push_back(trim_blanks(line.substr(colon + 1)));
        }
        at = end;
    }
    return out;
}

// The head ends with the CRLF of the last header line and leaves out the blank line. Without a
// blank line, all bytes count as head.
std::string_view head_of(const Request& request) {
    std::string_view all(reinterpret_cast<const char*>(request.bytes.data()), request.bytes.size());
    const std::size_t end = all.find("\r\n\r\n");
    return end == std::string_view::npos ? all : all.substr(0, end + 2);
}

// The reply of an admin endpoint: no web page may read it.
Reply admin_reply(uint16_t status, bool ok) {
    Reply r = make_reply(status, "application/json", ok ? R"({"ok":true})" : R"({"ok":false})");
    // Admin replies turn off the any-origin permission that make_reply's other replies keep.
    r.any_origin = false;
    return r;
}

Reply error_reply(uint16_t status, std::string_view text) {
    return make_reply(status, "application/json", dump_json(json{{"error", std::string(text)}, {"ok", false}}));
}

// 503 with an error document; the client may retry the same request.
Reply busy_reply() { return error_reply(503, "Node busy — try again later."); }

}  // namespace

namespace {
// Declared ahead so the public status_document can call it. A null mempool_bytes means the mempool
// is read from the state tree itself.
json status_document_of(const json& state, const std::string& chain_path, uint64_t bytes, uint16_t port,
                        uint64_t need, const std::vector<Bytes>* mempool_bytes = nullptr);
}  // namespace

// A transaction that does not decode gives nullopt, and callers leave it out of the status. The
// ack count is the length of the array stored under the hex txid in acks; a missing or non-array
// value counts 0, as does a non-object acks.
std::optional<json> mempool_entry(ByteView stored, const json& acks, uint64_t need) {
    auto decoded = decode_tx(stored);
    if (!decoded) return std::nullopt;
    const Transaction& tx = decoded->tx;
    const std::string id = hex_encode(txid(tx));
    uint64_t ack_count = 0;
    if (const json* list = member(acks, id.c_str()); list && list->is_array()) ack_count = list->size();
    json inputs = json::array();
    for (const TxInput& in : tx.inputs) inputs.push_back(hex_encode(in.note_id));
    json outputs = json::array();
    for (const TxOutput& out : tx.outputs) outputs.push_back(output_json(out));
    return json{{"acks", ack_count}, {"id", id},           {"inputs", std::move(inputs)},
                {"need", need},      {"outputs", std::move(outputs)}, {"raw", hex_encode(stored)},
                {"type", tx.type}};
}

// Reads the state file fresh on every call, with no cache. bytes is 0 when the chain file cannot
// be stat'ed; a missing or unreadable state file gives an empty state, so height shows -1 and the
// text fields are empty.
json status_document(const std::string& chain_path, uint16_t port) {
    uint64_t bytes = 0;
    struct stat st {};
    if (::stat(chain_path.c_str(), &st) == 0) bytes = static_cast<uint64_t>(st.st_size);

    auto text = read_file(node_state_path(chain_path));
    const json state = text ? parse_object(*text) : json::object();
    return status_document_of(state, chain_path, bytes, port, confirm_peers());
}

namespace {

json status_document_of(const json& state, const std::string& chain_path, uint64_t bytes, uint16_t port,
                        uint64_t need, const std::vector<Bytes>* mempool_bytes) {
    const uint64_t work_seconds = count_member(state, "work_seconds");
    const uint64_t validated = count_member(state, "validated");
    // Only the pending work is capped at kWorkCap; work_seconds is reported as stored, so the two
    // differ once the cap is passed.
    const uint64_t pending_work = std::min<uint64_t>(work_seconds, kWorkCap);

    const json* acks_member = member(state, "acks");
    const json acks = acks_member ? *acks_member : json::object();
    json mempool = json::array();
    // status_text passes bytes already taken out by the streaming parse; status_document leaves
    // the pointer null and decodes each stored element here.
    if (mempool_bytes) {
        for (const Bytes& tx : *mempool_bytes) {
            if (auto entry = mempool_entry(tx, acks, need)) mempool.push_back(std::move(*entry));
        }
    } else if (const json* stored = member(state, "mempool"); stored && stored->is_array()) {
        for (const json& element : *stored) {
            Bytes tx = stored_bytes(element);
            if (auto entry = mempool_entry(tx, acks, need)) mempool.push_back(std::move(*entry));
        }
    }
    // peers and peer_link are copied as stored, of whatever JSON type; only their absence is
    // replaced by an empty array or object.
    const json* peers = member(state, "peers");
    const json* peer_link = member(state, "peer_link");

    return json{{"bytes", bytes},
                {"confirm_peers", need},
                {"file", chain_path},
                {"height", height_member(state, "height")},
                {"mempool", std::move(mempool)},
                {"node_id", text_member(state, "node_id")},
                {"ok", true},
                {"peer_link", peer_link ? *peer_link : json::object()},
                {"peers", peers ? *peers : json::array()},
                {"pending_total", saturating_add(pending_work, validated)},
                {"pending_valid", validated},
                {"pending_work", pending_work},
                {"port", port},
                {"reward_address", text_member(state, "reward_address")},
                {"running", true},
                {"supply", count_member(state, "supply")},
                {"tip", text_member(state, "tip")},
                {"validated", validated},
                {"version", "0.1.0"},
                {"work_seconds", work_seconds}};
}

}  // namespace

// next is the height after the last block on the page. For example, with from 10 and a last block
// at height 41, next is 42. An empty page, or a last height that is missing, not unsigned or the
// largest uint64_t, leaves next equal to from.
json block_page_json(uint64_t from, const BlockPage& page) {
    uint64_t next = from;
    if (!page.blocks.empty()) {
        const json* h = member(page.blocks.back(), "height");
        if (h && h->is_number_unsigned() && h->get<uint64_t>() < std::numeric_limits<uint64_t>::max()) {
            next = h->get<uint64_t>() + 1;
        }
    }
    json blocks = json::array();
    for (const json& b : page.blocks) blocks.push_back(b);
    return json{{"blocks", std::move(blocks)}, {"from", from},       {"height", page.last_height},
                {"next", next},                {"ok", true},         {"tip", page.last_hash}};
}

json block_page_error(std::string_view text) { return json{{"error", std::string(text)}, {"ok", false}}; }

// The body goes through utf8_lossy and trim_ws, then parse_object; anything that is not an object
// becomes an empty object, so every member read later is empty or zero.
json body_object(ByteView body) {
    std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    return parse_object(trim_ws(text));
}

/*---- The listener's side ----*/

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(1, close - 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || rest.size() == 1) return false;
            rest.remove_prefix(1);
            if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        }
        in6_addr a6{};
        return ::inet_pton(AF_INET6, std::string(name).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    // An unbracketed "::1" splits at its first colon into an empty name and the port ":1", which
    // is not all digits, so it is refused.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        name = host.substr(0, colon);
    }
    if (iequals(name, "localhost")) return true;
    // A literal address, parsed as one: "127.0.0.1.evil.example" is a name.
    in_addr a4{};
    // The AF_INET form of inet_pton takes only the four-part dotted form; the top octet must be
    // 127.
    return ::inet_pton(AF_INET, std::string(name).c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

bool admin_head_allowed(std::string_view head) {
    // A browser adds Origin to every cross-origin request, and the "simple"
    // requests it sends without asking first carry a form or text type.
    if (!header_values(head, "Origin").empty()) return false;
    const auto types = header_values(head, "Content-Type");
    // Exactly one Content-Type: none or two are refused, so no doubt remains about which one the
    // body is.
    if (types.size() != 1) return false;
    // Parameters after ";" are ignored: "application/json; charset=utf-8" passes.
    std::string_view type = types[0].substr(0, types[0].find(';'));
    if (!iequals(trim_blanks(type), "application/json")) return false;
    // A page whose name was made to point at 127.0.0.1 (DNS rebinding) still
    // sends its own name as the Host.
    const auto hosts = header_values(head, "Host");
    return hosts.size() == 1 && is_loopback_host(hosts[0]);
}

// Runs on the request so far, before its body is read, so an admin line from outside is refused
// without reading the body; every other line goes on (nullopt).
std::optional<Reply> screen_request(const Request& so_far) {
    if (!so_far.loopback && is_admin_line(so_far.line)) return admin_reply(403, false);
    return std::nullopt;
}

// The chain file's size changes apart from the state file, so it stays out of the cache. The
// cached text is the document without its leading {"bytes":0, and each call prepends the live
// size. This works because nlohmann sorts object keys, so "bytes" is always written first.
std::string status_text(NodeApi& api) {
    const std::string& chain_path = api.chain_path;
    uint64_t bytes = 0;
    struct stat st {};
    if (::stat(chain_path.c_str(), &st) == 0) bytes = static_cast<uint64_t>(st.st_size);
    const uint64_t need = confirm_peers();
    const uint16_t port = api.port.load();

    StatusCache& cache = api.status;
    const std::string state_path = node_state_path(chain_path);
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from blocking on a FIFO;
    // the S_ISREG test then refuses anything that is not a regular file.
    UniqueFd fd(::open(state_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat sst {};
    const bool have = fd.get() >= 0 && ::fstat(fd.get(), &sst) == 0 && S_ISREG(sst.st_mode);
    const bool same = cache.valid && have && cache.dev == sst.st_dev && cache.ino == sst.st_ino &&
                      cache.size == sst.st_size && cache.mtime.tv_sec == sst.st_mtim.tv_sec &&
                      cache.mtime.tv_nsec == sst.st_mtim.tv_nsec && cache.need == need && cache.port == port;
    // While the state file is missing, cache.valid stays false, so every call rebuilds the
    // document.
    if (!same) {
        json state = json::object();
        std::vector<Bytes> pool;
        // A file over kMaxStateFileBytes is not read at all and counts as an empty state.
        if (have && static_cast<uint64_t>(sst.st_size) <= kMaxStateFileBytes) {
            std::string text;
            text.resize(static_cast<std::size_t>(sst.st_size));
            std::size_t got = 0;
            // Retries on EINTR and stops at end of file or on an error, keeping what was read; a
            // short text that does not parse gives the empty state.
            while (got < text.size()) {
                ssize_t n = ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            text.resize(got);
            state = parse_state_for_status(text, pool);
        }
        // 0 is written here so the "bytes" member has a fixed form that the next lines cut off.
        json doc = status_document_of(state, chain_path, 0, port, need, &pool);
        std::string whole = dump_json(doc);
        constexpr std::string_view head = R"({"bytes":0)";
        cache.rest = whole.substr(head.size());
        cache.valid = have;
        if (have) {
            cache.dev = sst.st_dev;
            cache.ino = sst.st_ino;
            cache.size = sst.st_size;
            cache.mtime = sst.st_mtim;
        }
        cache.need = need;
        cache.port = port;
    }
    return R"({"bytes":)" + std::to_string(bytes) + cache.rest;
}

// Routes by request-line prefix: "POST /txfoo" counts as /tx. The four POST flags are exclusive,
// checked in the order ack, reward, peers, tx. Until api.ready is set, every request gets 503.
Reply handle_request(NodeApi& api, const Request& request) {
    const std::string& line = request.line;
    if (!api.ready.load()) return make_reply(503, "application/json", R"({"error":"Node starting.","ok":false})");
    try {
        if (starts_with(line, "GET /status")) return make_reply(200, "application/json", status_text(api));

        const bool ack = starts_with(line, "POST /ack");
        const bool reward = !ack && starts_with(line, "POST /reward");
        const bool peers = !ack && !reward && starts_with(line, "POST /peers");
        const bool tx = !ack && !reward && !peers && starts_with(line, "POST /tx");
        if (ack || reward || peers || tx) {
            const bool admin = reward || peers;
            // The screen already refused these from outside; this keeps the
            // rule when the handler is reached some other way.
            if (admin && (!request.loopback || !admin_head_allowed(head_of(request)))) return admin_reply(403, false);
            // A body that request_body cannot extract gets 400; an admin route keeps its no-origin
            // reply.
            auto body = request_body(request.bytes);
            if (!body) return admin ? admin_reply(400, false) : fixed_reply(400, false);
            // With "POST /tx?wait=0" the 200 means only that the transaction was queued, not that
            // it was accepted.
            if (tx && query_u64(line, "wait") == std::optional<uint64_t>(0)) {
                // A peer relaying its mempool does not wait for the verdict.
                if (!api.sender.send(NodeMsg{NodeMsg::Tx{std::move(*body)}})) return busy_reply();
                return fixed_reply(200, true);
            }
            if (tx) {
                // The LaterReply starts with the busy reply and kTxVerdictWait; handle_message
                // sets the real verdict through the same pointer, which both the message and the
                // returned Reply hold.
                auto verdict = std::make_shared<LaterReply>(busy_reply(), kTxVerdictWait);
                if (!api.sender.send(NodeMsg{NodeMsg::Tx{std::move(*body), verdict}})) return busy_reply();
                Reply later;
                later.later = std::move(verdict);
                return later;
            }
            // Missing members become empty strings and are still queued; the node loop decides
            // whether they are valid.
            json doc = body_object(*body);
            bool queued = false;
            if (ack) {
                queued = api.sender.send(NodeMsg{NodeMsg::Ack{text_member(doc, "txid"), text_member(doc, "node_id")}});
            } else if (reward) {
                queued = api.sender.send(NodeMsg{NodeMsg::Reward{text_member(doc, "address")}});
            } else {
                // Entries that are not strings are dropped without notice; a missing or empty list
                // reaches replace_peers, which puts the built-in peer in its place.
                std::vector<std::string> texts;
                if (const json* list = member(doc, "peers"); list && list->is_array()) {
                    for (const json& p : *list) {
                        if (p.is_string()) texts.push_back(p.get<std::string>());
                    }
                }
                queued = api.sender.send(NodeMsg{NodeMsg::Peers{std::move(texts)}});
            }
            if (!queued) {
                Reply busy = busy_reply();
                // Matches the origin rule of the route: an admin busy reply keeps any_origin off,
                // like admin_reply.
                busy.any_origin = !admin;
                return busy;
            }
            return admin ? admin_reply(200, true) : fixed_reply(200, true);
        }

        if (starts_with(line, "GET /blocks")) {
            // from defaults to 0 and limit to 32; limit is clamped to 1..128, so limit=0 gives 1
            // and limit=500 gives 128.
            const uint64_t from = query_u64(line, "from").value_or(0);
            uint64_t limit = query_u64(line, "limit").value_or(32);
            if (limit == 0) limit = 1;
            if (limit > 128) limit = 128;
            auto page = api.index.page(api.chain_path, from, limit, kPageBudget);
            if (!page) return json_reply(500, block_page_error(page.error_text()));
            return json_reply(200, block_page_json(from, *page));
        }

        if (starts_with(line, "GET /chain")) {
            // Sent straight from the file: the chain may be hundreds of
            // megabytes, and several peers may fetch it at once.
            Reply r;
            r.status = 200;
            r.content_type = "application/octet-stream";
            UniqueFd fd(::open(api.chain_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            struct stat st {};
            if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
                // The descriptor's ownership moves into the FileBody, which the Reply shares, so
                // the file stays open until the body has been sent.
                auto body = std::make_shared<FileBody>();
                body->fd = std::move(fd);
                body->length = static_cast<uint64_t>(st.st_size);
                r.file = std::move(body);
            }
            return r;
        }
    } catch (const std::exception& e) {
        // A document that cannot be written; the client learns only that.
        return json_reply(500, block_page_error(json_error(e.what()).text));
    }
    // Any line no route matches, whatever its method, gets the help text with status 200.
    return make_reply(200, "text/plain; charset=utf-8", help_text());
}

/*---- The node loop's side ----*/

NodeConsole NodeConsole::standard() {
    // Builds one writer per stream: out goes to standard output, err to standard error.
    auto put = [](std::FILE* f) {
        return [f](const std::string& raw) {
            // One line per event for a terminal or a journal: no text from
            // outside can end the line early or send control sequences.
            const std::string line = console_text(raw);
            std::fwrite(line.data(), 1, line.size(), f);
            std::fputc('\n', f);
            // One line per event, readable at once when the output is a
            // file or a pipe.
            std::fflush(f);
        };
    };
    return NodeConsole{put(stdout), put(stderr)};
}

// Blank entries are skipped and duplicates after normalize_peer are removed; the first entry that
// does not normalize fails the whole list. Once kMaxPeers distinct peers are in, the rest is
// ignored without being checked. For example, ["a", " ", "a"] keeps one peer, and an empty result
// becomes the built-in peer.
Result<std::vector<std::string>> peer_list_from(const std::vector<std::string>& texts, std::string_view builtin_peer) {
    std::vector<std::string> list;
    for (const std::string& text : texts) {
        if (list.size() >= kMaxPeers) break;
        std::string_view t = trim_ws(text);
        if (t.empty()) continue;
        auto peer = normalize_peer(t);
        if (!peer) return peer.error();
        if (std::find(list.begin(), list.end(), *peer) == list.end()) list.push_back(std::move(*peer));
    }
    if (list.empty()) list.emplace_back(builtin_peer);
    return list;
}

// The peer list in the chain's state changes before the save, so a failed save still leaves the
// new list in memory.
Result<std::vector<std::string>> replace_peers(Chain& chain, const std::vector<std::string>& texts,
                                               std::string_view builtin_peer) {
    auto list = peer_list_from(texts, builtin_peer);
    if (!list) return list.error();
    NodeState& s = chain.state;
    s.peers = *list;
    // Link records of peers no longer listed are removed; erase returns the next position, so the
    // loop advances only when nothing was erased.
    for (auto it = s.peer_link.begin(); it != s.peer_link.end();) {
        if (std::find(s.peers.begin(), s.peers.end(), it->first) == s.peers.end()) {
            it = s.peer_link.erase(it);
        } else {
            ++it;
        }
    }
    if (auto saved = save_state(chain); !saved) return saved.error();
    return list;
}

// Runs on the node loop and changes the Chain only through submit_tx, record_ack,
// set_reward_address and replace_peers. The ack threshold is read once per message for the console
// lines.
void handle_message(Chain& chain, const NodeMsg& msg, const NodeConsole& console, std::string_view builtin_peer) {
    const std::string threshold = std::to_string(confirm_peers());
    if (const auto* m = std::get_if<NodeMsg::Tx>(&msg.body)) {
        auto answer = [&](uint16_t status, const json& doc) {
            // Only a waiting /tx carries a verdict; a relay sent with wait=0 gets no answer here.
            if (m->verdict) m->verdict->set(make_reply(status, "application/json", dump_json(doc)));
        };
        auto decoded = decode_tx(m->bytes);
        if (!decoded) {
            console.err("tx: decode failed");
            answer(400, json{{"error", "Transaction does not decode: " + decoded.error_text()}, {"ok", false}});
            return;
        }
        auto id = submit_tx(chain, decoded->tx);
        if (!id) {
            console.err("tx: " + id.error_text());
            // The error is recognized by its exact text, so resending a known transaction is
            // answered 200 with its id. Changing that message in submit_tx would turn this case
            // into a 400.
            if (id.error_text() == "Transaction already known.") {
                answer(200, json{{"id", hex_encode(txid(decoded->tx))}, {"ok", true}});
            } else {
                answer(400, json{{"error", id.error_text()}, {"ok", false}});
            }
            return;
        }
        answer(200, json{{"id", *id}, {"ok", true}});
        console.out("tx in mempool " + *id + " (needs " + threshold + " acks)");
    } else if (const auto* m = std::get_if<NodeMsg::Ack>(&msg.body)) {
        auto count = record_ack(chain, m->txid, m->node_id);
        if (!count) {
            console.err("ack: " + count.error_text());
            return;
        }
        // The txid and node id come from the network and go through console_text before they reach
        // the console.
        console.out("ack " + console_text(m->txid) + " from " + console_text(m->node_id) + " (" + std::to_string(*count) + "/" + threshold + ")");
    } else if (const auto* m = std::get_if<NodeMsg::Reward>(&msg.body)) {
        auto set = set_reward_address(chain, m->address);
        if (!set) {
            console.err("reward: " + set.error_text());
            return;
        }
        // Prints the address as stored in the state after the change, not the text that was
        // received.
        console.out("reward " + chain.state.reward_address);
    } else if (const auto* m = std::get_if<NodeMsg::Peers>(&msg.body)) {
        auto list = replace_peers(chain, m->peers, builtin_peer);
        if (!list) {
            console.err("peers: " + list.error_text());
            return;
        }
        // The printed list is the one that was stored, after trimming, normalizing, removing
        // duplicates and any built-in fallback.
        std::string line = "peers ";
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i) line += ", ";
            line += (*list)[i];
        }
        console.out(line);
    }
}

}  // namespace zol
