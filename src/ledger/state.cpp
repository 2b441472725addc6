/*
 * Turns NodeState into its compact JSON file text and back, and loads and saves that file. Writing
 * builds the text by hand with put_key, put_string and put_string_array. Reading parses with
 * nlohmann::json under a DuplicateWatch callback. read_members then copies each present member
 * through a typed reader that refuses a value of the wrong type. load_node_state reads the file
 * without following a link, parses it strictly, and moves an unparsable file aside before
 * returning defaults. save_node_state hands the text to an atomic write that does not follow
 * links.
 */
#include "state.h"

#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace zol {

namespace {

using nlohmann::json;

/*---- Writing ----*/

// A JSON string literal; invalid UTF-8 (which no caller should hand us) is
// replaced rather than allowed to make the whole save fail.
void put_string(std::string& out, std::string_view s) {
    out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes the separating comma, except before the first member, then the quoted key. Keys are fixed
// literals from this file, so they are written without escaping.
void put_key(std::string& out, const char* key, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// Commas go only between elements, so an empty vector gives "[]".
void put_string_array(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        put_string(out, items[i]);
    }
    out += ']';
}

/*---- Reading ----*/

// Marks a text whose objects name one member twice. The parser itself keeps
// the last value silently, which would hide a damaged or forged file.
struct DuplicateWatch {
    // Holds one set of seen keys for each object that is currently open, innermost last. A nested
    // object gets its own set, so the same key at different depths is allowed.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;

    // Returning true keeps every parsed value, so the callback only records what it sees. The
    // caller checks duplicate after the parse.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            // For a key event, parsed holds the key as a string. insert returning false means the
            // innermost open object already had that key, e.g. {"tip":"a","tip":"b"}.
            case json::parse_event_t::key:
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    }
};

bool read_string(const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// The parser stores non-negative integers as unsigned, so a value like 5 takes the first branch. A
// value above 2^63-1 is refused there rather than wrapped to a negative number.
bool read_i64(const json& v, int64_t& out) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
    return true;
}

// Only unsigned integers pass, so a negative number or a float makes the whole parse fail.
bool read_u64(const json& v, uint64_t& out) {
    if (!v.is_number_unsigned()) return false;
    out = v.get<uint64_t>();
    return true;
}

// Range-checks on top of read_u64, so 4294967296 is refused instead of truncating to 0.
bool read_u32(const json& v, uint32_t& out) {
    uint64_t u = 0;
    if (!read_u64(v, u) || u > std::numeric_limits<uint32_t>::max()) return false;
    out = static_cast<uint32_t>(u);
    return true;
}

// On a non-string element it returns false and leaves the strings read so far in out; the caller
// then discards the whole state.
bool read_string_array(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

// Inner elements that are not bytes are skipped: the entry then no longer
// decodes and the next seal drops it, but the rest of the state survives.
bool read_mempool(const json& v, std::vector<Bytes>& out) {
    // An entry that is not an array refuses the whole state. Only the elements inside an entry are
    // filtered.
    if (!v.is_array()) return false;
    out.clear();
    for (const auto& entry : v) {
        if (!entry.is_array()) return false;
        Bytes tx;
        tx.reserve(entry.size());
        for (const auto& b : entry) {
            // An element is kept only when it is an unsigned integer from 0 to 255, e.g.
            // [1,300,-2,7] becomes the two bytes 1 and 7.
            if (b.is_number_unsigned() && b.get<uint64_t>() <= 255) tx.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
        }
        // An entry is kept even when nothing in it survived, so the count and order of entries
        // match the file.
        out.push_back(std::move(tx));
    }
    return true;
}

// Keys are txids. A value that is not an array of strings refuses the whole state.
bool read_acks(const json& v, std::map<std::string, std::vector<std::string>>& out) {
    if (!v.is_object()) return false;
    out.clear();
    for (const auto& [key, ids] : v.items()) {
        std::vector<std::string> list;
        if (!read_string_array(ids, list)) return false;
        out.emplace(key, std::move(list));
    }
    return true;
}

// A link that is not a string refuses the whole state.
bool read_links(const json& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return false;
    out.clear();
    for (const auto& [key, link] : v.items()) {
        if (!link.is_string()) return false;
        out.emplace(key, link.get<std::string>());
    }
    return true;
}

// Fills s from the members of obj; false at the first member of the wrong
// type.
bool read_members(const json& obj, NodeState& s) {
    // A missing member keeps the default NodeState already holds; a member that is present must
    // pass its reader. The && chain stops at the first failure.
    auto member = [&](const char* key, auto reader, auto& field) {
        auto it = obj.find(key);
        return it == obj.end() || reader(*it, field);
    };
    return member("reward_address", read_string, s.reward_address) &&
           member("window_start", read_i64, s.window_start) &&
           member("work_seconds", read_u64, s.work_seconds) && member("validated", read_u32, s.validated) &&
           member("last_drop", read_i64, s.last_drop) && member("last_beat", read_i64, s.last_beat) &&
           member("mempool", read_mempool, s.mempool) && member("acks", read_acks, s.acks) &&
           member("node_id", read_string, s.node_id) && member("peers", read_string_array, s.peers) &&
           member("peer_link", read_links, s.peer_link) && member("height", read_i64, s.height) &&
           member("tip", read_string, s.tip) && member("supply", read_u64, s.supply);
}

}  // namespace

std::string node_state_path(std::string_view chain_path) { return path_with_extension(chain_path, "node"); }

// Members are written by hand in the header's fixed order. nlohmann's own dump would sort the
// keys, because its objects are std::map.
std::string node_state_text(const NodeState& s) {
    std::string out = "{";
    put_key(out, "reward_address", true);
    put_string(out, s.reward_address);
    put_key(out, "window_start");
    out += std::to_string(s.window_start);
    put_key(out, "work_seconds");
    out += std::to_string(s.work_seconds);
    put_key(out, "validated");
    out += std::to_string(s.validated);
    put_key(out, "last_drop");
    out += std::to_string(s.last_drop);
    put_key(out, "last_beat");
    out += std::to_string(s.last_beat);
    put_key(out, "mempool");
    // Each mempool entry becomes an array of decimal byte values, e.g. bytes 0x01 0xff give
    // [1,255]. read_mempool reads this same form back.
    out += '[';
    for (std::size_t i = 0; i < s.mempool.size(); ++i) {
        if (i) out += ',';
        out += '[';
        for (std::size_t j = 0; j < s.mempool[i].size(); ++j) {
            if (j) out += ',';
            out += std::to_string(s.mempool[i][j]);
        }
        out += ']';
    }
    out += ']';
    put_key(out, "acks");
    // acks and peer_link are std::map, so their keys come out sorted, and the same state always
    // yields the same text.
    out += '{';
    bool first = true;
    for (const auto& [txid, ids] : s.acks) {
        if (!first) out += ',';
        first = false;
        put_string(out, txid);
        out += ':';
        put_string_array(out, ids);
    }
    out += '}';
    put_key(out, "node_id");
    put_string(out, s.node_id);
    put_key(out, "peers");
    put_string_array(out, s.peers);
    put_key(out, "peer_link");
    out += '{';
    first = true;
    for (const auto& [peer, link] : s.peer_link) {
        if (!first) out += ',';
        first = false;
        put_string(out, peer);
        out += ':';
        put_string(out, link);
    }
    out += '}';
    put_key(out, "height");
    out += std::to_string(s.height);
    put_key(out, "tip");
    put_string(out, s.tip);
    put_key(out, "supply");
    out += std::to_string(s.supply);
    out += '}';
    return out;
}

std::optional<NodeState> parse_node_state_strict(std::string_view text) {
    // The size check comes before parsing, so an oversized text is refused without building its
    // tree.
    if (text.size() > kMaxStateFileBytes) return std::nullopt;
    try {
        DuplicateWatch watch;
        // With allow_exceptions set to false, bad syntax yields a discarded value instead of
        // throwing. The surrounding try still catches any other exception.
        json doc = json::parse(text.begin(), text.end(), std::ref(watch), false);
        // A duplicate key refuses the text even though the parse itself succeeded.
        if (doc.is_discarded() || !doc.is_object() || watch.duplicate) return std::nullopt;
        NodeState s;
        if (!read_members(doc, s)) return std::nullopt;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Any text that cannot be parsed gives a default NodeState, which cannot be told apart from an
// empty state.
NodeState parse_node_state(std::string_view text) { return parse_node_state_strict(text).value_or(NodeState{}); }

namespace {

// The content of the state file, read without following a link at its
// path and without reading more than a state file can hold (one byte
// more, so that an oversized file shows as such); nothing when there is
// no file.
Result<std::optional<std::string>> read_state_file(const std::string& path) {
    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link at path. O_NONBLOCK keeps open from
    // blocking on a FIFO, which the S_ISREG check then refuses.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return fail(symlink_refused(path));
        return fail(os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
    if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file; refused.");
    std::string out;
    char buf[65536];
    // Reading stops once more than kMaxStateFileBytes are held. Each read adds up to 64 KiB, so an
    // oversized file gives a text longer than the limit, and parse_node_state_strict refuses it.
    while (out.size() <= kMaxStateFileBytes) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

}  // namespace

// E.g. "/d/zol.node" with now 42 gives "/d/zol.node.bad-42".
std::string bad_state_path(const std::string& path, int64_t now) { return path + ".bad-" + std::to_string(now); }

Result<NodeState> load_node_state(const std::string& path) {
    auto text = read_state_file(path);
    if (!text) return text.error();
    // No file at all means a fresh node: the defaults are returned and nothing is renamed.
    if (!*text) return NodeState{};
    if (auto parsed = parse_node_state_strict(**text)) return std::move(*parsed);
    // The file may be the only copy of the reward address, the node id and
    // the mempool: keep it for the operator instead of saving over it.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    std::string aside = bad_state_path(path, now);
    // Tries <path>.bad-<now> first, then the same name with -1, -2 and so on. A name is used only
    // when access fails with ENOENT. An existing name, or any other access error, moves on to the
    // next candidate, for up to 100 tries.
    for (int n = 1; ::access(aside.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
        if (n > 100) return fail(path + " cannot be read as node state and cannot be moved aside.");
        aside = bad_state_path(path, now) + "-" + std::to_string(n);
    }
    // If the rename fails, the load fails and the file stays at path.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        return fail(path + " cannot be read as node state and cannot be moved aside: " + os_error(errno));
    }
    (void)sync_parent_dir(path);
    std::fprintf(stderr, "state: %s cannot be read as node state; moved aside to %s, starting from defaults\n",
                 path.c_str(), aside.c_str());
    return NodeState{};
}

// create_parent_dirs runs first so that a state path in a new directory can be written.
// kept_file_mode supplies the permission bits for the replacement file.
Result<void> save_node_state(const NodeState& state, const std::string& path) {
    create_parent_dirs(path);
    return write_file_atomic_nofollow(path, node_state_text(state), kept_file_mode(path));
}

}  // namespace zol
