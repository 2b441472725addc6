/*
 * Reads node JSON replies in one streaming pass through nlohmann's SAX interface, without building
 * a document tree. One NodeDocReader serves all three documents, and its Doc decides which
 * top-level members count. A stack of Ctx values tracks the containers being followed. key() maps
 * each member name to a Key for the current context, and the next value() or open() consumes that
 * Key. Containers that are not followed are passed over by counting skip_, while depth_ counts
 * every level for the nesting limit. close() drops records left incomplete, and the public readers
 * move the reader's fields into their results.
 */
#include "node_docs.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "bounded_json.h"

namespace zol {

namespace {

using nlohmann::json;

// Also true for an empty string, so hash_text keeps an empty text as it is.
bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A transaction id in lower case; nothing unless 64 hex digits.
std::optional<std::string> txid_text(std::string_view s) {
    // Mixed case is accepted and lowered, e.g. "AB12…" (64 digits) becomes "ab12…"; 63 or 65
    // digits give nothing.
    if (s.size() != 64 || !all_hex(s)) return std::nullopt;
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A hash or tip as the node wrote it, when it is no longer than a hash.
std::string hash_text(std::string_view s) { return s.size() <= 64 && all_hex(s) ? std::string(s) : std::string(); }

// A scalar value as the parser delivers it.
struct Scalar {
    // Only the member for `kind` is meaningful; a floating value carries no number, so both i64()
    // and u64() give nothing for it.
    enum class Kind : uint8_t { null, boolean, integer, unsigned_, floating, string } kind = Kind::null;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    // Points at the parser's string for the duration of one callback; top_value moves out of it
    // instead of copying.
    std::string* s = nullptr;

    // A signed 64-bit integer (an unsigned one only up to 2^63-1).
    std::optional<int64_t> i64() const {
        if (kind == Kind::integer) return i;
        // Example: an unsigned 2^63 gives nothing, so a status height that large reads as -1.
        if (kind == Kind::unsigned_ && u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
        return std::nullopt;
    }
    // An integer >= 0.
    std::optional<uint64_t> u64() const {
        if (kind == Kind::unsigned_) return u;
        // A negative integer such as -1 gives nothing.
        if (kind == Kind::integer && i >= 0) return static_cast<uint64_t>(i);
        return std::nullopt;
    }
    bool is_true() const { return kind == Kind::boolean && b; }
};

// Chooses which top-level members top_key recognises.
enum class Doc : uint8_t { status, page, tx_reply };

// Where the reader stands: the containers it follows. Every other
// container is skipped as a whole (only its depth is counted).
enum class Ctx : uint8_t { top, blocks, block, txs, tx, inputs, outputs, output, mempool, entry };

// The member names the reader acts on; any other name maps to none and its value is ignored.
enum class Key : uint8_t {
    none,
    ok,
    error,
    height,
    next,
    blocks,
    tip,
    supply,
    confirm_peers,
    mempool,
    timestamp,
    hash,
    txs,
    id,
    inputs,
    outputs,
    type,
    acks,
    need,
    stealth_tag,
    eph_pub,
    auth_pk,
    ciphertext,
};

// "ok" counts in every document. A POST /tx reply knows only "ok" and "error", and "height" counts
// in both of the others. A page adds "error", "next" and "blocks", and a status adds "tip",
// "supply", "confirm_peers" and "mempool"; a status "error" is ignored.
Key top_key(Doc doc, std::string_view k) {
    if (k == "ok") return Key::ok;
    if (doc == Doc::tx_reply) return k == "error" ? Key::error : Key::none;
    if (k == "height") return Key::height;
    if (doc == Doc::page) {
        if (k == "error") return Key::error;
        if (k == "next") return Key::next;
        if (k == "blocks") return Key::blocks;
        return Key::none;
    }
    if (k == "tip") return Key::tip;
    if (k == "supply") return Key::supply;
    if (k == "confirm_peers") return Key::confirm_peers;
    if (k == "mempool") return Key::mempool;
    return Key::none;
}

// The array contexts (blocks, txs, inputs, outputs, mempool) never see keys, so they fall to none;
// "type", "acks" and "need" count only in a mempool entry.
Key key_in(Ctx ctx, Doc doc, std::string_view k) {
    switch (ctx) {
        case Ctx::top: return top_key(doc, k);
        case Ctx::block:
            if (k == "height") return Key::height;
            if (k == "timestamp") return Key::timestamp;
            if (k == "hash") return Key::hash;
            if (k == "txs") return Key::txs;
            return Key::none;
        case Ctx::tx:
        case Ctx::entry:
            if (k == "id") return Key::id;
            if (k == "inputs") return Key::inputs;
            if (k == "outputs") return Key::outputs;
            if (ctx == Ctx::entry) {
                if (k == "type") return Key::type;
                if (k == "acks") return Key::acks;
                if (k == "need") return Key::need;
            }
            return Key::none;
        case Ctx::output:
            if (k == "stealth_tag") return Key::stealth_tag;
            if (k == "eph_pub") return Key::eph_pub;
            if (k == "auth_pk") return Key::auth_pk;
            if (k == "ciphertext") return Key::ciphertext;
            return Key::none;
        default: return Key::none;
    }
}

// One reader per document. The public fields collect the results, and the private state tracks the
// position within the text.
class NodeDocReader final : public json::json_sax_t {
public:
    // max_blocks only limits a page; the other documents never open the blocks context.
    NodeDocReader(Doc doc, std::size_t max_blocks) : doc_(doc), max_blocks_(max_blocks) {}

    // Filled as the text is read.
    bool top_object = false;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<int64_t> height;
    std::optional<uint64_t> next;
    std::vector<PageBlock> blocks;
    // Only filled while reading a status document.
    NodeStatus status;

    bool null() override { return value(Scalar{}); }
    bool boolean(bool v) override {
        Scalar s;
        s.kind = Scalar::Kind::boolean;
        s.b = v;
        return value(s);
    }
    bool number_integer(number_integer_t v) override {
        Scalar s;
        s.kind = Scalar::Kind::integer;
        s.i = v;
        return value(s);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s;
        s.kind = Scalar::Kind::unsigned_;
        s.u = v;
        return value(s);
    }
    bool number_float(number_float_t, const string_t&) override {
        Scalar s;
        s.kind = Scalar::Kind::floating;
        return value(s);
    }
    bool string(string_t& v) override {
        Scalar s;
        s.kind = Scalar::Kind::string;
        s.s = &v;
        return value(s);
    }
    bool binary(binary_t&) override { return value(Scalar{}); }

    bool key(string_t& k) override {
        // Inside a skipped container no key counts, so a nested member sharing a name with a
        // followed one changes nothing.
        key_ = skip_ > 0 || stack_.empty() ? Key::none : key_in(stack_.back(), doc_, k);
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Returning false ends the parse, and sax_parse then reports failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // An entry on the stack means a mempool transaction; otherwise the transaction is the last one
    // of the last block. Either way, open() has already appended it.
    PageTx& current_tx() { return stack_has(Ctx::entry) ? status.mempool.back().tx : blocks.back().txs.back(); }

    bool stack_has(Ctx c) const {
        for (Ctx x : stack_)
            if (x == c) return true;
        return false;
    }

    // A scalar member or element.
    bool value(const Scalar& v) {
        const Key key = key_;
        // Consumed here so that a following array element, which has no key, is not read as the
        // same member.
        key_ = Key::none;
        if (skip_ > 0 || stack_.empty()) return true;
        switch (stack_.back()) {
            case Ctx::top: top_value(key, &v); break;
            case Ctx::block: block_value(key, &v); break;
            case Ctx::tx:
            case Ctx::entry: tx_value(key, &v); break;
            case Ctx::inputs:
                // Only 64-character strings are tried; anything else in "inputs" is ignored, not
                // treated as an error.
                if (v.kind == Scalar::Kind::string && v.s->size() == 64) {
                    Hash32 id;
                    if (hex_decode_into(*v.s, id)) current_tx().inputs.push_back(id);
                }
                break;
            case Ctx::output: output_value(key, &v); break;
            default: break;  // scalars in arrays of objects are ignored
        }
        return true;
    }

    // v null: the member's value is a container, which reads as "another
    // type" and clears what an earlier member of that name set.
    void top_value(Key key, const Scalar* v) {
        switch (key) {
            case Key::ok:
                // The last "ok" wins, so "ok": true followed by "ok": 1 leaves ok false.
                ok = v && v->is_true();
                break;
            case Key::error:
                if (v && v->kind == Scalar::Kind::string)
                    error = std::move(*v->s);
                else
                    error.reset();
                break;
            case Key::height:
                height = v ? v->i64() : std::nullopt;
                // status.height is -1 whenever "height" is missing or not a signed 64-bit integer.
                status.height = height.value_or(-1);
                break;
            case Key::next: next = v ? v->u64() : std::nullopt; break;
            case Key::blocks: blocks.clear(); break;
            case Key::tip: status.tip = v && v->kind == Scalar::Kind::string ? hash_text(*v->s) : std::string(); break;
            case Key::supply: status.supply = (v ? v->i64() : std::nullopt).value_or(0); break;
            case Key::confirm_peers: status.confirm_peers = (v ? v->u64() : std::nullopt).value_or(2); break;
            case Key::mempool: status.mempool.clear(); break;
            default: break;
        }
    }

    void block_value(Key key, const Scalar* v) {
        // Always present: the block context is pushed only after emplace_back in open().
        PageBlock& b = blocks.back();
        switch (key) {
            case Key::height: b.height = (v ? v->u64() : std::nullopt).value_or(0); break;
            case Key::timestamp: b.timestamp = (v ? v->u64() : std::nullopt).value_or(0); break;
            case Key::hash: b.hash = v && v->kind == Scalar::Kind::string ? hash_text(*v->s) : std::string(); break;
            case Key::txs: b.txs.clear(); break;
            default: break;
        }
    }

    void tx_value(Key key, const Scalar* v) {
        PageTx& tx = current_tx();
        switch (key) {
            case Key::id:
                // Cleared first, so a later bad "id" undoes an earlier good one and close() then
                // drops the transaction.
                id_ok_ = false;
                if (v && v->kind == Scalar::Kind::string) {
                    if (auto id = txid_text(*v->s)) {
                        tx.id = std::move(*id);
                        id_ok_ = true;
                    }
                }
                break;
            case Key::inputs: tx.inputs.clear(); break;
            case Key::outputs: tx.outputs.clear(); break;
            case Key::type: type_ = v ? v->u64() : std::nullopt; break;
            // Reachable only in a mempool entry, since key_in gives acks and need nowhere else, so
            // mempool.back() exists.
            case Key::acks: status.mempool.back().acks = v ? v->u64() : std::nullopt; break;
            case Key::need: status.mempool.back().need = v ? v->u64() : std::nullopt; break;
            default: break;
        }
    }

    void output_value(Key key, const Scalar* v) {
        TxOutput& o = current_tx().outputs.back();
        const std::string* s = v && v->kind == Scalar::Kind::string ? v->s : nullptr;
        // Bits 1, 2, 4 and 8 stand for stealth_tag, eph_pub, auth_pk and ciphertext; a repeated
        // field that fails clears its bit again.
        auto mark = [&](uint8_t bit, bool good) {
            if (good)
                fields_ |= bit;
            else
                fields_ &= static_cast<uint8_t>(~bit);
        };
        switch (key) {
            case Key::stealth_tag: mark(1, s && hex_decode_into(*s, o.stealth_tag)); break;
            case Key::eph_pub: mark(2, s && hex_decode_into(*s, o.eph_pub)); break;
            case Key::auth_pk: mark(4, s && hex_decode_into(*s, o.auth_pk)); break;
            case Key::ciphertext: {
                // An odd-length text cannot be bytes, so "abc" clears the ciphertext and its bit.
                bool good = s && s->size() % 2 == 0;
                if (good) {
                    o.ciphertext.resize(s->size() / 2);
                    good = hex_decode_into(*s, o.ciphertext);
                }
                if (!good) o.ciphertext.clear();
                mark(8, good);
                break;
            }
            default: break;
        }
    }

    bool open(bool object) {
        const Key key = key_;
        key_ = Key::none;
        // Counted before the skip check, so the nesting limit also holds inside skipped
        // containers.
        if (++depth_ > kMaxJsonDepth) return false;
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        std::optional<Ctx> next_ctx;
        if (stack_.empty()) {
            if (object) {
                top_object = true;
                next_ctx = Ctx::top;
            }
        } else {
            switch (stack_.back()) {
                case Ctx::top:
                    // "blocks" is followed only in a page and "mempool" only in a status. Any
                    // other container at the top resets its member through top_value(key,
                    // nullptr); for example, "ok": {} leaves ok false.
                    if (!object && key == Key::blocks && doc_ == Doc::page) {
                        blocks.clear();
                        next_ctx = Ctx::blocks;
                    } else if (!object && key == Key::mempool && doc_ == Doc::status) {
                        status.mempool.clear();
                        next_ctx = Ctx::mempool;
                    } else {
                        top_value(key, nullptr);
                    }
                    break;
                case Ctx::blocks:
                    if (object) {
                        // Asked for at most max_blocks: more is no page.
                        if (blocks.size() >= max_blocks_) return false;
                        blocks.emplace_back();
                        next_ctx = Ctx::block;
                    }
                    break;
                case Ctx::block:
                    if (!object && key == Key::txs) {
                        blocks.back().txs.clear();
                        next_ctx = Ctx::txs;
                    } else {
                        block_value(key, nullptr);
                    }
                    break;
                case Ctx::txs:
                    if (object) {
                        blocks.back().txs.emplace_back();
                        // Resets id_ok_ and type_, so nothing from the previous transaction
                        // carries over.
                        begin_tx();
                        next_ctx = Ctx::tx;
                    }
                    break;
                case Ctx::mempool:
                    if (object) {
                        status.mempool.emplace_back();
                        begin_tx();
                        next_ctx = Ctx::entry;
                    }
                    break;
                case Ctx::tx:
                case Ctx::entry:
                    if (!object && key == Key::inputs) {
                        current_tx().inputs.clear();
                        next_ctx = Ctx::inputs;
                    } else if (!object && key == Key::outputs) {
                        current_tx().outputs.clear();
                        next_ctx = Ctx::outputs;
                    } else {
                        tx_value(key, nullptr);
                    }
                    break;
                case Ctx::outputs:
                    if (object) {
                        current_tx().outputs.emplace_back();
                        // Each output starts with no fields decoded.
                        fields_ = 0;
                        next_ctx = Ctx::output;
                    }
                    break;
                // A container given for an output field clears that field's bit.
                case Ctx::output: output_value(key, nullptr); break;
                case Ctx::inputs: break;
            }
        }
        if (next_ctx)
            stack_.push_back(*next_ctx);
        else
            skip_ = 1;
        return true;
    }

    bool close() {
        // Mirrors open(): the depth falls first, whether or not the container was skipped.
        --depth_;
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (stack_.empty()) return true;
        const Ctx done = stack_.back();
        stack_.pop_back();
        switch (done) {
            case Ctx::output:
                // An output missing one of its four fields is skipped.
                if (fields_ != 15) current_tx().outputs.pop_back();
                break;
            case Ctx::tx: {
                PageTx& tx = blocks.back().txs.back();
                // A transaction with a bad id, or with no input or output left to scan, is removed
                // as soon as it closes.
                if (!id_ok_ || (tx.inputs.empty() && tx.outputs.empty())) blocks.back().txs.pop_back();
                break;
            }
            case Ctx::entry: {
                const MempoolEntry& e = status.mempool.back();
                // An entry survives only with a good id, a "type" equal to TX_TRANSFER, and at
                // least one input.
                if (!id_ok_ || !type_ || *type_ != TX_TRANSFER || e.tx.inputs.empty()) status.mempool.pop_back();
                break;
            }
            default: break;
        }
        return true;
    }

    void begin_tx() {
        id_ok_ = false;
        type_.reset();
    }

    Doc doc_;
    std::size_t max_blocks_;
    std::vector<Ctx> stack_;
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;  // depth inside a skipped container, 0 when none
    Key key_ = Key::none;
    // Of the transaction or entry being read (they do not nest).
    bool id_ok_ = false;
    std::optional<uint64_t> type_;
    uint8_t fields_ = 0;  // of the output being read: a bit per decoded field
};

bool read(std::string_view text, NodeDocReader& reader) {
    try {
        // Success needs both a complete parse and an object at the top.
        return json::sax_parse(text.begin(), text.end(), &reader) && reader.top_object;
    } catch (...) {
        // Whatever a node sends, nothing escapes as an exception.
        return false;
    }
}

}  // namespace

std::optional<NodeStatus> read_status_document(std::string_view text) {
    // A status is returned only when its "ok" is true.
    NodeDocReader r(Doc::status, 0);
    if (!read(text, r) || !r.ok) return std::nullopt;
    return std::move(r.status);
}

std::optional<BlocksReply> read_block_page(std::string_view text, std::size_t max_blocks) {
    NodeDocReader r(Doc::page, max_blocks);
    // "ok" is not required here; fetch_blocks sorts pages by ok and error itself.
    if (!read(text, r)) return std::nullopt;
    BlocksReply page;
    page.ok = r.ok;
    page.error = std::move(r.error);
    page.height = r.height;
    page.next = r.next;
    page.blocks = std::move(r.blocks);
    return page;
}

std::optional<TxReply> read_tx_reply(std::string_view text) {
    NodeDocReader r(Doc::tx_reply, 0);
    if (!read(text, r)) return std::nullopt;
    // Any object parses; the caller decides from ok and error.
    return TxReply{r.ok, std::move(r.error)};
}

}  // namespace zol
