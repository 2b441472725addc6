#include "node.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "mempool.h"
#include "sealing.h"
#include "work.h"

namespace zol {

NodeOptions node_options_from_env() {
    NodeOptions options;
    if (const char* v = std::getenv("ZOL_DROP_WINDOW"); v && *v) {
        if (auto window = parse_work_window(v)) {
            options.drop_window = *window;
        } else {
            std::fprintf(stderr, "ZOL_DROP_WINDOW ignored: whole seconds from 1 to 86400 expected\n");
        }
    }
    return options;
}

std::string fresh_node_id() { return "seed-" + hex_encode(random_bytes(6)); }

std::string short_hash(std::string_view hex) {
    if (hex.size() <= 12) return std::string(hex);
    return std::string(hex.substr(0, 6)) + "\xE2\x80\xA6" + std::string(hex.substr(hex.size() - 6));
}

namespace {

// "24h" for the day, else the window in hours or seconds.
std::string window_text(int64_t seconds) {
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    return std::to_string(seconds) + "s";
}

std::string now_text(int64_t now) { return std::to_string(now); }

}  // namespace

std::vector<std::string> banner_lines(const Chain& chain, uint16_t port, int64_t drop_window) {
    const StatusSummary summary = status_summary(chain);
    const auto height = static_cast<int64_t>(block_count(chain)) - 1;
    return {
        "ZOL node  file=" + chain.path,
        "height=" + std::to_string(height) + "  " + std::to_string(file_size(chain)) + " bytes  reward=" +
            (summary.reward_address.empty() ? std::string("(no address)") : summary.reward_address),
        "0,00001 ZOL/s \xC2\xB7 cap 0,86400/day \xC2\xB7 +0,00001 per tx \xC2\xB7 drop " + window_text(drop_window) +
            " \xC2\xB7 P2P :" + std::to_string(port),
        "Ctrl+C to stop.",
    };
}

Result<void> prepare_node_state(Chain& chain, std::string_view builtin_peer) {
    NodeState& s = chain.state;
    if (s.node_id.empty()) {
        s.node_id = fresh_node_id();
        if (auto saved = save_state(chain); !saved) return saved;
    }
    if (s.peers.empty()) {
        s.peers = {std::string(builtin_peer)};
        if (auto saved = save_state(chain); !saved) return saved;
    }
    refresh_state_mirrors(chain);
    // A state file from before the bounds, or edited by hand, may hold
    // more acknowledgements than the node keeps.
    tidy_acks(chain);
    return save_state(chain);
}

/*---- Node ----*/

Node::Node(Chain chain, NodeOptions options, Listener listener, MsgReceiver inbox)
    : chain_(std::move(chain)), options_(std::move(options)), listener_(std::move(listener)), inbox_(std::move(inbox)) {}

Result<std::unique_ptr<Node>> Node::start(Chain chain, NodeOptions options) {
    auto [sender, inbox] = make_channel();
    auto api = std::make_shared<NodeApi>(chain.path, sender, options.port);
    api->ready = false;
    ListenerConfig config;
    config.host = options.host;
    config.port = options.port;
    config.announce = options.announce;
    config.screen = screen_request;
    auto listener = start_listener([api](const Request& r) { return handle_request(*api, r); }, config);
    if (!listener) return listener.error();
    std::fflush(stdout);
    // With port 0 the listener picked one; the status document shows it.
    api->port = listener->port();

    const NodeConsole& console = options.console;
    if (auto prepared = prepare_node_state(chain, options.builtin_peer); !prepared) {
        console.err("state: " + prepared.error_text());
    }
    api->ready = true;

    ChainFetcher fetch = options.fetch_chain;
    if (!fetch) {
        fetch = [](const std::string& peer) {
            return http_request(peer, "GET", "/chain", "application/octet-stream", ByteView{}, 3);
        };
    }
    fetch_longer_chain(chain, fetch, console);

    for (const std::string& line : banner_lines(chain, listener->port(), options.drop_window)) console.out(line);
    // From here on the loop saves the state once per cycle, not per change.
    chain.batch_saves = true;
    return std::unique_ptr<Node>(new Node(std::move(chain), std::move(options), std::move(*listener), std::move(inbox)));
}

namespace {
std::atomic<bool> stop_flag{false};
}  // namespace

void Node::request_stop() { stop_flag.store(true); }
bool Node::stop_requested() { return stop_flag.load(); }

void Node::save() {
    last_save_ = std::chrono::steady_clock::now();
    if (auto saved = flush_state(chain_); !saved) options_.console.err("state: " + saved.error_text());
    // Whatever was waiting for this save may be told now.
    for (auto& [verdict, reply] : held_verdicts_) verdict->set(std::move(reply));
    held_verdicts_.clear();
}

void Node::handle(NodeMsg msg) {
    auto* tx = std::get_if<NodeMsg::Tx>(&msg.body);
    std::shared_ptr<LaterReply> waiting = tx ? std::move(tx->verdict) : nullptr;
    std::shared_ptr<LaterReply> verdict;
    if (waiting) {
        verdict = std::make_shared<LaterReply>(waiting->fallback, waiting->wait);
        tx->verdict = verdict;
    }
    handle_message(chain_, msg, options_.console, options_.builtin_peer);
    if (!waiting) return;
    auto reply = verdict->take();
    if (!reply) return;  // the fallback comes from the listener
    if (chain_.unsaved) {
        held_verdicts_.emplace_back(std::move(waiting), std::move(*reply));
    } else {
        waiting->set(std::move(*reply));
    }
}

void Node::release_verdicts(bool force) {
    if (held_verdicts_.empty()) return;
    // Not sooner: clients that wait for their verdicts leave the channel
    // empty between their requests, and a save per transaction is what a
    // flood must not get.
    if (force || std::chrono::steady_clock::now() - last_save_ >= kVerdictSaveInterval) save();
}

void Node::handle_queued() {
    // Bounded by the channel's capacity, since nothing is taken twice.
    for (std::size_t i = 0; i < kChannelMaxMessages; ++i) {
        auto msg = inbox_.try_recv();
        if (!msg) break;
        handle(std::move(*msg));
    }
    save();
}

void Node::beat_and_drop(int64_t now) {
    const NodeConsole& console = options_.console;
    // The drop pays min(work, cap) + validated, and a beat leaves validated
    // alone, so the seconds paid are what the amount holds beyond it.
    const uint64_t validated = chain_.state.validated;
    auto dropped = beat(chain_, now, options_.drop_window);
    if (!dropped) {
        console.err("work: " + dropped.error_text());
        return;
    }
    if (*dropped == 0) return;
    const uint64_t amount = *dropped;
    const uint64_t work = amount >= validated ? amount - validated : 0;
    auto units = [](uint64_t v) {
        return format_amount(static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max())));
    };
    console.out(now_text(now) + "  drop " + units(amount) + "  supply=" + units(chain_.supply) +
                "  work=" + std::to_string(work) + "s");
}

