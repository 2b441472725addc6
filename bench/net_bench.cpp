// The HTTP layer on loopback: latency of one small GET against an idle
// listener (also with 50 idle connections open), requests per second from
// several client threads, and a large reply the size of a long chain file.
//
//   build/bench/net_bench                      run the benchmarks
//   build/bench/net_bench --serve PORT         only serve GET /status on PORT
//                                              (for an outside load generator,
//                                              see bench/net_wrk.sh)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net.h"

namespace {

using namespace zol;
using Clock = std::chrono::steady_clock;

Reply status_reply() {
    return make_reply(200, "application/json",
                      R"({"bytes":4,"confirm_peers":2,"height":-1,"mempool":[],"node_id":"seed-0123456789ab","ok":true})");
}

Listener start(uint16_t port = 0) {
    ListenerConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = port;
    cfg.announce = port != 0;
    // The idle connections of one benchmark must outlive its run.
    cfg.request_deadline = std::chrono::minutes(10);
    auto big = std::make_shared<Bytes>(8u << 20, 'c');  // a chain file of some 10,000 blocks
    auto l = start_listener(
        [big](const Request& r) {
            if (r.line.starts_with("GET /chain")) return Reply{200, "application/octet-stream", *big};
            return status_reply();
        },
        cfg);
    if (!l) {
        std::fprintf(stderr, "%s\n", l.error_text().c_str());
        std::exit(1);
    }
    return std::move(*l);
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void get_status_latency(benchmark::State& state, int idle_connections) {
    Listener l = start();
    const std::string peer = "127.0.0.1:" + std::to_string(l.port());
    std::vector<int> idle;
    for (int i = 0; i < idle_connections; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(l.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && i % 2)
            (void)!::send(fd, "GET /status HTTP/1.1\r\n", 22, MSG_NOSIGNAL);  // half a head
        idle.push_back(fd);
    }
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = http_request(peer, "GET", "/status", "application/json", {}, 3);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!r) state.SkipWithError("no reply");
        benchmark::DoNotOptimize(r);
    }
    report_percentiles(state, us);
    for (int fd : idle) ::close(fd);
}

void BM_GetStatusIdleListener(benchmark::State& state) { get_status_latency(state, 0); }
BENCHMARK(BM_GetStatusIdleListener)->Unit(benchmark::kMicrosecond);

void BM_GetStatusWith50IdleConnections(benchmark::State& state) { get_status_latency(state, 50); }
BENCHMARK(BM_GetStatusWith50IdleConnections)->Unit(benchmark::kMicrosecond);

// Several client threads at once against one listener: items/s is the
// number of requests answered per second.
Listener* shared_listener = nullptr;
void BM_GetStatusRequestsPerSecond(benchmark::State& state) {
    if (state.thread_index() == 0) shared_listener = new Listener(start());
    // Every thread waits at the start of the loop until thread 0 is ready.
    std::string peer;
    for (auto _ : state) {
        if (peer.empty()) peer = "127.0.0.1:" + std::to_string(shared_listener->port());
        auto r = http_request(peer, "GET", "/status", "application/json", {}, 3);
        if (!r) state.SkipWithError("no reply");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete shared_listener;
        shared_listener = nullptr;
    }
}
BENCHMARK(BM_GetStatusRequestsPerSecond)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The whole-chain reply: 8 MiB through both ends.
void BM_GetChain8MiB(benchmark::State& state) {
    Listener l = start();
    const std::string peer = "127.0.0.1:" + std::to_string(l.port());
    for (auto _ : state) {
        auto r = http_request(peer, "GET", "/chain", "application/octet-stream", {}, 3);
        if (!r || r->size() != (8u << 20)) state.SkipWithError("short reply");
    }
    state.SetBytesProcessed(state.iterations() * (8 << 20));
}
BENCHMARK(BM_GetChain8MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        Listener l = start(static_cast<uint16_t>(std::atoi(argv[2])));
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
