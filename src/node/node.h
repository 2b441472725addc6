// The node runner: turns an opened chain into a running node. It starts the
// HTTP listener, gives the node its id and a first peer, replaces a short
// local chain by a longer valid one from a peer, prints the banner and then
// runs the node loop, the only code that changes the chain and the node
// state. Each cycle runs the work clock, sealing and the exchange with the
// peers, then handles messages as they arrive for the rest of the cycle
// (a time slice, so no request rate can starve the cycle's own work), then
// saves the state once if anything changed.
//
// SIGTERM and SIGINT stop the node between two steps: the state is saved,
// a last console line says so, and run_node returns success.
//
// Node id: "seed-" and 12 random lower-case hex digits, made once and kept
// in the node state. The exchange with peers is in peer_exchange.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain.h"
#include "net.h"
#include "node_api.h"
#include "peer_exchange.h"
#include "sealing.h"
#include "work.h"

namespace zol {

// Sealing in one cycle goes on while eligible transactions remain, for at
// most this long and this many blocks (a proof of work takes a few
// milliseconds; the rest of the cycle must keep its pace).
inline constexpr std::chrono::milliseconds kSealSlice{1000};
inline constexpr std::size_t kMaxBlocksPerCycle = 128;

// A transaction's acceptance is answered once the state holding it is
// saved, so that the wallet's next status request shows it in the
// mempool; under a stream of submissions such saves come at most this
// often (plus the one at the end of each cycle).
inline constexpr std::chrono::milliseconds kVerdictSaveInterval{500};

struct NodeOptions {
    std::string host = "0.0.0.0";
    uint16_t port = kNodePort;  // 0 picks a free port (tests)
    bool announce = true;       // print the listener's "listen ..." line
    std::string builtin_peer{kBuiltinPeer};
    // Seconds of a work window, handed to the work clock at every beat;
    // shorter only for test networks and local demonstrations
    // (ZOL_DROP_WINDOW), so that a drop shows in seconds.
    int64_t drop_window = kWorkWindow;
    // The time slice for messages in each cycle.
    std::chrono::milliseconds cycle_sleep{1000};
    NodeConsole console = NodeConsole::standard();
    ChainFetcher fetch_chain;  // empty: GET /chain over HTTP
};

// The defaults with ZOL_DROP_WINDOW applied as parse_work_window reads it
// (an unusable value is reported on standard error and ignored).
NodeOptions node_options_from_env();

// "seed-" followed by 12 random lower-case hex digits.
std::string fresh_node_id();

// The hash itself when it has at most 12 characters, else its first 6,
// "…" and its last 6.
std::string short_hash(std::string_view hex);

// The four banner lines.
std::vector<std::string> banner_lines(const Chain& chain, uint16_t port, int64_t drop_window);

// Start-up: gives an empty node id a fresh one, an empty peer list the
// built-in peer, refreshes the state's mirrors of the chain; saves after
// each change. Fails with a save error.
Result<void> prepare_node_state(Chain& chain, std::string_view builtin_peer);

// A started node: listener running, state prepared, chain fetched.
class Node {
public:
    // Start-up up to the banner (printed). Fails only when the listener
    // cannot bind.
    static Result<std::unique_ptr<Node>> start(Chain chain, NodeOptions options);

    // Handles the queued messages (at most a channel's worth) and saves.
    void handle_queued();
    // The idle cycle at time now: beat, seal, peer exchange; then saves.
    void idle_cycle(int64_t now);
    // Spends the cycle's time slice handling messages as they arrive, then
    // saves.
    void pause();
    // The node loop, until stop_requested(); then the listener stops and
    // the state is saved. Fails only when that last save fails.
    Result<void> run();

    // Asks a running loop to stop (async-signal-safe); stop_requested()
    // tells whether anyone has.
    static void request_stop();
    static bool stop_requested();

    Chain& chain() { return chain_; }
    uint16_t port() const { return listener_.port(); }

private:
    Node(Chain chain, NodeOptions options, Listener listener, MsgReceiver inbox);
    void beat_and_drop(int64_t now);
    void cycle_work(int64_t now);
    void handle_until(std::chrono::steady_clock::time_point until);
    void handle(NodeMsg msg);
    // Saves, then gives the verdicts held for that save; without force
    // only once kVerdictSaveInterval has passed since the last save.
    void release_verdicts(bool force);
    void save();

    Chain chain_;
    NodeOptions options_;
    Listener listener_;
    MsgReceiver inbox_;
    ExchangeMemory exchange_memory_;
    std::vector<std::pair<std::shared_ptr<LaterReply>, Reply>> held_verdicts_;
    std::chrono::steady_clock::time_point last_save_{};
};

// Runs a node on the opened chain until SIGTERM or SIGINT (then success,
// with the state saved). Fails with the listener's bind error, or when the
// state cannot be saved at the end.
Result<void> run_node(Chain chain, NodeOptions options = node_options_from_env());

// `zol node`: opens the chain file at path and runs a node on it with the
// options of the environment, until it is stopped (success). Fails when the
// chain does not open ("<path>: " and the reason) or the listener cannot
// bind.
Result<void> run_node_at(const std::string& path);

}  // namespace zol
