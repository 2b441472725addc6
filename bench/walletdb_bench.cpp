// Cost of opening and storing the wallet file. Both are dominated by one
// Argon2id run (64 MiB, 2 passes); the document work around it (JSON,
// hex, AEAD, the atomic write) should not show. Peak memory is the
// process's maximum resident set so far, reported in MiB.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "crypto.h"
#include "walletdb.h"

using namespace zol;
using nlohmann::json;

namespace {

const std::string kPass = "benchmark passphrase";

// A wallet after long use: 50 addresses, 2,000 history entries, 200 notes.
json used_document() {
    json addresses = json::array();
    for (int i = 0; i < 50; ++i) {
        addresses.push_back({{"address", "zol1" + std::string(55, 'q')}, {"created", 1700000000},
                             {"index", i}, {"label", i ? "recv-" + std::to_string(i) : "primary"}});
    }
    json history = json::array();
    for (int i = 0; i < 2000; ++i) {
        history.push_back({{"amount", 100000 + i}, {"dir", i % 2 ? "in" : "out"}, {"from", "zol1sender"},
                           {"height", i}, {"memo", "help with the garden"}, {"time", 1700000000 + i},
                           {"to", ""}, {"txid", std::string(64, 'a')}});
    }
    json notes = json::array();
    for (int i = 0; i < 200; ++i) {
        notes.push_back({{"amount", 100000}, {"auth_pk", std::string(64, 'b')}, {"auth_sk", std::string(128, 'c')},
                         {"from", "zol1sender"}, {"height", i}, {"memo", ""}, {"note_id", std::string(64, 'd')},
                         {"txid", std::string(64, 'e')}});
    }
    return {{"addresses", std::move(addresses)}, {"current_index", 0}, {"mnemonic", "bench phrase"},
            {"next_index", 50}, {"nfts", json::array()}, {"sends", json::object()},
            {"sync", {{"height", 2000}, {"history", std::move(history)}, {"notes", std::move(notes)}, {"tip", ""}}}};
}

double peak_mib() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

struct BenchWallet {
    std::string dir;
    BenchWallet() {
        crypto_init();
        std::string tmpl = (std::filesystem::temp_directory_path() / "zol-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        setenv("ZOL_WALLET_PATH", (dir + "/zol.wallet").c_str(), 1);
        if (!save_wallet(used_document(), kPass)) std::abort();
    }
    ~BenchWallet() { std::filesystem::remove_all(dir); }
};

void BM_LoadWallet(benchmark::State& state) {
    static BenchWallet wallet;
    for (auto _ : state) {
        auto d = load_wallet(kPass);
        if (!d) state.SkipWithError(d.error_text().c_str());
        benchmark::DoNotOptimize(d);
    }
    state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(wallet.dir + "/zol.wallet")) / 1024;
    state.counters["peak_MiB"] = peak_mib();
}

void BM_SaveWallet(benchmark::State& state) {
    static BenchWallet wallet;
    const json document = used_document();
    for (auto _ : state) {
        auto r = save_wallet(document, kPass);
        if (!r) state.SkipWithError(r.error_text().c_str());
    }
    state.counters["peak_MiB"] = peak_mib();
}

// The same document work without the key derivation, to show what Argon2id
// leaves for everything else.
void BM_DocumentTextOnly(benchmark::State& state) {
    const json document = used_document();
    for (auto _ : state) {
        std::string text = document.dump();
        json back = json::parse(text);
        benchmark::DoNotOptimize(back);
    }
}

}  // namespace

BENCHMARK(BM_LoadWallet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveWallet)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DocumentTextOnly)->Unit(benchmark::kMillisecond);
