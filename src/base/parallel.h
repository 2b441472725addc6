// Spreading independent jobs over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace zol {

// The threads to use for `threads` (0: one per core), at most 64.
inline std::size_t worker_count(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(threads, 64);
}

// Runs job(i) for i in [0, n) on up to `workers` threads (the caller's
// among them) and returns when all are done. A thread that cannot be
// started leaves its share to the others; a job must not throw.
template <class Job>
void parallel_for(std::size_t n, std::size_t workers, const Job& job) {
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) job(i);
    };
    std::vector<std::thread> pool;
    workers = std::min(workers, n);
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(run);
        } catch (const std::exception&) {
            break;
        }
    }
    run();
    for (std::thread& t : pool) t.join();
}

}  // namespace zol
