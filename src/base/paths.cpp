/*
 * Resolves the chain and wallet file locations from environment variables first, then from fixed
 * system paths, checking which files and directories already exist. wallet_path calls chain_path
 * so it can look for a wallet beside the chain file.
 */
#include "paths.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "fileio.h"

namespace zol {

namespace {

// An environment variable that is set to a non-empty text.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string join_path(const std::string& dir, std::string_view name) {
    // Avoids a doubled slash when dir already ends in one, e.g. "/data/" and "chain" give
    // "/data/chain".
    if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

}  // namespace

std::string chain_path() {
    if (auto p = env_text("ZOL_CHAIN_PATH")) return *p;
    if (auto d = env_text("ZOL_DB_PATH")) return join_path(*d, "chain");
    const std::string system_chain = "/var/lib/zol/zol.chain";
    const std::string web_chain = "/var/www/blockchain-data/zol.chain";
    if (is_regular_file(system_chain)) return system_chain;
    if (is_regular_file(web_chain)) return web_chain;
    // Neither file exists yet, so the system location is chosen only when its directory is already
    // there.
    return is_directory("/var/lib/zol") ? system_chain : web_chain;
}

std::string wallet_path() {
    if (auto p = env_text("ZOL_WALLET_PATH")) return *p;
    const char* home = std::getenv("HOME");
    const std::string default_path = join_path(home ? std::string(home) : std::string("."), ".zol/zol.wallet");
    if (is_regular_file(default_path)) return default_path;
    for (const std::string& p : {std::string("/var/www/blockchain-data/zol.wallet"),
                                 path_with_extension(chain_path(), "wallet")}) {
        if (is_regular_file(p)) return p;
    }
    return default_path;
}

}  // namespace zol
