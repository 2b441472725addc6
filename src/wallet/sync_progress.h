// How far the running sync has come, kept where any thread can read it
// without waiting for the wallet session: a window repaints its progress
// bar from it while the sync holds the session, and the terminal wallet
// listens to it between pages on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zol {

struct SyncProgress {
    bool running = false;
    std::string phase = "idle";  // "idle", "node" (asking nodes), "blocks"
    int64_t start_height = -1;   // the synced height when the sync began
    int64_t synced = -1;         // the last block scanned so far
    int64_t target = -1;         // the chosen node's height
    uint64_t outputs = 0;        // outputs tried so far
    int64_t elapsed_ms = 0;      // since the sync began
};

// The state as it stands.
SyncProgress sync_progress();

// The state as a compact JSON object with the keys "phase", "running",
// "start", "synced", "target", "outputs" and "elapsed_ms".
std::string sync_progress_json();

// Called on the syncing thread after every page; at most one listener for
// the process (the terminal wallet's). An empty function removes it.
void set_sync_progress_listener(std::function<void(const SyncProgress&)> listener);

// A sync's run: begins when made, ends ("idle") when destroyed, whichever
// way the sync leaves. Syncs of one process run one at a time.
class SyncProgressRun {
public:
    SyncProgressRun();
    ~SyncProgressRun();
    SyncProgressRun(const SyncProgressRun&) = delete;
    SyncProgressRun& operator=(const SyncProgressRun&) = delete;

    // The node was chosen: blocks from start_height + 1 up to target follow.
    void blocks(int64_t start_height, int64_t target);
    // A page was scanned up to synced, with its outputs tried.
    void page(int64_t synced, uint64_t outputs);
};

}  // namespace zol
