/*
 * Keeps one process-wide progress record behind a mutex: SyncProgressRun writes it and any thread
 * reads a copy of it. The run's constructor resets the record and marks it running in the "node"
 * phase, blocks() moves it to "blocks" with its heights, page() advances it, and the destructor
 * returns it to defaults. The last three then hand a copy to the listener. Readers get elapsed_ms
 * worked out at the moment they read, and only while a run is going.
 */
#include "sync_progress.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

namespace zol {

namespace {

using Clock = std::chrono::steady_clock;

struct Shared {
    std::mutex mutex;
    SyncProgress state;
    Clock::time_point started;
    std::function<void(const SyncProgress&)> listener;
};

// A function-local static, so it is built on first use and its construction is thread-safe.
Shared& shared() {
    static Shared s;
    return s;
}

// The caller must hold s.mutex. When nothing is running, elapsed_ms stays at the 0 of the record.
SyncProgress snapshot(Shared& s) {
    SyncProgress p = s.state;
    if (p.running)
        p.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.started).count();
    return p;
}

// Runs the listener, if any, outside the lock, so that it may read the
// state again.
void notify() {
    Shared& s = shared();
    std::function<void(const SyncProgress&)> listener;
    SyncProgress p;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (!s.listener) return;
        // The listener is copied, so replacing it during the call cannot destroy the function
        // being run. Because the lock is released first, the listener may call sync_progress
        // without deadlock.
        listener = s.listener;
        p = snapshot(s);
    }
    listener(p);
}

}  // namespace

SyncProgress sync_progress() {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    return snapshot(s);
}

std::string sync_progress_json() {
    const SyncProgress p = sync_progress();
    nlohmann::ordered_json j;
    j["phase"] = p.phase;
    j["running"] = p.running;
    j["start"] = p.start_height;
    j["synced"] = p.synced;
    j["target"] = p.target;
    j["outputs"] = p.outputs;
    j["elapsed_ms"] = p.elapsed_ms;
    return j.dump();
}

void set_sync_progress_listener(std::function<void(const SyncProgress&)> listener) {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.listener = std::move(listener);
}

SyncProgressRun::SyncProgressRun() {
    Shared& s = shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    // The reset clears the previous run's heights and outputs. Without it, page()'s += would carry
    // the old count over.
    s.state = SyncProgress{};
    s.state.running = true;
    s.state.phase = "node";
    s.started = Clock::now();
}

SyncProgressRun::~SyncProgressRun() {
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.state = SyncProgress{};
    }
    notify();
}

void SyncProgressRun::blocks(int64_t start_height, int64_t target) {
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.state.phase = "blocks";
        s.state.start_height = start_height;
        // synced starts at start_height, so progress shows zero blocks scanned until the first
        // page.
        s.state.synced = start_height;
        s.state.target = target;
    }
    notify();
}

void SyncProgressRun::page(int64_t synced, uint64_t outputs) {
    {
        Shared& s = shared();
        std::lock_guard<std::mutex> hold(s.mutex);
        s.state.synced = synced;
        // outputs adds up over every page of the run, while synced is replaced each time.
        s.state.outputs += outputs;
    }
    notify();
}

}  // namespace zol
