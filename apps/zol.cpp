// The `zol` command: one sub-command per front-end of the core library.
// Each entry of the command table takes the arguments after its name and
// returns the process's exit status; adding a command is adding a row.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "node.h"
#include "paths.h"
#include "tui.h"
#include "wallet_command.h"

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

int usage_error(const char* text) {
    std::fprintf(stderr, "zol: %s\nTry `zol --help`.\n", text);
    return 2;
}

// Opens this machine's chain file and serves it until the process is
// stopped (SIGTERM or SIGINT: status 0); status 1 when something keeps the
// node from starting.
int run_node_command(int argc, char** /*argv*/) {
    if (argc > 0) return usage_error("`zol node` takes no arguments.");
    auto stopped = zol::run_node_at(zol::chain_path());
    if (stopped) return 0;  // stopped by SIGTERM or SIGINT, state saved
    std::fprintf(stderr, "zol node: %s\n", stopped.error_text().c_str());
    return 1;
}

// The terminal wallet, on the terminal this command runs in.
int run_tui_command(int argc, char** /*argv*/) {
    if (argc > 0) return usage_error("`zol tui` takes no arguments.");
    auto done = zol::run_tui();
    if (!done) {
        std::fprintf(stderr, "zol tui: %s\n", done.error_text().c_str());
        return 1;
    }
    return 0;
}

// The wallet for scripts and shells: one operation per call.
int run_wallet_cli(int argc, char** argv) { return zol::run_wallet_command(argc, argv); }

const Command commands[] = {
    {"node", "run a node: keep the chain file, serve wallets and peers on port 19191", run_node_command},
    {"tui", "the wallet in a text terminal: create, open, send, receive, peers", run_tui_command},
    {"wallet", "the wallet for scripts, one command per call (below)", run_wallet_cli},
};

void print_help() {
    std::printf("Usage: zol <command>\n"
                "       zol --help | --version\n"
                "\n"
                "Commands:\n");
    for (const Command& c : commands) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\nWallet commands:\n%s", zol::kWalletCommandHelp);
    std::printf("\n"
                "Environment:\n"
                "  ZOL_CHAIN_PATH      the node's chain file (else ZOL_DB_PATH/chain, else\n"
                "                      /var/lib/zol/zol.chain or /var/www/blockchain-data/zol.chain)\n"
                "  ZOL_WALLET_PATH     the wallet file of `zol tui` and `zol wallet` (else\n"
                "                      ~/.zol/zol.wallet)\n"
                "  ZOL_CONFIRM_PEERS   acknowledgements a transfer needs before it is sealed (2)\n"
                "  ZOL_DROP_WINDOW     test networks and local demos only: seconds of a work\n"
                "                      window (86400), so that a drop shows in seconds\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given.");
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        print_help();
        return 0;
    }
    if (first == "--version") {
        std::printf("zol %s\n", ZOL_VERSION);
        return 0;
    }
    for (const Command& c : commands) {
        if (first == c.name) return c.run(argc - 2, argv + 2);
    }
    return usage_error(("unknown command \"" + std::string(first) + "\".").c_str());
}
