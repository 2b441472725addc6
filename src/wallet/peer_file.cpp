/*
 * Reads and writes a wallet's node list as a JSON array in a file beside the wallet, and picks the
 * list a wallet uses by falling through its sources until one gives an entry. Every read path goes
 * through peer_texts, so the document's "nodes" and the file are filtered the same way. Writing
 * trims each entry, while reading keeps entries as stored and uses trimming only to decide which
 * are blank.
 */
#include "peer_file.h"

#include "bounded_json.h"
#include "fileio.h"
#include "peer_address.h"
#include "text.h"

namespace zol {

using nlohmann::json;

std::string peer_file_path(std::string_view wallet_path) { return path_with_extension(wallet_path, "nodes"); }

std::vector<std::string> default_peers() {
    // The local node is placed first, ahead of every public endpoint.
    std::vector<std::string> peers{std::string(kLocalNode)};
    for (std::string_view p : kPublicNodes) peers.emplace_back(p);
    return peers;
}

// Takes the first public entry, so kPublicNodes must hold at least one.
std::string public_node_endpoint() { return std::string(kPublicNodes[0]); }

std::vector<std::string> peer_texts(const json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const json& e : value) {
        // Whitespace-only strings are dropped, but a kept entry is pushed untrimmed: " a:1 " stays
        // with its spaces.
        if (e.is_string() && !trim_ws(e.get_ref<const std::string&>()).empty()) {
            out.push_back(e.get<std::string>());
        }
    }
    return out;
}

std::vector<std::string> read_peer_entries(const std::string& wallet_path) {
    auto text = read_file(peer_file_path(wallet_path));
    // A missing or unreadable file and a failed parse both give an empty list, which callers treat
    // as having no entries.
    if (!text) return {};
    auto value = parse_json_bounded(*text);
    return value ? peer_texts(*value) : std::vector<std::string>{};
}

std::vector<std::string> read_peer_file(const std::string& wallet_path) {
    auto peers = read_peer_entries(wallet_path);
    return peers.empty() ? default_peers() : peers;
}

Result<void> write_peer_file(const std::string& wallet_path, const std::vector<std::string>& peers) {
    json list = json::array();
    for (const std::string& p : peers) {
        std::string_view t = trim_ws(p);
        if (!t.empty()) list.push_back(std::string(t));
    }
    std::string text;
    try {
        // nlohmann's dump can throw, for instance on a string that is not valid UTF-8; that
        // becomes an error result instead of an exception.
        text = list.dump(2) + "\n";
    } catch (const json::exception& e) {
        return json_error(e.what());
    }
    const std::string path = peer_file_path(wallet_path);
    create_parent_dirs(path);
    return write_file_atomic(path, text, 0600);
}

std::vector<std::string> wallet_peer_list(const std::string& wallet_path, const json* document,
                                          const std::vector<std::string>& host_defaults) {
    std::vector<std::string> list;
    if (document && document->is_object()) {
        if (auto it = document->find("nodes"); it != document->end()) list = peer_texts(*it);
    }
    // An empty "nodes" array, or one with only blank entries, falls through to the file just as a
    // missing key does.
    if (list.empty()) list = read_peer_entries(wallet_path);
    if (list.empty()) list = host_defaults;
    if (list.empty()) list = default_peers();
    return list;
}

}  // namespace zol