void Node::idle_cycle(int64_t now) {
    cycle_work(now);
    save();
}

void Node::cycle_work(int64_t now) {
    const NodeConsole& console = options_.console;
    beat_and_drop(now);
    // Blocks are sealed while eligible transactions remain, within a slice
    // of the cycle: a flood of records then drains in seconds instead of
    // 32 a cycle, and a record posted in the middle of it is not left
    // behind thousands of others for minutes.
    const auto seal_end = std::chrono::steady_clock::now() + kSealSlice;
    for (std::size_t blocks = 0; blocks < kMaxBlocksPerCycle && !chain_.state.mempool.empty(); ++blocks) {
        auto sealed = seal(chain_, now);
        if (sealed) {
            console.out(now_text(now) + "  seal height=" + std::to_string(sealed->height) + " " +
                        short_hash(sealed->hash));
        } else {
            if (sealed.error_text().find("mempool empty") == std::string::npos) console.err("seal: " + sealed.error_text());
            break;
        }
        if (std::chrono::steady_clock::now() >= seal_end || stop_requested()) break;
    }
    if (!stop_requested()) exchange_with_peers(chain_, console, &exchange_memory_, [] { return stop_requested(); });
    std::fflush(stdout);
}

void Node::handle_until(std::chrono::steady_clock::time_point until) {
    // Messages are handled as they arrive, so a wallet gets its verdict at
    // once; the slice ends at `until` however many keep coming, and a stop
    // request is seen within a tenth of a second.
    while (!stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        auto msg = inbox_.recv_until(std::min(until, now + std::chrono::milliseconds(100)));
        if (msg) handle(std::move(*msg));
        release_verdicts(false);
    }
}

void Node::pause() {
    handle_until(std::chrono::steady_clock::now() + options_.cycle_sleep);
    save();
}

Result<void> Node::run() {
    while (!stop_requested()) {
        cycle_work(now_seconds());
        handle_until(std::chrono::steady_clock::now() + options_.cycle_sleep);
        save();
    }
    listener_.stop();
    // The last save is the one that must not fail quietly: the process
    // ends after it.
    if (auto saved = flush_state(chain_); !saved) return fail("state not saved: " + saved.error_text());
    options_.console.out(now_text(now_seconds()) + "  stopped, state saved");
    return ok();
}

namespace {

void on_stop_signal(int) { Node::request_stop(); }

}  // namespace

Result<void> run_node(Chain chain, NodeOptions options) {
    // Installed before start-up, so that a stop during the chain fetch is
    // not lost either; the loop sees it at its next step.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    auto node = Node::start(std::move(chain), std::move(options));
    if (!node) return node.error();
    return (*node)->run();
}

Result<void> run_node_at(const std::string& path) {
    crypto_init();
    auto chain = open_chain(path);
    if (!chain) return fail(path + ": " + chain.error_text());
    return run_node(std::move(*chain));
}

}  // namespace zol
